#pragma once

#include <filesystem>
#include <optional>

namespace kit
{
    // The script extender's log folder: Documents, "My Games", the game's
    // folder name, "SKSE". No value when the Documents folder is unknown.
    std::optional<std::filesystem::path> log_directory();
}

#include <string>

namespace kit
{
    // A path as narrow text in the system's active code page, as the logging
    // library takes file names.
    std::string ToActiveCodePage(const std::filesystem::path& path);
}
