/*
 * Reports a fatal problem to the log and in a message box, then ends the process.
 */
#include "kit/log/fatal.h"

#include "os/os.h"

#include <fmt/format.h>

namespace kit
{
    // Cuts the path after its first src or include folder, so "kit/src/log/fatal.cpp" becomes
    // "log/fatal.cpp". Either slash separates folders, and a path without such a folder comes back
    // whole.
    std::string_view ShortSourcePath(std::string_view path) noexcept
    {
        std::size_t start = 0;
        while (start < path.size()) {
            auto end = path.find_first_of("\\/", start);
            if (end == std::string_view::npos) {
                break;
            }
            const auto folder = path.substr(start, end - start);
            if (folder == "src" || folder == "include") {
                return path.substr(end + 1);
            }
            start = end + 1;
        }
        return path;
    }

    void ReportProblem(std::string_view message, const std::source_location& where) noexcept
    {
        detail::WriteLine(spdlog::level::critical, where, "{}", fmt::make_format_args(message));
        try {
            const auto text = fmt::format("{}({}): {}", ShortSourcePath(where.file_name()), where.line(), message);
            std::string caption;
            if (auto own = os::OwnModulePath()) {
                caption = os::ToNarrow(own->filename());
            }
            os::ShowMessageBox(text, caption);
        } catch (...) {
            // Formatting or converting the caption can throw, and an exception leaving this
            // noexcept function would terminate it before the user saw anything, so the bare
            // message is shown instead.
            os::ShowMessageBox(message, {});
        }
        os::EndProcess(1);
    }
}
