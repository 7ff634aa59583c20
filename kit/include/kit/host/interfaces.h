#pragma once
// The script extender's interfaces as the kit reads them. Each interface
// starts with the version of its definition; a host that reports a newer one
// than the kit knows is still used, with a warning.

#include <cstddef>
#include <cstdint>

namespace kit::host
{
    using PluginHandle = std::uint32_t;

    inline constexpr std::uint32_t kMessagingInterfaceId = 5;
    inline constexpr std::uint32_t kTrampolineInterfaceId = 7;

    // A message the host delivers to a listener.
    struct HostMessage
    {
        const char*   sender;
        std::uint32_t type;
        std::uint32_t dataLength;
        void*         data;
    };
    static_assert(offsetof(HostMessage, type) == 8);

    using MessageListener = void (*)(HostMessage*);

    // Handed to the load entry point.
    struct LoadInterface
    {
        static constexpr std::uint32_t kKnownVersion = 1;

        std::uint32_t interfaceVersion;
        std::uint32_t hostVersion;     // packed
        std::uint32_t runtimeVersion;  // packed
        std::uint32_t reserved;
        void* (*QueryInterface)(std::uint32_t id);
        PluginHandle (*GetPluginHandle)();
    };

    // Interface 5.
    struct MessagingInterface
    {
        static constexpr std::uint32_t kKnownVersion = 1;

        std::uint32_t interfaceVersion;
        bool (*RegisterListener)(PluginHandle plugin, const char* sender, MessageListener listener);
    };

    // Interface 7: blocks of executable memory near the game's code.
    struct TrampolineInterface
    {
        static constexpr std::uint32_t kKnownVersion = 1;

        std::uint32_t interfaceVersion;
        void* (*AllocateFromBranchPool)(PluginHandle plugin, std::size_t size);
    };

    // The record that the query entry point fills.
    struct PluginInfo
    {
        std::uint32_t infoVersion;
        const char*   name;
        std::uint32_t version;
    };
    static_assert(offsetof(PluginInfo, infoVersion) == 0);
    static_assert(offsetof(PluginInfo, name) == 8);
    static_assert(offsetof(PluginInfo, version) == 16);
}
