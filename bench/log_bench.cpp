// One log line as the plugin writes it (laid out, written and flushed)
// against write(2) of exactly the same bytes to a file of its own, and
// against spdlog's own call on the same logger (the same sink, layout and
// flush, without the kit). The three take turns, batch by batch, in one run,
// so that a change in the machine's load lands on every side of each ratio.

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
    constexpr int kBatch = 500;

    double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        const auto middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    // Nanoseconds per call of one batch.
    template <class Call>
    double BatchNs(Call call)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            call();
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kBatch;
    }

    void LogLineAgainstWrite(benchmark::State& state)
    {
        qptest::TempDir root;
        const auto      logFile = root.path() / "Quietpaw.log";
        auto            logger = MakeFileLogger(logFile.string());
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::trace);
        auto previous = spdlog::default_logger();
        spdlog::set_default_logger(logger);

        // One call site for the kit and for spdlog, so both write the same
        // bytes; the raw write takes them from the file.
        const kit::LogFormat<> kNewGame{ "kNewGame" };
        kit::LogInfo(kNewGame);
        const std::string line = qptest::ReadFile(logFile);
        // The same flags as the log's stream: append, no buffer of its own.
        const int raw = ::open((root.path() / "raw.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (raw < 0) {
            state.SkipWithError("cannot open the raw file");
            spdlog::set_default_logger(previous);
            return;
        }

        std::vector<double> lineNs, writeNs, libraryNs, ratios, floorRatios;
        for (auto _ : state) {
            const double lineTime = BatchNs([&] { kit::LogInfo(kNewGame); });
            const double writeTime = BatchNs([&] { benchmark::DoNotOptimize(::write(raw, line.data(), line.size())); });
            const double libraryTime =
                BatchNs([&] { logger->log(kNewGame.source, spdlog::level::info, "kNewGame"); });
            lineNs.push_back(lineTime);
            writeNs.push_back(writeTime);
            libraryNs.push_back(libraryTime);
            ratios.push_back(lineTime / writeTime);
            floorRatios.push_back(libraryTime / writeTime);
        }
        ::close(raw);
        spdlog::set_default_logger(previous);

        // Medians over the rounds; each ratio is the median of its round's own.
        state.counters["line_ns"] = Median(lineNs);
        state.counters["write_ns"] = Median(writeNs);
        state.counters["spdlog_ns"] = Median(libraryNs);
        state.counters["ratio"] = Median(ratios);
        state.counters["floor_ratio"] = Median(floorRatios);
        state.counters["bytes"] = static_cast<double>(line.size());
    }
}

BENCHMARK(LogLineAgainstWrite);
