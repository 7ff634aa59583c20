/*
 * Loads a plugin and answers the calls it makes back. The interfaces hold plain function pointers,
 * so their static functions find the live Host through the global that the constructor sets.
 * LoadPlugin runs the query before the load, and both get the same LoadInterface; through it the
 * plugin registers listeners, which Dispatch calls later, and takes blocks from a pool that is
 * made on the first request.
 */
#include "host/host.h"

#include "os/os.h"

#include <algorithm>
#include <cstring>

namespace host
{
    namespace
    {
        Host* current = nullptr;
    }

    Host::Host(HostOptions options) : options_(options)
    {
        current = this;
        loadInterface_ = { options_.loadInterfaceVersion, options_.hostVersion, options_.runtimeVersion, 0,
            &Host::QueryInterface, &Host::GetPluginHandle };
        messaging_ = { options_.messagingVersion, &Host::RegisterListener };
        trampoline_ = { options_.trampolineVersion, &Host::AllocateFromBranchPool };
        // The handle becomes 1, which keeps 0 free as GetPluginHandle's answer when there is no
        // host. Plugins loaded by one host share it.
        currentHandle_ = nextHandle_++;
    }

    Host::~Host()
    {
        // A host made later may have taken the global over, and its pointer must stay.
        if (current == this) {
            current = nullptr;
        }
    }

    std::optional<LoadedPlugin> Host::LoadPlugin(const std::filesystem::path& library, std::string* error)
    {
        auto fail = [&](std::string why) -> std::optional<LoadedPlugin> {
            if (error) {
                *error = std::move(why);
            }
            return std::nullopt;
        };
        // The library stays loaded after the call, because recordAddress and the registered
        // listeners point into it.
        void* handle = kit::os::OpenLibrary(library);
        if (!handle) {
            return fail(kit::os::LastLibraryError());
        }
        LoadedPlugin plugin;
        plugin.path = library;
        plugin.recordAddress = kit::os::LibrarySymbol(handle, "SKSEPlugin_Version");
        const auto query = reinterpret_cast<QueryFunction>(kit::os::LibrarySymbol(handle, "SKSEPlugin_Query"));
        const auto load = reinterpret_cast<LoadFunction>(kit::os::LibrarySymbol(handle, "SKSEPlugin_Load"));
        if (!plugin.recordAddress || !load) {
            return fail("not a plugin: " + library.string());
        }
        std::memcpy(plugin.record.data(), plugin.recordAddress, plugin.record.size());

        // The query export is optional. Its answer is recorded and does not decide whether the
        // load runs.
        if (query) {
            std::memset(&plugin.info, static_cast<int>(kUntouched), sizeof plugin.info);
            plugin.queried = query(&loadInterface_, &plugin.info);
        }
        plugin.loaded = load(&loadInterface_);
        return plugin;
    }

    void Host::Dispatch(std::uint32_t type, void* data, std::uint32_t dataLength)
    {
        // One message object goes to the listeners in turn, so a change that one makes is seen by
        // the next.
        Message message{ "SKSE", type, dataLength, data };
        for (const auto& registration : listeners_) {
            if (registration.sender == "SKSE") {
                registration.listener(&message);
            }
        }
    }

    void* Host::QueryInterface(std::uint32_t id)
    {
        if (!current) {
            return nullptr;
        }
        switch (id) {
        case kMessagingId:
            return current->options_.offerMessaging ? &current->messaging_ : nullptr;
        case kTrampolineId:
            return current->options_.offerTrampoline ? &current->trampoline_ : nullptr;
        default:
            return nullptr;
        }
    }

    PluginHandle Host::GetPluginHandle() { return current ? current->currentHandle_ : 0; }

    bool Host::RegisterListener(PluginHandle plugin, const char* sender, Listener listener)
    {
        if (!current || !current->options_.acceptListeners || !sender || !listener) {
            return false;
        }
        // The sender is copied into a string, so the plugin's own text need not outlive the call.
        current->listeners_.push_back({ plugin, sender, listener });
        return true;
    }

    namespace
    {
        // The pool lies in the first free stretch above the game's executable,
        // so every block in it is within reach of a 32-bit displacement.
        std::byte* MakePool(std::size_t size)
        {
            auto game = kit::os::FindModule("SkyrimSE.exe");
            if (!game) {
                game = kit::os::FindModule("SkyrimVR.exe");
            }
            if (!game) {
                return nullptr;
            }
            const std::size_t    step = kit::os::AllocationGranularity();
            // Stopping 1 GiB above the base leaves ample room within the 2 GiB that a signed
            // 32-bit displacement reaches.
            const std::uintptr_t limit = game->base + (std::uintptr_t{ 1 } << 30);
            for (std::uintptr_t at = game->base; at < limit;) {
                kit::os::MemoryRegion region;
                std::uint32_t         error = 0;
                if (!kit::os::QueryMemoryRegion(at, region, error)) {
                    return nullptr;
                }
                // Rounds up to an address the system can allocate at: with a step of 0x10000,
                // 0x140012000 becomes 0x140020000. The rounding can eat into the region, hence the
                // size test that follows.
                const std::uintptr_t start = (std::max(region.base, at) + step - 1) / step * step;
                if (region.free && start + size <= region.base + region.size) {
                    if (void* pool = kit::os::AllocateExecutableAt(start, size, error)) {
                        return static_cast<std::byte*>(pool);
                    }
                }
                // Moves on by at least one step, so the loop ends even if a region reports no
                // size.
                at = std::max(region.base + region.size, at + step);
            }
            return nullptr;
        }
    }

    void* Host::AllocateFromBranchPool(PluginHandle, std::size_t size)
    {
        if (!current || !current->options_.grantBranchPool) {
            return nullptr;
        }
        if (!current->pool_) {
            current->pool_ = MakePool(kBranchPoolSize);
        }
        // Comparing with what is left cannot overflow, as adding a huge size to poolUsed_ could.
        // With 65000 of 65536 bytes used, a request for 600 gets null and changes nothing.
        if (!current->pool_ || size > kBranchPoolSize - current->poolUsed_) {
            return nullptr;
        }
        void* block = current->pool_ + current->poolUsed_;
        current->poolUsed_ += size;
        return block;
    }
}
