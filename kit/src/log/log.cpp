#include "kit/log/log.h"

#include <spdlog/spdlog.h>

namespace kit::detail
{
    void WriteLine(spdlog::level::level_enum level, const spdlog::source_loc& where, fmt::string_view format,
        fmt::format_args args) noexcept
    {
        try {
            auto* logger = spdlog::default_logger_raw();
            if (!logger || !logger->should_log(level)) {
                return;
            }
            // On the stack: a message longer than its inline space alone
            // takes memory.
            fmt::memory_buffer message;
            fmt::vformat_to(fmt::appender(message), format, args);
            logger->log(where, level, spdlog::string_view_t{ message.data(), message.size() });
        } catch (...) {
            // A line that cannot be written is dropped; the caller goes on.
        }
    }

    void WriteLine(spdlog::level::level_enum level, const std::source_location& where, fmt::string_view format,
        fmt::format_args args) noexcept
    {
        const spdlog::source_loc source{ SourceBaseName(where.file_name()).data(), static_cast<int>(where.line()),
            where.function_name() };
        WriteLine(level, source, format, args);
    }
}
