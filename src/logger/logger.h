#pragma once

#include <memory>
#include <string>

namespace spdlog
{
    class logger;
}

// Opens the plugin's log file in the script extender's log folder and makes
// its logger the default one.
void SetupLog();

// The plugin's logger "log" on a file, emptied first: the logging library's
// layout with CR LF line ends. Throws what the library throws when the file
// cannot be opened.
std::shared_ptr<spdlog::logger> MakeFileLogger(const std::string& file);
