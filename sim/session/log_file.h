#pragma once
// Reading the plugin's log back for the player: only a regular file is read,
// and no more than a bounded number of bytes of it.

#include <cstddef>
#include <filesystem>
#include <string>

namespace session
{
    struct LogText
    {
        enum class Status
        {
            read,        // `text` holds the file, or its first `limit` bytes
            missing,     // nothing at the path
            folder,      // a folder at the path
            notAFile,    // a device, a pipe, a socket: not read
            unreadable,  // a file that cannot be opened or read
        };

        Status      status = Status::missing;
        std::string text;
        bool        truncated = false;  // the file goes on past the limit
    };

    LogText ReadLog(const std::filesystem::path& file, std::size_t limit);

    // What the player is told in place of the text, for every status but `read`.
    const char* Explain(LogText::Status status);
}
