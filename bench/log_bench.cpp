// One log line as the plugin writes it (laid out, written and flushed)
// against write(2) of exactly the same bytes to a file of its own. The two
// take turns, batch by batch, in one run, so that a change in the machine's
// load lands on both sides of each ratio.

#include "kit/log/log.h"
#include "logger/logger.h"
#include "support.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        const auto middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    void LogLineAgainstWrite(benchmark::State& state)
    {
        constexpr int   kBatch = 500;
        qptest::TempDir root;
        const auto      logFile = root.path() / "Quietpaw.log";
        auto            logger = MakeFileLogger(logFile.string());
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::trace);
        auto previous = spdlog::default_logger();
        spdlog::set_default_logger(logger);

        // The bytes of one line as the plugin wrote it; every line of this
        // benchmark has the same length.
        kit::LogInfo("kNewGame");
        const std::string line = qptest::ReadFile(logFile);
        // The same flags as the log's stream: append, no buffer of its own.
        const int raw = ::open((root.path() / "raw.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (raw < 0) {
            state.SkipWithError("cannot open the raw file");
            spdlog::set_default_logger(previous);
            return;
        }

        std::vector<double> lineNs, writeNs, ratios;
        for (auto _ : state) {
            const auto start = Clock::now();
            for (int i = 0; i < kBatch; ++i) {
                kit::LogInfo("kNewGame");
            }
            const auto logged = Clock::now();
            for (int i = 0; i < kBatch; ++i) {
                benchmark::DoNotOptimize(::write(raw, line.data(), line.size()));
            }
            const auto written = Clock::now();
            const double lineTime = std::chrono::duration<double, std::nano>(logged - start).count() / kBatch;
            const double writeTime = std::chrono::duration<double, std::nano>(written - logged).count() / kBatch;
            lineNs.push_back(lineTime);
            writeNs.push_back(writeTime);
            ratios.push_back(lineTime / writeTime);
        }
        ::close(raw);
        spdlog::set_default_logger(previous);

        // Medians over the batch pairs; the ratio is the median of each pair's own.
        state.counters["line_ns"] = Median(lineNs);
        state.counters["write_ns"] = Median(writeNs);
        state.counters["ratio"] = Median(ratios);
        state.counters["bytes"] = static_cast<double>(line.size());
    }
}

BENCHMARK(LogLineAgainstWrite);
