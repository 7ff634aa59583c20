/*
 * Opens the log file and makes its logger the process-wide default. SetupLog settles the path and
 * MakeFileLogger builds the logger on it. A file that fails to open is caught here, so start-up
 * goes on.
 */
#include "logger/logger.h"

#include "kit/host/version.h"
#include "kit/log/directory.h"
#include "kit/log/fatal.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <memory>

std::shared_ptr<spdlog::logger> MakeFileLogger(const std::string& file)
{
    auto fileLoggerPtr = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, true);
    // The library's own layout, with the line end the game's tools expect.
    fileLoggerPtr->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%+", spdlog::pattern_time_type::local, "\r\n"));
    return std::make_shared<spdlog::logger>("log", std::move(fileLoggerPtr));
}

void SetupLog()
{
    const auto logsFolder = kit::log_directory();
    if (!logsFolder) {
        // The code below dereferences logsFolder without another check, so this call has to end
        // the process.
        kit::FatalReport("SKSE log_directory not provided, logs disabled.");
    }

    const auto pluginName = kit::RecordPluginName(kit::OwnVersionRecord());
    const auto logFilePath = *logsFolder / fmt::format("{}.log", pluginName);

    try {
        spdlog::set_default_logger(MakeFileLogger(kit::ToActiveCodePage(logFilePath)));
        spdlog::set_level(spdlog::level::trace);
        // Flushing from the lowest level up writes each line out at once, so a crash loses none
        // already logged.
        spdlog::flush_on(spdlog::level::trace);
    } catch (const std::exception& error) {
        // No file: the console logger stays the default logger.
        kit::LogError("{}", error.what());
    }
}
