// One log line as the plugin writes it (laid out, written and flushed)
// against a raw write of the same bytes with a flush.

#include "kit/log/log.h"
#include "logger/logger.h"
#include "support.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <cstdio>

namespace
{
    void LogLine(benchmark::State& state)
    {
        qptest::TempDir root;
        auto            logger = MakeFileLogger((root.path() / "Quietpaw.log").string());
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::trace);
        auto previous = spdlog::default_logger();
        spdlog::set_default_logger(logger);
        for (auto _ : state) {
            kit::LogInfo("kNewGame");
        }
        spdlog::set_default_logger(previous);
    }

    void RawWrite(benchmark::State& state)
    {
        qptest::TempDir root;
        std::FILE*      file = std::fopen((root.path() / "raw.log").string().c_str(), "wb");
        const char      line[] = "[2026-12-30 04:06:54.798] [log] [info] [messages.cpp:13] kNewGame\r\n";
        for (auto _ : state) {
            std::fwrite(line, 1, sizeof line - 1, file);
            std::fflush(file);
        }
        std::fclose(file);
    }
}

BENCHMARK(LogLine);
BENCHMARK(RawWrite);
