#pragma once
// The fatal report: a critical line, a message box, and the end of the process.

#include "kit/log/log.h"

#include <string_view>

namespace kit
{
    // Writes the critical line at the caller's location, shows the box
    // "{file}({line}): {message}" captioned with the plugin library's file
    // name, and ends the process with exit code 1.
    [[noreturn]] void ReportProblem(std::string_view message, const std::source_location& where) noexcept;

    template <class... Args>
    [[noreturn]] void FatalReport(LogFormat<std::type_identity_t<Args>...> format, const Args&... args) noexcept
    {
        std::string message;
        try {
            message = fmt::vformat(format.format, fmt::make_format_args(args...));
        } catch (...) {
            message = "fatal error";
        }
        ReportProblem(message, format.location);
    }

    // The path that the box shows: what follows the first folder named "src"
    // or "include", or the whole path when there is none.
    std::string_view ShortSourcePath(std::string_view path) noexcept;
}
