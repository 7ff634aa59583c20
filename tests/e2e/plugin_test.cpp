// The built plugin library, loaded by the host in a fresh game folder.

#include "game/client.h"
#include "host/host.h"
#include "os/os.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <thread>

namespace
{
    namespace fs = std::filesystem;

    // Removes what an earlier test may have left at the log's place in a
    // Documents folder that tests share (Windows).
    void ClearLogs(const fs::path& documents)
    {
        // Both folder names are covered because the VR tests log under their own. remove_all also
        // takes away a folder, which one test puts where the file should be; the error code keeps
        // a missing path from throwing.
        for (const char* folderName : { "Skyrim Special Edition", "Skyrim VR" }) {
            std::error_code ignored;
            fs::remove_all(documents / "My Games" / folderName / "SKSE" / "Quietpaw.log", ignored);
        }
    }

    // The library beside the test program, under either platform's name. The path is empty when
    // neither exists, and the copy in SetUpGame then throws.
    fs::path PluginLibrary()
    {
        for (const char* name : { "Quietpaw.dll", "Quietpaw.so" }) {
            if (auto candidate = qptest::ProgramFolder() / name; fs::exists(candidate)) {
                return candidate;
            }
        }
        return {};
    }

    // Reads four bytes at offset `at` in the machine's byte order. The copy avoids a cast on bytes
    // that carry no alignment for a 32-bit word. `at` must be at most the record's size less four,
    // as nothing checks it.
    std::uint32_t Word(const std::array<std::byte, host::kVersionRecordSize>& record, std::size_t at)
    {
        std::uint32_t value;
        std::memcpy(&value, record.data() + at, sizeof value);
        return value;
    }

    // A game folder with the game's executable loaded, its database, the
    // plugin in Data/SKSE/Plugins and a Documents folder; the current
    // directory is the game folder.
    class GameFolder : public ::testing::Test
    {
    protected:
        // Call this before anything else in a test: the paths and `game` are empty until then. It
        // returns void because the ASSERT macros need that, and a failed one ends this call alone.
        // Without `settings` no INI file is written, so the plugin keeps its built-in values.
        void SetUpGame(const std::string& variant, const std::string* settings = nullptr)
        {
            game_ = root_.path() / "Game";
            documents_ = root_.path() / "Documents";
            plugins_ = game_ / "Data" / "SKSE" / "Plugins";
            fs::create_directories(plugins_);
            fs::create_directories(documents_);
            const auto image = game::VariantExecutable(variant);
            fs::copy_file(image, game_ / image.filename(), fs::copy_options::overwrite_existing);
            std::string error;
            game = game::LoadGame(game_ / image.filename(), &error);
            ASSERT_NE(game, nullptr) << error;
            ASSERT_NE(game->WriteAddressLibrary(plugins_.string().c_str(), 0), nullptr);
            plugin_ = plugins_ / PluginLibrary().filename();
            fs::copy_file(PluginLibrary(), plugin_, fs::copy_options::overwrite_existing);
            if (settings) {
                qptest::WriteFile(plugins_ / "Quietpaw.ini", *settings);
            }
            // When the redirect is refused, documents_ changes to the real folder, so LogFile
            // still points to where the plugin writes. ClearLogs has to wait for that choice.
            if (!kit::os::RedirectDocumentsFolder(documents_)) {
                // The user's own folder (Wine's prefix); ctest runs these tests one at a time there.
                documents_ = kit::os::DocumentsFolder().value();
            }
            ClearLogs(documents_);
            // The plugin opens its INI by the relative path Data/SKSE/Plugins/Quietpaw.ini, so the
            // game folder must be current before a load.
            fs::current_path(game_);
        }

        // The plugin's lines in the log file: "level|source|message".
        std::vector<std::string> LogLines(const std::string& folderName = "Skyrim Special Edition") const
        {
            // A line that goes on "[log] [info] [messages.cpp:7] kNewGame" after its time comes
            // back as "info|messages.cpp|kNewGame". The digits after the file name are matched but
            // not kept, so moving a log call within its source leaves the expectations valid.
            static const std::regex layout{
                R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[log\] \[([a-z]+)\] \[([^\]:]+):\d+\] (.*))" };
            std::vector<std::string> lines;
            for (const auto& line : qptest::SplitCrLf(qptest::ReadFile(LogFile(folderName)))) {
                std::smatch match;
                if (std::regex_match(line, match, layout)) {
                    lines.push_back(match[1].str() + "|" + match[2].str() + "|" + match[3].str());
                } else {
                    // A line that does not fit stays in the list, so a comparison fails and shows
                    // its text instead of passing over it.
                    lines.push_back("unexpected layout: " + line);
                }
            }
            return lines;
        }

        fs::path LogFile(const std::string& folderName = "Skyrim Special Edition") const
        {
            return documents_ / "My Games" / folderName / "SKSE" / "Quietpaw.log";
        }

        // The game folder lies in here. documents_ does too, unless the Documents folder could not
        // be redirected.
        qptest::TempDir           root_;
        fs::path                  game_, documents_, plugins_, plugin_;
        // Null until SetUpGame has loaded the executable; the fixture does not release it.
        const game::GameInterface* game = nullptr;
    };


    using Lines = std::vector<std::string>;

    // What the rest of a load writes: the sinks' line, the graph hook's, then
    // two trampoline lines for each call-site hook and its own line, if any.
    Lines InstallerLines(bool gfxHook)
    {
        // Each call-site hook logs its trampoline before and after use. Detection fills its 14
        // bytes exactly; the others take 14 of 16, which prints as 87.50%. The list has 10 lines,
        // or 13 with the Gfx hook, and its order is the order of the installers in
        // SKSEPlugin_Load.
        const std::string trampoline = "debug|trampoline.cpp|Default Trampoline => ";
        const std::string small = trampoline + "0B / 14B (00.00%)";
        const std::string full = trampoline + "14B / 14B (100.00%)";
        const std::string empty = trampoline + "0B / 16B (00.00%)";
        const std::string used = trampoline + "14B / 16B (87.50%)";
        Lines lines{ "info|event.cpp|Event sinks added.", "info|graphhandler.cpp|Hooked Player Graph!",
            small, full, "info|hooks.cpp|Installed detection hook.",                // detection
            empty, used, "info|hooks.cpp|Installed pickpocket hook.",           // pickpocket
            empty, used };                                                       // display: no line
        // The Gfx hook goes in when HidePickpocketChance is on, so tests pass true just when their
        // INI sets it.
        if (gfxHook) {
            lines.insert(lines.end(), { empty, used, "info|hooks.cpp|Installed pickpocket Gfx hook" });
        }
        return lines;
    }

    // Takes `first` by value and appends to that copy, so the arguments read in the order the log
    // is written.
    Lines Joined(Lines first, const Lines& second, Lines third = {})
    {
        first.insert(first.end(), second.begin(), second.end());
        first.insert(first.end(), third.begin(), third.end());
        return first;
    }

    TEST_F(GameFolder, QueryWritesOnlyItsThreeFields)
    {
        SetUpGame("se");
        void* library = kit::os::OpenLibrary(plugin_);
        ASSERT_NE(library, nullptr) << kit::os::LastLibraryError();
        const auto query = reinterpret_cast<host::QueryFunction>(kit::os::LibrarySymbol(library, "SKSEPlugin_Query"));
        const auto* record = static_cast<const char*>(kit::os::LibrarySymbol(library, "SKSEPlugin_Version"));
        ASSERT_NE(query, nullptr);

        // The query runs once with the host's interface and once with null, since the plugin does
        // not use that argument.
        host::Host host;
        const host::LoadInterface* queryInterfaces[] = { host.Interface(), nullptr };
        const char* firstName = nullptr;
        for (const auto* queryInterface : queryInterfaces) {
            // The fill value makes untouched bytes visible. With 8-byte pointers, infoVersion
            // takes bytes 0 to 3, the name 8 to 15 and the version 16 to 19.
            unsigned char info[24];
            std::memset(info, 0xCD, sizeof info);
            ASSERT_TRUE(query(queryInterface, reinterpret_cast<host::PluginInfo*>(info)));
            host::PluginInfo written;
            std::memcpy(&written, info, sizeof written);
            EXPECT_EQ(written.infoVersion, 1u);
            EXPECT_EQ(written.name, record + 8);  // into the record, not a copy
            EXPECT_STREQ(written.name, "Quietpaw");
            // The record's VersionQuad{ 0, 0, 1, 0 } packs to 0x10.
            EXPECT_EQ(written.version, 0x10u);
            // These are the gaps around the name and the version; the plugin must write its fields
            // one by one and leave the gaps alone.
            for (std::size_t at : { 4u, 5u, 6u, 7u, 20u, 21u, 22u, 23u }) {
                EXPECT_EQ(info[at], 0xCD) << "byte " << at;
            }
            // The first pass has nothing to compare with. The second must give the same pointer,
            // not just the same text.
            if (firstName) {
                EXPECT_EQ(written.name, firstName);
            }
            firstName = written.name;
        }
    }

    TEST_F(GameFolder, LoadWritesItsLinesInOrderInAFreshLogFile)
    {
        SetUpGame("se");
        // A log of an earlier start, in place.
        qptest::WriteFile(LogFile(), "an earlier start\r\n");
        host::Host host;
        const auto loaded = host.LoadPlugin(plugin_);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(loaded->loaded);
        EXPECT_EQ(host.ListenerCount(), 1u);
        // Of these types just 3 may log, so one kNewGame line is expected after all seven
        // messages.
        for (std::uint32_t type : { 0u, 1u, 2u, 3u, 4u, 7u, 0xFFFFFFFFu }) {
            host.Dispatch(type);
        }
        // Comparing the whole file also shows that it was emptied at the start: the earlier line
        // would appear as "unexpected layout".
        EXPECT_EQ(LogLines(), Joined({ "warning|settings.cpp|Setting file not found. Reverting to default values." },
                                  InstallerLines(false), { "info|messages.cpp|kNewGame" }));
        const auto text = qptest::ReadFile(LogFile());
        // An empty text has to stop the test here, because size() - 2 would wrap round and substr
        // would throw.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // With the line ends counted, a bare LF in the middle of the file shows up as well.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
    }

    TEST_F(GameFolder, SettingsFileIsReadFromThePluginsFolder)
    {
        // 1500 is neither the built-in 1000 nor the 2000 the loader takes for an absent key, so
        // the logged number can come from the file alone. HidePickpocketChance brings in the Gfx
        // hook's lines, hence InstallerLines(true).
        const std::string settings =
            "[AI]\r\nSearchRadiusPerTeammate = 1500\r\n[Gameplay]\r\nHidePickpocketChance = true\r\n";
        SetUpGame("ae", &settings);
        host::Host host;
        ASSERT_TRUE(host.LoadPlugin(plugin_)->loaded);
        EXPECT_EQ(LogLines(), Joined({ "info|settings.cpp|Settings loaded. 1500" }, InstallerLines(true)));
    }

    TEST_F(GameFolder, VrLogsUnderItsOwnFolderName)
    {
        SetUpGame("vr");
        host::Host host;
        ASSERT_TRUE(host.LoadPlugin(plugin_)->loaded);
        // Sent after the load, so its line has to be the last one in the log under the VR folder.
        host.Dispatch(3);
        EXPECT_EQ(LogLines("Skyrim VR").back(), "info|messages.cpp|kNewGame");
    }

    TEST_F(GameFolder, RefusedOrMissingListenerStopsTheLoad)
    {
        // First the host offers messaging but refuses the listener, then it offers no messaging at
        // all. Both must leave the same single error line. No settings or hook line may follow,
        // because SKSEPlugin_Load returns before those steps.
        for (const bool offered : { true, false }) {
            // Each pass runs in a child process, so the plugin's `started` flag is false again for
            // the second one. The parent sees just the exit code, so the checks are folded into
            // it: 0 when all hold, 3 when one fails.
            EXPECT_EXIT(
                {
                    SetUpGame("se");
                    host::HostOptions options;
                    options.offerMessaging = offered;
                    options.acceptListeners = false;
                    host::Host host{ options };
                    const auto loaded = host.LoadPlugin(plugin_);
                    const bool ok = loaded && !loaded->loaded && host.ListenerCount() == 0 &&
                                    LogLines() == Lines{ "error|init.cpp|Failed to register messaging listener for SKSE" };
                    std::exit(ok ? 0 : 3);
                },
                ::testing::ExitedWithCode(0), "")
                << (offered ? "refused" : "not offered");
        }
    }

    TEST_F(GameFolder, SecondLoadIsRefusedWithOneLine)
    {
        SetUpGame("se");
        host::Host host;
        ASSERT_TRUE(host.LoadPlugin(plugin_)->loaded);
        // The host has this library loaded already. Opening it again must reach the same instance,
        // whose `started` flag is true by now.
        void* library = kit::os::OpenLibrary(plugin_);
        const auto load = reinterpret_cast<host::LoadFunction>(kit::os::LibrarySymbol(library, "SKSEPlugin_Load"));
        EXPECT_FALSE(load(host.Interface()));
        // The refusal comes before RegisterListener, so the count stays at one.
        EXPECT_EQ(host.ListenerCount(), 1u);
        // The start-up lines are still there, so the refused call did not open the log afresh,
        // which would have emptied it.
        EXPECT_EQ(LogLines(), Joined({ "warning|settings.cpp|Setting file not found. Reverting to default values." },
                                  InstallerLines(false),
                                  { "error|plugin.cpp|Quietpaw is already loaded; a second load is refused." }));
    }

    TEST_F(GameFolder, StartUpLinesBeforeTheLogGoToTheConsole)
    {
        SetUpGame("se");
        host::HostOptions options;
        // This version makes kit::Init log a warning. Init runs before SetupLog, so the line goes
        // to the console logger and must be missing from the file. The load itself still succeeds.
        options.loadInterfaceVersion = 2;
        host::Host host{ options };
        testing::internal::CaptureStdout();
        ASSERT_TRUE(host.LoadPlugin(plugin_)->loaded);
        const auto console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find("interface definition is out of date"), std::string::npos) << console;
        EXPECT_EQ(qptest::ReadFile(LogFile()).find("out of date"), std::string::npos);
    }

    TEST_F(GameFolder, LogFileThatCannotBeOpenedLeavesTheConsole)
    {
        SetUpGame("se");
        // The file sink throws on this path. SetupLog catches that and logs the reason, and the
        // console logger stays in place for the rest of the load.
        fs::create_directories(LogFile());  // a folder where the file should be
        host::Host host;
        testing::internal::CaptureStdout();
        const auto loaded = host.LoadPlugin(plugin_);
        // The capture ends before the first ASSERT; a failure there would otherwise leave standard
        // output captured.
        const auto console = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(loaded->loaded);
        EXPECT_NE(console.find("Failed opening file"), std::string::npos) << console;
        // A line from LoadSettings, which runs after SetupLog: the load went on and kept logging
        // to the console.
        EXPECT_NE(console.find("Setting file not found"), std::string::npos) << console;
    }

    TEST_F(GameFolder, NoDocumentsFolderEndsTheProcess)
    {
        // In this style the child starts the test program anew and runs this test from its
        // beginning, instead of going on from a fork of the parent.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Where the folder cannot be redirected the test cannot take it away either, so it is
        // skipped.
        if (!kit::os::RedirectDocumentsFolder(root_.path())) {
            GTEST_SKIP() << "the Documents folder is the user's setting here";
        }
        // The two variables are emptied after SetUpGame, which needs a Documents folder of its
        // own. Nothing here calls exit: code 1 has to come from the fatal report in SetupLog, and
        // a load that returned would fail the test.
        EXPECT_EXIT(
            {
                SetUpGame("se");
                kit::os::SetEnvironment("XDG_DOCUMENTS_DIR", "");
                kit::os::SetEnvironment("HOME", "");
                host::Host host;
                host.LoadPlugin(plugin_);
            },
            ::testing::ExitedWithCode(1),
            "Quietpaw\\..+" +
                qptest::BoxPattern("src/logger/logger.cpp", "SKSE log_directory not provided, logs disabled\\."));
    }

    // The two handlers on many game threads at once, through both sources and
    // several groups, with the plugin's real log file.
    TEST_F(GameFolder, EventsFromManyThreadsAtOnce)
    {
        const std::string settings = "[AI]\nSearchRadiusPerTeammate = 500\n";
        SetUpGame("se", &settings);
        host::Host host;
        ASSERT_TRUE(host.LoadPlugin(plugin_)->loaded);
        // The start-up lines are counted so that the tally at the end can skip them.
        const auto linesBefore = LogLines().size();

        // Sixteen threads over four groups put four actors in each group. Keep kThreads a multiple
        // of kGroups, or the expected count of radius lines no longer holds.
        constexpr int kThreads = 16;
        constexpr int kRounds = 200;
        constexpr int kGroups = 4;
        void*         groups[kGroups];
        for (int g = 0; g < kGroups; ++g) {
            groups[g] = game->CreateCombatGroup(static_cast<std::uint32_t>(g + 1));
        }
        // A name of its own for each thread's actor, so each line tells whose it is.
        std::vector<std::string> names;
        // The list is complete before any c_str() is taken from it. Growing the vector moves the
        // strings, and a short string's characters can move with it.
        for (int t = 0; t < kThreads; ++t) {
            names.push_back("Guard" + std::to_string(t));
        }
        std::vector<void*> actors, doors;
        for (int t = 0; t < kThreads; ++t) {
            game::ActorSpec spec;
            spec.name = names[static_cast<std::size_t>(t)].c_str();
            actors.push_back(game->CreateActor(spec));
            game->SetCombatGroup(actors.back(), groups[t % kGroups]);
            // The door's x is its thread's index, which lets each noise be traced back to its door
            // further down.
            doors.push_back(game->CreateReference(29, static_cast<float>(t), 0, 0));
        }
        const auto noisesBefore = game->NoiseCount();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // `t` is captured by value because the loop goes on changing it while the threads run.
            // The rest can be shared by reference, as the threads are joined before any of it goes
            // away.
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    game->SendOpenCloseEvent(doors[t], actors[t]);
                    game->SendCombatEvent(actors[t], 2);
                }
            });
        }
        // The checks below read the game's state without locks, so every thread must have ended
        // first.
        for (auto& thread : threads) {
            thread.join();
        }

        for (int g = 0; g < kGroups; ++g) {
            // Each group gets 4 * 200 = 800 combat events, yet its radius is 500 times its number,
            // for example 1500 for group 3. The handler must set the radius and not add to it.
            EXPECT_EQ(game->SearchRadius(groups[g]), 500.0f * static_cast<float>(g + 1));
        }
        // One noise for each door event: 16 * 200 = 3200.
        ASSERT_EQ(game->NoiseCount() - noisesBefore, static_cast<std::uint32_t>(kThreads * kRounds));
        std::vector<int> perDoor(kThreads, 0);
        for (auto i = noisesBefore; i < game->NoiseCount(); ++i) {
            const auto noise = game->Noise(i);
            // Small whole numbers are exact in a float, so x converts back to the index 0 to 15
            // without loss.
            ++perDoor[static_cast<std::size_t>(noise.x)];
        }
        EXPECT_EQ(perDoor, std::vector<int>(kThreads, kRounds));

        // Every line whole and none lost: each thread's door lines and each
        // group's radius lines, counted one by one.
        std::map<std::string, int> expected;
        // The INI sets no door level, so the loader's default of 100 applies.
        for (int t = 0; t < kThreads; ++t) {
            expected["info|event.cpp|Actor " + names[static_cast<std::size_t>(t)] + " used door with sound level 100"] =
                kRounds;
        }
        // Four threads of 200 rounds share a group, so each radius line is expected 800 times.
        // With the door lines that makes 6400 in all.
        for (int g = 0; g < kGroups; ++g) {
            expected["info|event.cpp|Group search radius " + std::to_string(g + 1) + " modified to " +
                     std::to_string(500 * (g + 1)) + " with modifier 500"] = kThreads / kGroups * kRounds;
        }
        const auto                 lines = LogLines();
        std::map<std::string, int> seen;
        for (auto i = linesBefore; i < lines.size(); ++i) {
            // The order between threads is not fixed, so lines are tallied by their text. A lost
            // line lowers a count, and a torn or foreign one adds a key that `expected` does not
            // have.
            ++seen[lines[i]];
        }
        EXPECT_EQ(seen, expected);
    }

    // The detection hook on 16 game threads at once, on shared characters.
    TEST_F(GameFolder, DetectionFromManyThreadsAtOnce)
    {
        SetUpGame("se");
        host::Host host;
        ASSERT_TRUE(host.LoadPlugin(plugin_)->loaded);
        const auto linesBefore = LogLines().size();
        // The player's 50 lies between the watchers' 80 and 20, so the hook takes a different
        // branch for each of them.
        game->SetPlayerSneak(50.0f);
        void* player = game->Player();
        game::ActorSpec high, low;
        high.name = "High";
        high.sneak = 80.0f;
        low.name = "Low";
        low.sneak = 20.0f;
        void* watchers[] = { game->CreateActor(high), game->CreateActor(low) };
        // Bits the game keeps in the same words stay as they are.
        *game->ActorFlags(watchers[0]) |= 0x1;
        *game->ActorFlags(watchers[1]) |= 0x4000002;

        constexpr int            kThreads = 16;
        constexpr int            kRounds = 200;
        const auto               callsBefore = game->LastDetection().count;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    std::int32_t value = round;
                    // Each thread alternates between the watchers, and neighbouring threads start
                    // on opposite ones. In each round eight threads call for High and eight for
                    // Low, which gives each watcher 1600 calls. `value` is local to the round, so
                    // no two calls share it.
                    game->detectionRoutine(watchers[(t + round) % 2], player, &value, 4, 5, 6, 7, 8, 9, 10);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // Each hooked call must reach the game's own routine exactly once.
        EXPECT_EQ(game->LastDetection().count - callsBefore, static_cast<std::uint32_t>(kThreads * kRounds));
        // High began with 0x1 and gains the bit 0x4000000. Low began with 0x4000002 and loses that
        // bit, leaving 0x2. A careless write of the whole word would have changed the other bits.
        EXPECT_EQ(*game->ActorFlags(watchers[0]), 0x4000001u);
        EXPECT_EQ(*game->ActorFlags(watchers[1]), 0x2u);

        const auto lines = LogLines();
        // 3200 checks, half of them by High, make 6400 + 1600 = 8000 new lines.
        const std::size_t checks = kThreads * kRounds;
        // Two lines a check, and a third for each check by the higher one.
        ASSERT_EQ(lines.size() - linesBefore, 2 * checks + checks / 2);
        for (auto i = linesBefore; i < lines.size(); ++i) {
            // rfind with position 0 tests how a line starts. The numbers after these openings
            // differ from call to call, so they are not compared.
            const bool known = lines[i].rfind("info|detection.cpp|Calculated detection: source ", 0) == 0 ||
                               lines[i].rfind("info|detection.cpp|Source skill: ", 0) == 0 ||
                               lines[i] == "info|detection.cpp|Hiding actor: High on stealth meter";
            if (!known) {
                // This records a failure and goes on, so the output names each unknown line.
                ADD_FAILURE() << lines[i];
            }
        }
    }

    TEST_F(GameFolder, VersionRecordHoldsItsBytes)
    {
        SetUpGame("se");
        host::Host host;
        const auto loaded = host.LoadPlugin(plugin_);
        ASSERT_TRUE(loaded);
        const auto& record = loaded->record;
        EXPECT_EQ(Word(record, 0), 1u);
        EXPECT_EQ(Word(record, 4), 0x10u);
        // The name is read up to its first zero byte.
        const std::string name{ reinterpret_cast<const char*>(record.data() + 8) };
        EXPECT_EQ(name, "Quietpaw");
        // The name's 8 letters end at byte 16, so bytes 16 to 771 must all be zero, with nothing
        // left over behind the text.
        for (std::size_t at = 8 + name.size(); at < 772; ++at) {
            ASSERT_EQ(record[at], std::byte{ 0 }) << "byte " << at;
        }
        EXPECT_EQ(Word(record, 772), 1u);
        EXPECT_EQ(Word(record, 776), 1u);
        // Sixteen words from 780 to 840; the record's last word follows at 844.
        for (std::size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(Word(record, 780 + 4 * i), 0x01000000u) << "runtime " << i;
        }
        EXPECT_EQ(Word(record, 844), 0u);
    }
}

namespace
{
    // Prefers the Windows name. The other path is returned unchecked, so a program that was not
    // built shows up when RunSession tries to start it.
    fs::path SessionProgram()
    {
        const auto windows = qptest::ProgramFolder() / "quietpaw-sim.exe";
        return fs::exists(windows) ? windows : qptest::ProgramFolder() / "quietpaw-sim";
    }

    // Runs the session; its exit code and what it printed.
    int RunSession(const std::vector<std::string>& arguments, std::string& output)
    {
        // The capture takes in what the child process prints as well. `output` is filled whatever
        // the exit code, so a failing check can show it.
        testing::internal::CaptureStdout();
        const int code = kit::os::RunProgram(SessionProgram(), arguments);
        output = testing::internal::GetCapturedStdout();
        return code;
    }

    // Counts matches that do not overlap: "aa" is found twice in "aaaa". `part` must not be empty,
    // or the search would never move on.
    std::size_t Count(const std::string& text, const std::string& part)
    {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
            ++count;
        }
        return count;
    }

    // The session, as a user runs it: two rounds, each a game process.
    TEST(Session, PlaysBothRoundsAndLogsWhatThePluginDid)
    {
        qptest::TempDir root;
        // Without a redirect both rounds write to the shared folder, so an old log is cleared
        // first. With no Documents folder at all there is nothing to clear.
        if (auto shared = kit::os::DocumentsFolder(); shared && !kit::os::RedirectDocumentsFolder(root.path())) {
            ClearLogs(*shared);
        }
        std::string output;
        ASSERT_EQ(RunSession({ "--dir", root.path().string() }, output), 0) << output;

        // Each round shows, from the game's side, where every patched place leads.
        const std::string plugin = PluginLibrary().filename().string();
        const std::string image = "SkyrimSE.exe";
        for (const std::string& place : { std::string{ "player animation events, the table's slot 1" },
                 std::string{ "detection check (routine 41659 + 0x526)" },
                 std::string{ "pickpocket chance (routine 39568 + 0x128)" },
                 std::string{ "pickpocket menu, its chance (routine 50201 + 0x213)" } }) {
            // Once in each round, hence two.
            EXPECT_EQ(Count(output, "  " + place + ": into " + plugin + "\n"), 2u) << place << "\n" << output;
        }
        const std::string gfx = "  pickpocket menu, showing the chance (routine 50201 + 0x2B6): ";
        // This place differs between the rounds: the first runs with HidePickpocketChance off and
        // the second with it on, so each wording is expected once.
        EXPECT_EQ(Count(output, gfx + "the game's own, in " + image +
                                    " (not hooked: HidePickpocketChance is off, the log names no Gfx hook)\n"),
            1u)
            << output;
        EXPECT_EQ(Count(output, gfx + "into " + plugin + "\n"), 1u) << output;
        EXPECT_EQ(Count(output, "NOT IN PLACE"), 0u);
        // The menu's chance: Quietpaw's formula, then the game's through the pickpocket site's callee.
        EXPECT_EQ(Count(output, "pickpocket menu for Nazeem: chance 61, game's formula ran no, menu set by the "
                                "game yes, chance shown yes\n"),
            1u);
        EXPECT_EQ(Count(output, "pickpocket menu for Nazeem: chance 33, game's formula ran yes, menu set by the "
                                "game no, chance shown no\n"),
            1u);

        // The redirect is tried again for the named round. If it is refused, both names lead to
        // the one shared log. That file is emptied at each start, so it then holds the second
        // round alone.
        auto logOf = [&](const char* round) {
            auto documents = root.path() / round / "Documents";
            if (!kit::os::RedirectDocumentsFolder(documents)) {
                documents = kit::os::DocumentsFolder().value();
            }
            return qptest::ReadFile(documents / "My Games" / "Skyrim Special Edition" / "SKSE" / "Quietpaw.log");
        };
        const auto second = logOf("round2");
        EXPECT_NE(second.find("Pickpocket Chance Hidden"), std::string::npos) << second;
        EXPECT_NE(second.find("Pickpocket detected. thiefSkill 40 targetSkill 25.5 valueStolen 120 weightStolen 3"),
            std::string::npos);
        // The first round's log can be read only when the rounds had separate folders; a shared
        // one has been overwritten by now.
        if (kit::os::RedirectDocumentsFolder(root.path())) {  // each round has a log of its own
            const auto first = logOf("round1");
            EXPECT_NE(first.find("Hiding actor: Brynjolf on stealth meter"), std::string::npos) << first;
            EXPECT_EQ(first.find("Pickpocket Chance Hidden"), std::string::npos);
        }
    }

    // A folder where the log should be: the plugin loads and plays all the
    // same, and the session says why it shows no log.
    TEST(Session, AFolderAtTheLogsPlaceIsNamedNotRead)
    {
        qptest::TempDir root;
        auto            documents = root.path() / "Documents";
        if (!kit::os::RedirectDocumentsFolder(documents)) {
            documents = kit::os::DocumentsFolder().value();
            // A log file left here would make create_directories fail below.
            ClearLogs(documents);
        }
        const auto log = documents / "My Games" / "Skyrim VR" / "SKSE" / "Quietpaw.log";
        fs::create_directories(log);
        const auto settings = root.path() / "Quietpaw.ini";
        qptest::WriteFile(settings, "[Gameplay]\nHidePickpocketChance = true\n");
        std::string output;
        const int   code = RunSession(
            { "--runtime", "vr", "--settings", settings.string(), "--dir", root.path().string() }, output);
        std::error_code ignored;
        // The folder may be in the shared Documents, where it would keep later tests from opening
        // their log.
        fs::remove_all(log, ignored);
        EXPECT_EQ(code, 0) << output;
        EXPECT_NE(output.find("\nlog: " + log.string() + "\n(a folder is where the log file should be: no log to show)\n"),
            std::string::npos)
            << output;
        // One round with all five places patched; the Gfx one is among them because the settings
        // hide the chance.
        EXPECT_EQ(Count(output, ": into " + PluginLibrary().filename().string() + "\n"), 5u) << output;
    }
}
