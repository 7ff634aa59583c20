/*
 * Reads the name and version out of a plugin's version record, and finds this plugin's own record
 * through its export.
 */
#include "kit/host/version.h"

#include "kit/log/fatal.h"
#include "os/os.h"

#include <cstring>

namespace kit
{
    std::string_view RecordPluginName(const PluginVersionRecord& record) noexcept
    {
        // The length is bounded by the array, so a name that fills it without a terminator is
        // still read correctly.
        return { record.pluginName, strnlen(record.pluginName, sizeof record.pluginName) };
    }

    VersionQuad RecordPluginVersion(const PluginVersionRecord& record) noexcept
    {
        return VersionQuad::Unpack(record.pluginVersion);
    }

    const PluginVersionRecord& OwnVersionRecord()
    {
        // Being static, the lookup runs only on the first call.
        static const auto* record = static_cast<const PluginVersionRecord*>(os::OwnExport("SKSEPlugin_Version"));
        if (!record) {
            FatalReport("Failed to find the plugin's SKSEPlugin_Version export");
        }
        return *record;
    }
}
