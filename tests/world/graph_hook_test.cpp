// The player graph hook on the game's own animation-event table.

#include "game/address_library.h"
#include "graphhandler/graphhandler.h"
#include "host/host.h"
#include "kit/address/module.h"
#include "kit/host/init.h"
#include "support.h"
#include "unwritable_memory.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace
{
    // Reads the entry by its index: slot 1 starts one pointer, 8 bytes, past the table's start.
    // Both the tests and VerdictSink use it to tell whether the installer wrote to the table.
    std::uintptr_t Slot(std::uintptr_t table, std::size_t slot)
    {
        std::uintptr_t entry;
        std::memcpy(&entry, reinterpret_cast<const void*>(table + slot * sizeof entry), sizeof entry);
        return entry;
    }

    class PlayerGraphHook : public ::testing::TestWithParam<const char*>
    {
    protected:
        // Order matters here: the game folder and its loaded image must exist before kit::Init
        // runs, as the kit works on that game.
        void Start(const char* variant)
        {
            game_ = qptest::StartGameFolder(root_.path(), variant);
            ASSERT_NE(game_, nullptr);
            kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host_.Interface()));
        }

        // Members are destroyed in reverse order, so the host goes before the temporary folder
        // that holds the game.
        qptest::TempDir            root_;
        host::Host                 host_;
        const game::GameInterface* game_ = nullptr;
    };

    TEST_P(PlayerGraphHook, PassesEveryCallThroughOnceAndUnchanged)
    {
        Start(GetParam());
        const std::uintptr_t table = game_->PlayerGraphTable();
        // Must be read before InstallHooks, which overwrites slot 1; afterwards this is the only
        // record of the game's own entry to compare the stored target with.
        const std::uintptr_t gameEntry = Slot(table, 1);
        if (kit::GameModule::Get().runtime == kit::Runtime::VR) {
            EXPECT_EQ(table, game_->ImageBase() + 0x16E2BD8);  // no lookup on VR
        }

        // The capture begins after the kit has started, so the exact comparison below sees only
        // what InstallHooks writes.
        qptest::CapturedLog log;
        InstallHooks();
        EXPECT_EQ(Slot(table, 1), reinterpret_cast<std::uintptr_t>(&ProcessPlayerGraphEvent));
        EXPECT_EQ(replacedProcessPlayerGraphEvent.address(), gameEntry);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{ "info|Hooked Player Graph!" });

        struct Case
        {
            std::uintptr_t second, third, result;
        };
        // The values use the full 64 bits: a result cut to 32 bits would turn 0xFFFFFFFF00000001
        // into 1. In the last case 7, 8 and 9 all differ, so swapped arguments or a result mixed
        // up with an argument would show.
        for (const Case c : { Case{ 0, 0, 0 }, Case{ 0x1234, ~std::uintptr_t{ 0 }, 0xFFFFFFFF00000001 },
                 Case{ 7, 8, 9 } }) {
            game_->SetGraphResult(c.result);
            // Copies the count, because the record is read again after the call; before + 1 then
            // proves that the game's function ran exactly once, neither skipped nor doubled.
            const auto before = game_->LastGraphCall().count;
            EXPECT_EQ(game_->CallPlayerGraph(c.second, c.third), c.result);
            const auto& seen = game_->LastGraphCall();
            EXPECT_EQ(seen.count, before + 1);
            EXPECT_EQ(seen.second, c.second);
            EXPECT_EQ(seen.third, c.third);
            EXPECT_NE(seen.self, nullptr);
        }
        EXPECT_EQ(log.Lines().size(), 1u);  // nothing per call
    }

    INSTANTIATE_TEST_SUITE_P(Runtimes, PlayerGraphHook, ::testing::Values("se", "ae", "vr"));

    // A table identifier on the runtimes that look it up, and the game's
    // folder-name identifier there.
    struct Lookup
    {
        const char*   variant;
        std::uint64_t table;
        std::uint64_t folder;

        friend void PrintTo(const Lookup& lookup, std::ostream* out) { *out << lookup.variant; }
    };
    // VR has no row, since its table is found at a fixed offset from the image base and not by an
    // identifier.
    const Lookup kLookups[] = { { "se", 261918, 508778 }, { "ae", 208044, 380738 } };

    // Makes the test names end in "se" or "ae"; without it GoogleTest would number the instances 0
    // and 1.
    std::string LookupName(const ::testing::TestParamInfo<Lookup>& param) { return param.param.variant; }

    class PlayerGraphHookLookup : public ::testing::TestWithParam<Lookup>
    {
    protected:
        // The kit is not started yet, because each test first chooses which identifiers the
        // database holds. A test must call StartKit before InstallHooks.
        void SetUp() override
        {
            game_ = qptest::StartGameFolder(root_.path(), GetParam().variant, false);
            ASSERT_NE(game_, nullptr);
        }

        // Starts the kit on a database of the game's version that holds the
        // folder name and `entries` alone.
        void StartKit(std::vector<game::LibraryEntry> entries = {})
        {
            const game::FileVersion version{ game_->fileVersion[0], game_->fileVersion[1], game_->fileVersion[2],
                game_->fileVersion[3] };
            // Database entries are offsets from the image base, not addresses. The folder name is
            // added for each caller, so a test that passes nothing lacks only the table's
            // identifier.
            entries.push_back(
                { GetParam().folder, reinterpret_cast<std::uintptr_t>(game_->FolderName()) - game_->ImageBase() });
            // The file has to be in place before kit::Init below, and the same version goes into
            // both its name and its contents.
            ASSERT_TRUE(game::WriteLibrary(root_.path() / "Game" / "Data" / "SKSE" / "Plugins" /
                                               game::LibraryFileName(version),
                version, entries));
            kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host_.Interface()));
        }

        qptest::TempDir            root_;
        host::Host                 host_;
        const game::GameInterface* game_ = nullptr;
    };

    INSTANTIATE_TEST_SUITE_P(Runtimes, PlayerGraphHookLookup, ::testing::ValuesIn(kLookups), LookupName);

    TEST_P(PlayerGraphHookLookup, UnwritableTableIsLeftAsItWasWithNothingStoredAndNoInfoLine)
    {
        // A copy of the game's table in memory whose protection cannot be opened.
        std::uintptr_t entries[4];
        std::memcpy(entries, reinterpret_cast<const void*>(game_->PlayerGraphTable()), sizeof entries);
        qptest::UnwritableMemory table{ game_->ImageBase(), entries, sizeof entries };
        ASSERT_NE(table.address(), 0u);
        // Maps the table's identifier to the copy: the image base plus this offset gives
        // table.address(), so the installer works on the copy and the game's own table stays out
        // of the test.
        StartKit({ { GetParam().table, table.address() - game_->ImageBase() } });

        qptest::CapturedLog log;
        InstallHooks();
        // The refusal has to name the slot and not the table: slot 1 lies at the table's address
        // plus 8. As this is the whole log, the info line is also shown to be absent.
        EXPECT_EQ(log.Lines(),
            std::vector<std::string>{ qptest::RefusedLine("table slot", table.address() + 8, table.RefusalCode()) });
        EXPECT_EQ(replacedProcessPlayerGraphEvent.address(), 0u);
        EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(table.address()), entries, sizeof entries), 0);
    }

    // In the process that installs: when the kit's critical line arrives (the
    // fatal report writes it before its box and the exit), says on the error
    // output what the installer had done by then.
    class VerdictSink : public spdlog::sinks::base_sink<std::mutex>
    {
    public:
        VerdictSink(std::uintptr_t table, std::uintptr_t entry) : table_(table), entry_(entry) {}

    protected:
        // The base sink calls this with its mutex held, so lines_ needs no lock of its own. The
        // payload is a view without a closing null, hence the copy into a string by length.
        void sink_it_(const spdlog::details::log_msg& message) override
        {
            const std::string text{ message.payload.data(), message.payload.size() };
            if (message.level != spdlog::level::critical) {
                lines_.push_back(text);
                return;
            }
            const bool kept = Slot(table_, 1) == entry_;
            const bool stored = replacedProcessPlayerGraphEvent.address() != 0;
            const bool logged = std::find(lines_.begin(), lines_.end(), "Hooked Player Graph!") != lines_.end();
            // Only the first line of the critical message is printed, which keeps the verdict on
            // one line. With no newline in the text, find returns npos and substr keeps it whole.
            std::fprintf(stderr, "%s: slot 1 %s, %s, %s\n", text.substr(0, text.find('\n')).c_str(),
                kept ? "kept" : "written", stored ? "a target stored" : "nothing stored",
                logged ? "info line written" : "no info line");
            std::fflush(stderr);
        }
        void flush_() override {}

    private:
        std::uintptr_t           table_;
        std::uintptr_t           entry_;
        std::vector<std::string> lines_;
    };

    using PlayerGraphHookLookupDeathTest = PlayerGraphHookLookup;

    // Parameters are bound to a suite by name, so the alias needs its own instantiation although
    // the class is the same. GoogleTest runs suites whose names end in DeathTest before the
    // others.
    INSTANTIATE_TEST_SUITE_P(Runtimes, PlayerGraphHookLookupDeathTest, ::testing::ValuesIn(kLookups), LookupName);

    TEST_P(PlayerGraphHookLookupDeathTest, MissingTableIdentifierEndsTheProcessBeforeAnyWrite)
    {
        // In this style the child process starts the program afresh and runs this test from its
        // beginning, so the table and entry given to the sink are the child's own.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        StartKit();
        const std::uintptr_t table = game_->PlayerGraphTable();
        const std::uintptr_t entry = Slot(table, 1);
        // Matches what VerdictSink prints. For "se" the line ends in "library: 261918: slot 1
        // kept, nothing stored, no info line", so one pattern checks the message, the slot, the
        // stored target and the log together.
        const std::string    verdict = "Failed to find the id within the address library: " +
                                    std::to_string(GetParam().table) + ": slot 1 kept, nothing stored, no info line";
        // The default logger is replaced only in the child process. The sink must be in place
        // before InstallHooks, since that call ends the process and nothing after it could inspect
        // the state.
        EXPECT_EXIT(
            {
                auto logger = std::make_shared<spdlog::logger>("verdict", std::make_shared<VerdictSink>(table, entry));
                logger->set_level(spdlog::level::trace);
                spdlog::set_default_logger(logger);
                InstallHooks();
            },
            ::testing::ExitedWithCode(1), verdict);
    }
}
