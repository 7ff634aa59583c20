#include "kit/log/log.h"

#include <spdlog/spdlog.h>

namespace kit
{
    std::string_view SourceBaseName(std::string_view path) noexcept
    {
        const auto slash = path.find_last_of("\\/");
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }

    namespace detail
    {
        void WriteLine(spdlog::level::level_enum level, const std::source_location& where, fmt::string_view format,
            fmt::format_args args) noexcept
        {
            try {
                auto* logger = spdlog::default_logger_raw();
                if (!logger || !logger->should_log(level)) {
                    return;
                }
                // The base name is taken here, at both separators, so every
                // build shows the same source part.
                const spdlog::source_loc location{ SourceBaseName(where.file_name()).data(),
                    static_cast<int>(where.line()), where.function_name() };
                logger->log(location, level, spdlog::string_view_t{ fmt::vformat(format, args) });
            } catch (...) {
                // A line that cannot be written is dropped; the caller goes on.
            }
        }
    }
}
