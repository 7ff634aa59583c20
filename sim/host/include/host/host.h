#pragma once
// The script extender stand-in: loads a plugin library, reads its version
// record, calls its query and load entry points, and delivers messages to the
// listeners that plugins register.

#include "host/interfaces.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host
{
    struct HostOptions
    {
        bool offerMessaging = true;    // interface 5 offered at all
        bool acceptListeners = true;   // RegisterListener answers true
        bool offerTrampoline = true;   // interface 7 offered at all
        bool grantBranchPool = true;   // its branch pool hands out blocks

        // The definition versions each interface reports.
        std::uint32_t loadInterfaceVersion = 1;
        std::uint32_t messagingVersion = 1;
        std::uint32_t trampolineVersion = 1;

        std::uint32_t hostVersion = 0x02020060;     // 2.2.6
        std::uint32_t runtimeVersion = 0x01050610;  // 1.5.97
    };

    struct LoadedPlugin
    {
        std::filesystem::path                       path;
        std::array<std::byte, kVersionRecordSize>   record{};     // the bytes of SKSEPlugin_Version
        const void*                                 recordAddress = nullptr;
        bool                                        queried = false;
        PluginInfo                                  info{};        // as the query left it
        bool                                        loaded = false;  // the load entry point's answer
    };

    class Host
    {
    public:
        // One host per process: the interfaces' functions reach it through a global.
        explicit Host(HostOptions options = {});
        ~Host();
        Host(const Host&) = delete;
        Host& operator=(const Host&) = delete;

        // Loads the library and calls its entry points; no value, with
        // `error` filled, when the library or an export is missing.
        std::optional<LoadedPlugin> LoadPlugin(const std::filesystem::path& library, std::string* error = nullptr);

        // The load interface a plugin gets (also for starting the kit directly).
        const LoadInterface* Interface() const noexcept { return &loadInterface_; }

        // Delivers a message from "SKSE" to every listener registered for it.
        void Dispatch(std::uint32_t type, void* data = nullptr, std::uint32_t dataLength = 0);

        std::size_t ListenerCount() const noexcept { return listeners_.size(); }

        // Bytes handed out of the branch pool so far, and where the pool lies.
        std::size_t    BranchPoolUsed() const noexcept { return poolUsed_; }
        std::uintptr_t BranchPool() const noexcept { return reinterpret_cast<std::uintptr_t>(pool_); }

        static constexpr std::size_t kBranchPoolSize = 64 * 1024;

        // The query info record starts filled with this byte, so what a plugin
        // leaves alone can be seen.
        static constexpr std::byte kUntouched{ 0xCD };

    private:
        static void*        QueryInterface(std::uint32_t id);
        static PluginHandle GetPluginHandle();
        static bool         RegisterListener(PluginHandle plugin, const char* sender, Listener listener);
        static void*        AllocateFromBranchPool(PluginHandle plugin, std::size_t size);

        struct Registration
        {
            PluginHandle plugin;
            std::string  sender;
            Listener     listener;
        };

        HostOptions                  options_;
        LoadInterface                loadInterface_{};
        MessagingInterface           messaging_{};
        TrampolineInterface          trampoline_{};
        std::vector<Registration>    listeners_;
        std::byte*                   pool_ = nullptr;
        std::size_t                  poolUsed_ = 0;
        PluginHandle                 nextHandle_ = 1;
        PluginHandle                 currentHandle_ = 0;
    };
}
