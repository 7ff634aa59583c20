// The plugin's log file written from many threads at once: every line whole,
// none lost, each thread's lines in its order.

#include "kit/log/log.h"
#include "logger/logger.h"
#include "support.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::system_clock;  // the clock of spdlog's timestamps

    // "[YYYY-MM-DD HH:MM:SS.mmm] ": the date and time part of a line.
    bool IsTimestamp(std::string_view text)
    {
        constexpr std::string_view shape = "[0000-00-00 00:00:00.000] ";
        if (text.size() < shape.size()) {
            return false;
        }
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
            if (shape[i] == '0' ? !digit : text[i] != shape[i]) {
                return false;
            }
        }
        return true;
    }

    // Reads the number that starts text; -1 when there is none.
    int LeadingNumber(std::string_view text, std::size_t& used)
    {
        int value = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        used = static_cast<std::size_t>(end - text.data());
        return error == std::errc{} ? value : -1;
    }

    // "[log] [info] [log_test.cpp:L] thread T line N", the rest of a line:
    // T and N, or -1 for each when the rest is not of that shape.
    void ParseRest(std::string_view rest, int& t, int& n)
    {
        constexpr std::string_view source = "[log] [info] [log_test.cpp:";
        constexpr std::string_view thread = "] thread ";
        constexpr std::string_view number = " line ";
        std::size_t                used = 0;
        if (rest.substr(0, source.size()) != source) {
            return;
        }
        rest.remove_prefix(source.size());
        if (LeadingNumber(rest, used) <= 0 || rest.substr(used, thread.size()) != thread) {
            return;
        }
        rest.remove_prefix(used + thread.size());
        const int threadNumber = LeadingNumber(rest, used);
        if (threadNumber < 0 || rest.substr(used, number.size()) != number) {
            return;
        }
        rest.remove_prefix(used + number.size());
        const int lineNumber = LeadingNumber(rest, used);
        if (lineNumber >= 0 && used == rest.size()) {
            t = threadNumber;
            n = lineNumber;
        }
    }

    // Makes the logger the default one, level and flush trace as SetupLog
    // does, and puts the previous one back afterwards.
    class DefaultLogger
    {
    public:
        explicit DefaultLogger(std::shared_ptr<spdlog::logger> logger) : previous_(spdlog::default_logger())
        {
            logger->set_level(spdlog::level::trace);
            logger->flush_on(spdlog::level::trace);
            spdlog::set_default_logger(std::move(logger));
        }
        ~DefaultLogger() { spdlog::set_default_logger(previous_); }
        DefaultLogger(const DefaultLogger&) = delete;
        DefaultLogger& operator=(const DefaultLogger&) = delete;

    private:
        std::shared_ptr<spdlog::logger> previous_;
    };

    // Eight threads log as fast as they can from shortly before a turn of
    // the clock's second until shortly after it, with nothing else shared
    // between them: the layout's cached date changes while others write, and
    // only the sink's lock keeps them apart (a sink without it is a data race
    // that the thread sanitizer reports on every run). The file is read while
    // the logger still holds it: every line must be there already.
    TEST(LogFile, ManyThreadsAcrossASecondsTurnWriteEveryLineWholeAndNoneLost)
    {
        qptest::TempDir root;
        const auto      file = root.path() / "Quietpaw.log";
        DefaultLogger   use{ MakeFileLogger(file.string()) };

        // A turn at least 100 ms away, so every thread has started by then.
        const auto now = Clock::now();
        auto       turn = std::chrono::ceil<std::chrono::seconds>(now);
        if (turn - now < std::chrono::milliseconds(100)) {
            turn += std::chrono::seconds(1);
        }
        const auto from = turn - std::chrono::milliseconds(20);
        const auto until = turn + std::chrono::milliseconds(20);

        constexpr int            kThreads = 8;
        constexpr int            kAtLeast = 50;  // lines of each thread, however slow it runs
        std::vector<int>         written(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::this_thread::sleep_until(from);
                int n = 0;
                for (; n < kAtLeast || Clock::now() < until; ++n) {
                    kit::LogInfo("thread {} line {}", t, n);
                }
                written[static_cast<std::size_t>(t)] = n;
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }

        const std::string text = qptest::ReadFile(file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "the last line is not complete";

        // Each thread's lines appear once each, in its order: a line that is
        // torn or mixed with another's, skipped or written twice shows here.
        const auto       turnSecond = fmt::format("{:02}", turn.time_since_epoch().count() % 60);
        std::vector<int> next(kThreads, 0), found(kThreads, 0);
        std::size_t      beforeTurn = 0, afterTurn = 0;
        int              faults = 0;
        auto             fault = [&faults](const std::string& what) {
            if (++faults <= 5) {
                ADD_FAILURE() << what;
            }
        };
        for (const auto& line : qptest::SplitCrLf(text)) {
            int t = -1, n = -1;
            if (IsTimestamp(line)) {
                ParseRest(std::string_view{ line }.substr(26), t, n);
            }
            if (t < 0 || t >= kThreads || n < 0) {
                fault("not a whole line: " + line);
                continue;
            }
            const auto at = static_cast<std::size_t>(t);
            if (n != next[at]) {
                fault(fmt::format("thread {}: line {} where line {} was due", t, n, next[at]));
            }
            next[at] = n + 1;
            ++found[at];
            (line.substr(18, 2) == turnSecond ? afterTurn : beforeTurn) += 1;
        }
        EXPECT_EQ(faults, 0);
        EXPECT_EQ(found, written) << "lines of each thread in the file, against the lines it logged";
        // The run did cross the turn.
        EXPECT_GT(beforeTurn, 0u);
        EXPECT_GT(afterTurn, 0u);
    }
}
