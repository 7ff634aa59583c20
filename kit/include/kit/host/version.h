#pragma once
// The plugin's version record and the packed version form, as the script
// extender reads them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kit
{
    // A version as four parts; packed into one 32-bit word as
    // major (bits 24-31), minor (16-23), patch (4-15), build (0-3).
    struct VersionQuad
    {
        std::uint16_t major = 0;
        std::uint16_t minor = 0;
        std::uint16_t patch = 0;
        std::uint16_t build = 0;

        constexpr std::uint32_t Pack() const noexcept
        {
            return (static_cast<std::uint32_t>(major & 0xFFu) << 24) |
                   (static_cast<std::uint32_t>(minor & 0xFFu) << 16) |
                   (static_cast<std::uint32_t>(patch & 0xFFFu) << 4) |
                   static_cast<std::uint32_t>(build & 0xFu);
        }

        static constexpr VersionQuad Unpack(std::uint32_t packed) noexcept
        {
            return VersionQuad{ static_cast<std::uint16_t>((packed >> 24) & 0xFFu),
                                static_cast<std::uint16_t>((packed >> 16) & 0xFFu),
                                static_cast<std::uint16_t>((packed >> 4) & 0xFFFu),
                                static_cast<std::uint16_t>(packed & 0xFu) };
        }

        friend constexpr bool operator==(const VersionQuad&, const VersionQuad&) = default;
    };

    // The exported record "SKSEPlugin_Version": 848 bytes, little-endian.
    struct PluginVersionRecord
    {
        static constexpr std::uint32_t kFormatVersion = 1;

        std::uint32_t recordVersion;
        std::uint32_t pluginVersion;
        char          pluginName[256];
        char          author[256];
        char          supportEmail[252];
        std::uint32_t layoutIndependence;
        std::uint32_t addressIndependence;
        std::uint32_t compatibleRuntimes[16];
        std::uint32_t minimumHostVersion;
    };
    static_assert(offsetof(PluginVersionRecord, recordVersion) == 0);
    static_assert(offsetof(PluginVersionRecord, pluginVersion) == 4);
    static_assert(offsetof(PluginVersionRecord, pluginName) == 8);
    static_assert(offsetof(PluginVersionRecord, author) == 264);
    static_assert(offsetof(PluginVersionRecord, supportEmail) == 520);
    static_assert(offsetof(PluginVersionRecord, layoutIndependence) == 772);
    static_assert(offsetof(PluginVersionRecord, addressIndependence) == 776);
    static_assert(offsetof(PluginVersionRecord, compatibleRuntimes) == 780);
    static_assert(offsetof(PluginVersionRecord, minimumHostVersion) == 844);
    static_assert(sizeof(PluginVersionRecord) == 848);

    // The plugin name: the text up to the field's first zero byte.
    std::string_view RecordPluginName(const PluginVersionRecord& record) noexcept;

    // The packed plugin version, unpacked.
    VersionQuad RecordPluginVersion(const PluginVersionRecord& record) noexcept;

    // The plugin's own exported record, looked up by its export name in the
    // plugin's own library. Its absence ends the process through the fatal report.
    const PluginVersionRecord& OwnVersionRecord();
}
