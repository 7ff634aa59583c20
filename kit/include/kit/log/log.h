#pragma once
// Per-level logging with the source location of the calling statement,
// through the default logger.

#include <fmt/format.h>
#include <spdlog/common.h>

#include <source_location>
#include <string_view>
#include <type_traits>

namespace kit
{
    // The file's base name: what follows its last "\" or "/".
    constexpr std::string_view SourceBaseName(std::string_view path) noexcept
    {
        const auto slash = path.find_last_of("\\/");
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }

    // A checked message format together with the place that logs it.
    template <class... Args>
    struct LogFormat
    {
        template <class Text>
            requires std::is_convertible_v<const Text&, fmt::format_string<Args...>>
        consteval LogFormat(const Text& text, std::source_location where = std::source_location::current()) :
            format(text), location(where),
            source(SourceBaseName(where.file_name()).data(), static_cast<int>(where.line()), where.function_name())
        {}

        fmt::format_string<Args...> format;
        std::source_location        location;
        // What the line shows of the location: the file's base name (split
        // at both separators on every build), taken once per call site.
        spdlog::source_loc source;
    };

    namespace detail
    {
        void WriteLine(spdlog::level::level_enum level, const spdlog::source_loc& where, fmt::string_view format,
            fmt::format_args args) noexcept;

        // For a location known only at run time.
        void WriteLine(spdlog::level::level_enum level, const std::source_location& where, fmt::string_view format,
            fmt::format_args args) noexcept;

        template <class... Args>
        void Log(spdlog::level::level_enum level, const LogFormat<Args...>& format, const Args&... args) noexcept
        {
            WriteLine(level, format.source, format.format, fmt::make_format_args(args...));
        }
    }

    template <class... Args>
    void LogTrace(LogFormat<std::type_identity_t<Args>...> format, const Args&... args) noexcept
    {
        detail::Log(spdlog::level::trace, format, args...);
    }

    template <class... Args>
    void LogDebug(LogFormat<std::type_identity_t<Args>...> format, const Args&... args) noexcept
    {
        detail::Log(spdlog::level::debug, format, args...);
    }

    template <class... Args>
    void LogInfo(LogFormat<std::type_identity_t<Args>...> format, const Args&... args) noexcept
    {
        detail::Log(spdlog::level::info, format, args...);
    }

    template <class... Args>
    void LogWarn(LogFormat<std::type_identity_t<Args>...> format, const Args&... args) noexcept
    {
        detail::Log(spdlog::level::warn, format, args...);
    }

    template <class... Args>
    void LogError(LogFormat<std::type_identity_t<Args>...> format, const Args&... args) noexcept
    {
        detail::Log(spdlog::level::err, format, args...);
    }
}
