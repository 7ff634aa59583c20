/*
 * Plain structs of numbers and function pointers pass between the host and a plugin. The plugin's
 * load function gets a LoadInterface, asks its QueryInterface for an identifier and casts the
 * answer to the struct that belongs to it. Both sides are built apart, so the order and size of
 * the fields are the contract.
 */
#pragma once
// The script extender stand-in's interfaces, as it hands them to plugins.
// Each starts with the version of its definition.

#include <cstddef>
#include <cstdint>

namespace host
{
    using PluginHandle = std::uint32_t;

    inline constexpr std::uint32_t kMessagingId = 5;
    inline constexpr std::uint32_t kTrampolineId = 7;

    struct Message
    {
        const char*   sender;
        std::uint32_t type;
        std::uint32_t dataLength;
        void*         data;
    };

    using Listener = void (*)(Message*);

    struct LoadInterface
    {
        std::uint32_t interfaceVersion;
        std::uint32_t hostVersion;
        std::uint32_t runtimeVersion;
        std::uint32_t reserved;
        void* (*QueryInterface)(std::uint32_t id);
        PluginHandle (*GetPluginHandle)();
    };

    struct MessagingInterface
    {
        std::uint32_t interfaceVersion;
        bool (*RegisterListener)(PluginHandle plugin, const char* sender, Listener listener);
    };

    struct TrampolineInterface
    {
        std::uint32_t interfaceVersion;
        void* (*AllocateFromBranchPool)(PluginHandle plugin, std::size_t size);
    };

    // Filled by a plugin's query entry point.
    struct PluginInfo
    {
        std::uint32_t infoVersion;
        const char*   name;
        std::uint32_t version;
    };

    using QueryFunction = bool (*)(const LoadInterface* query, PluginInfo* info);
    using LoadFunction = bool (*)(const LoadInterface* load);

    // The host copies this many bytes from the plugin's exported record, so the record must be at
    // least that long.
    inline constexpr std::size_t kVersionRecordSize = 848;
}
