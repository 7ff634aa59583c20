// The four call-site hooks on the game's own code: installed as at load, then
// reached through the game's routines.

#include "hooks/detection.h"
#include "hooks/hooks.h"
#include "hooks/pickpocket.h"
#include "settings/settings.h"

#include "game/address_library.h"
#include "game/client.h"
#include "host/host.h"
#include "kit/address/id.h"
#include "kit/hook/call_target.h"
#include "kit/hook/trampoline.h"
#include "kit/host/init.h"
#include "support.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    // Bit 26 of a character's flag word, the one the detection hook sets and clears.
    constexpr std::uint32_t kHidden = 0x4000000;
    // Bits 31, 8 and 0, from both ends of the word and none of them bit 26, so a hook that stored
    // a whole word in place of changing one bit would be noticed.
    constexpr std::uint32_t kOtherFlags = 0x80000101;  // bits the hook must leave alone
    constexpr float         kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float         kInfinity = std::numeric_limits<float>::infinity();

    // A call site: routine identifiers and offsets, Special Edition (also VR)
    // and Anniversary Edition.
    struct Site
    {
        // The offset is counted from the start of the routine that the identifier names, so one
        // routine can hold several sites: the display and Gfx sites share 50201 and differ only in
        // offset.
        std::uint64_t seId;
        std::uint64_t aeId;
        std::uint32_t seOffset;
        std::uint32_t aeOffset;
    };
    constexpr Site kDetectionSite{ 41659, 42742, 0x526, 0x45C };
    constexpr Site kPickpocketSite{ 39568, 40654, 0x128, 0x140 };
    constexpr Site kDisplaySite{ 50201, 51134, 0x213, 0x21C };
    constexpr Site kGfxSite{ 50201, 51134, 0x2B6, 0x2C4 };

    // Where the 5-byte call at `site` leads.
    std::uintptr_t CalleeOf(std::uintptr_t site)
    {
        // The four bytes after the opcode are signed and count from the end of the call, hence the
        // 5. A site at 0x1000 with displacement -0x105 leads to 0x1005 - 0x105 = 0xF00.
        std::int32_t displacement;
        std::memcpy(&displacement, reinterpret_cast<const void*>(site + 1), sizeof displacement);
        // The cast through intptr_t extends the sign to 64 bits first, so that adding a negative
        // displacement wraps round to the lower address.
        return site + 5 + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(displacement));
    }

    // Where a 14-byte stub jumps; 0 when the bytes are not a stub.
    std::uintptr_t StubDestination(std::uintptr_t stub)
    {
        // A stub is six fixed bytes followed by the eight-byte destination, 6 + 8 = 14, which is
        // why the trampoline figures in these tests move in steps of 14.
        const auto*                           bytes = reinterpret_cast<const unsigned char*>(stub);
        constexpr std::array<unsigned char, 6> jump{ 0xFF, 0x25, 0, 0, 0, 0 };
        if (std::memcmp(bytes, jump.data(), jump.size()) != 0) {
            return 0;
        }
        std::uintptr_t destination;
        // The destination starts 6 bytes into the stub and so need not be aligned, which memcpy
        // allows and a direct read through a pointer would not.
        std::memcpy(&destination, bytes + 6, sizeof destination);
        return destination;
    }

    // A template, so that hooks with different signatures can all be compared with the plain
    // addresses read from stubs.
    template <class Function>
    std::uintptr_t AddressOf(Function* function)
    {
        return reinterpret_cast<std::uintptr_t>(function);
    }

    // The defaults leave the chance visible and turn on both the alternate formula and the
    // relative meter. A test names only the switch it changes, as in Configure({ .hide = true }).
    struct Gameplay
    {
        bool hide = false;
        bool alternate = true;
        bool relative = true;
    };

    const char* Switch(bool on) { return on ? "true" : "false"; }

    // A game folder with a game executable loaded from it and the kit started
    // on it; the current directory is the game folder and the log is captured.
    class CallSiteHooks : public ::testing::Test
    {
    protected:
        // Installing hooks changes the process for good, so death tests use the style that starts
        // a new process and runs the test again there, rather than forking this one.
        void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

        // Loads the game variant, writes its database and starts the kit.
        void StartGame(const std::string& variant, bool startKit = true)
        {
            variant_ = variant;
            plugins_ = root_.path() / "Game" / "Data" / "SKSE" / "Plugins";
            game_ = qptest::StartGameFolder(root_.path(), variant);
            ASSERT_NE(game_, nullptr);
            // Left out when a test must put its own database in place first: the kit is to start
            // only after that file is written.
            if (startKit) {
                kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host_->Interface()));
            }
        }

        // Writes the settings file and loads it into the plugin's record.
        void Configure(const Gameplay& gameplay)
        {
            // All three keys are written each time, so a setting from an earlier call cannot
            // linger when a test configures itself again between cases.
            qptest::WriteFile(plugins_ / "Quietpaw.ini",
                std::string{ "[Gameplay]\nHidePickpocketChance = " } + Switch(gameplay.hide) +
                    "\nAlternatePickpocketScaling = " + Switch(gameplay.alternate) +
                    "\nRelativeStealthMeter = " + Switch(gameplay.relative) + "\n");
            // Loading may write log lines of its own. NewLines throws them away, so that the next
            // comparison starts with the action under test.
            LoadSettings(Settings::GetSingleton());
            NewLines();
        }

        // The installers, in the order of the load.
        static void InstallAll()
        {
            InstallDetectionHook();
            InstallPickpocketHook();
            InstallPickpocketDisplayHook();
            InstallPickpocketGfxHook();
        }

        void Start(const std::string& variant = "se", const Gameplay& gameplay = {})
        {
            // The settings have to be loaded before InstallAll, because the Gfx installer decides
            // from them whether to patch its site. The other switches can be changed later through
            // Configure without installing again.
            StartGame(variant);
            Configure(gameplay);
            InstallAll();
            NewLines();
        }

        // The address of a call site on the running runtime, as the game knows it.
        std::uintptr_t SiteOf(const Site& site) const
        {
            // rfind with position 0 can match only at the start, so this is a prefix test: "ae"
            // and "ae353" take the Anniversary Edition pair, "se" and "vr" the other.
            const bool anniversary = variant_.rfind("ae", 0) == 0;
            return game_->SiteAddress(anniversary ? site.aeId : site.seId, anniversary ? site.aeOffset : site.seOffset);
        }

        // The log lines written since the last call.
        std::vector<std::string> NewLines()
        {
            // seen_ counts the lines already handed out. With seen_ at 8 and 11 lines in the log,
            // the last three are returned and seen_ becomes 11. Each line is therefore reported
            // once, and a call whose result is ignored serves to discard lines.
            auto lines = log_.Lines();
            std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(seen_), lines.end());
            seen_ = lines.size();
            return fresh;
        }

        qptest::TempDir             root_;
        fs::path                    plugins_;
        std::string                 variant_;
        const game::GameInterface*  game_ = nullptr;
        std::unique_ptr<host::Host> host_ = std::make_unique<host::Host>();
        qptest::CapturedLog         log_;
        std::size_t                 seen_ = 0;
    };

    // The same on each runtime's code layout and object offsets.
    class CallSiteHooksPerRuntime : public CallSiteHooks, public ::testing::WithParamInterface<const char*>
    {};

    // The parameter becomes the end of the test's name, so a failure names its runtime and not an
    // index.
    INSTANTIATE_TEST_SUITE_P(Runtimes, CallSiteHooksPerRuntime, ::testing::Values("se", "ae", "ae353", "vr"),
        [](const ::testing::TestParamInfo<const char*>& param) { return std::string{ param.param }; });

    // The name may be null, which the tests use for a base record without a name. Fields not set
    // here keep the defaults of ActorSpec, and a test changes them on the returned copy.
    game::ActorSpec Npc(const char* name, float sneak, bool noStealthMeterEffect = false)
    {
        game::ActorSpec spec;
        spec.name = name;
        spec.sneak = sneak;
        spec.noStealthMeterEffect = noStealthMeterEffect;
        return spec;
    }

    enum class Target
    {
        player,
        otherActor,
        null,
    };

    // Cases are written by position and stop once the remaining defaults fit, so a new field
    // belongs at the end. Empty lines mean that the call is forwarded without being handled:
    // nothing is logged and the flag stays as it was.
    struct DetectionCase
    {
        const char*              what;
        game::ActorSpec          source;
        float                    playerSneak = 15.0f;
        bool                     hiddenBefore = false;
        bool                     hiddenAfter = false;
        std::vector<std::string> lines;  // per call
        Target                   target = Target::player;
        bool                     relative = true;
        bool                     nullSource = false;
        bool                     nullValue = false;  // the detection value's address is null
    };

    // Lines 1 and 2 of a handled call with the detection value -42, and line 3 when it hides.
    std::vector<std::string> Handled(const std::string& source, const std::string& player,
        const std::string& sourceSkill, const std::string& playerSkill, bool hides)
    {
        // The -42 is fixed text and has to agree with the value the tests pass. The skills are
        // given as printed, so 15.0 appears as "15".
        std::vector<std::string> lines{ "info|Calculated detection: source " + source + " target " + player + " val -42",
            "info|Source skill: " + sourceSkill + " Target skill: " + playerSkill };
        if (hides) {
            lines.push_back("info|Hiding actor: " + source + " on stealth meter");
        }
        return lines;
    }

    // A call is handled when the setting is on, the target is the player and the source has an NPC
    // base record. The source is then marked if its sneak is higher than the player's, and
    // otherwise unmarked unless it has no stealth meter effect. The call goes on to the game in
    // every case.
    TEST_P(CallSiteHooksPerRuntime, DetectionHookMarksHigherSneakAndForwardsEveryCall)
    {
        Start(GetParam());
        const std::string player = "Player";  // the player's base record
        // The four variants fall into two groups. Without a name the call is still handled and an
        // empty name is logged; without a base object, or with one that is not an NPC record, the
        // hook leaves the actor alone.
        game::ActorSpec   nameless = Npc(nullptr, 50.5f);
        game::ActorSpec   nameNotInTable = Npc("Lydia", 50.5f);
        nameNotInTable.nameComponent = false;
        game::ActorSpec noBase = Npc("Lydia", 50.5f);
        noBase.hasBase = false;
        game::ActorSpec doorBase = Npc("Lydia", 50.5f);
        doorBase.baseIsNpc = false;

        // Only a strictly higher sneak hides: 50.5 against 15 does, 15 against 15 does not. A
        // comparison with NaN is false, so NaN on either side counts as not higher and clears the
        // mark. With no stealth meter effect the clearing is skipped, yet a higher value still
        // hides.
        const DetectionCase cases[] = {
            { "target is another actor", Npc("Lydia", 50.5f), 15.0f, false, false, {}, Target::otherActor },
            { "target is null", Npc("Lydia", 50.5f), 15.0f, true, true, {}, Target::null },
            { "setting off, would hide", Npc("Lydia", 50.5f), 15.0f, false, false, {}, Target::player, false },
            { "setting off, would clear", Npc("Lydia", 15.0f), 15.0f, true, true, {}, Target::player, false },
            { "higher hides", Npc("Lydia", 50.5f), 15.0f, false, true, Handled("Lydia", player, "50.5", "15", true) },
            { "higher keeps hidden", Npc("Lydia", 50.5f), 15.0f, true, true,
                Handled("Lydia", player, "50.5", "15", true) },
            { "equal clears", Npc("Lydia", 15.0f), 15.0f, true, false, Handled("Lydia", player, "15", "15", false) },
            { "equal and not hidden stays so", Npc("Lydia", 15.0f), 15.0f, false, false,
                Handled("Lydia", player, "15", "15", false) },
            { "lower clears", Npc("Lydia", 5.0f), 15.25f, true, false, Handled("Lydia", player, "5", "15.25", false) },
            { "NaN source value clears", Npc("Lydia", kNaN), 15.0f, true, false,
                Handled("Lydia", player, "nan", "15", false) },
            { "NaN player value clears", Npc("Lydia", 50.5f), kNaN, true, false,
                Handled("Lydia", player, "50.5", "nan", false) },
            { "no stealth meter effect, equal, keeps hidden", Npc("Lydia", 15.0f, true), 15.0f, true, true,
                Handled("Lydia", player, "15", "15", false) },
            { "no stealth meter effect, lower, stays clear", Npc("Lydia", 5.0f, true), 15.0f, false, false,
                Handled("Lydia", player, "5", "15", false) },
            { "no stealth meter effect, higher, hides", Npc("Lydia", 50.5f, true), 15.0f, false, true,
                Handled("Lydia", player, "50.5", "15", true) },
            { "source without base object", noBase, 15.0f, true, true, {} },
            { "source base not an NPC record", doorBase, 15.0f, true, true, {} },
            { "source is null", {}, 15.0f, false, false, {}, Target::player, true, true },
            // The detection value is read only for a handled call's first line.
            { "source is null, no detection value", {}, 15.0f, false, false, {}, Target::player, true, true, true },
            { "target is another actor, no detection value", Npc("Lydia", 50.5f), 15.0f, true, true, {},
                Target::otherActor, true, false, true },
            { "base name is null", nameless, 15.0f, false, true, Handled("", player, "50.5", "15", true) },
            { "base name component gives no name", nameNotInTable, 15.0f, false, true,
                Handled("", player, "50.5", "15", true) },
        };

        // Raised before each call, so no two calls expect the same result and a value left from
        // the previous call cannot pass.
        std::uintptr_t result = 0x5EED0000;
        for (const DetectionCase& c : cases) {
            SCOPED_TRACE(c.what);
            // The hook was installed once, in Start. Reloading the settings here shows that the
            // relative switch is looked up at each call and not fixed at installation.
            Configure({ .relative = c.relative });
            game_->SetPlayerSneak(c.playerSneak);
            void* source = c.nullSource ? nullptr : game_->CreateActor(c.source);
            // The other actor's sneak of 1 is below Lydia's 50.5, so a hook that compared with the
            // wrong target would mark the source and fail the case.
            void* target = c.target == Target::player       ? game_->Player()
                           : c.target == Target::otherActor ? game_->CreateActor(Npc("Ulfric", 1.0f))
                                                            : nullptr;
            if (source) {
                *game_->ActorFlags(source) = kOtherFlags | (c.hiddenBefore ? kHidden : 0);
            }
            // Kept for the check after the calls: whatever happens to the source, the player's own
            // flag word must not change.
            const std::uint32_t playerFlags = *game_->ActorFlags(game_->Player());

            // A second call sees the state the first one left, and behaves alike.
            for (int call = 0; call < 2; ++call) {
                std::int32_t                   value = -42;
                std::int32_t* const            valueAddress = c.nullValue ? nullptr : &value;
                // All seven differ, and two need more than 32 bits: 0x900000009 cut to 32 bits
                // would arrive as 9. This catches stack arguments that are narrowed, dropped or
                // shifted by one.
                const std::uintptr_t           rest[7] = { 4, 5, 6, 0xFFFFFFFFFFFFFFF7, 8, 0x900000009, 10 };
                const std::uint32_t            before = game_->LastDetection().count;
                game_->SetDetectionResult(++result);
                EXPECT_EQ(game_->detectionRoutine(source, target, valueAddress, rest[0], rest[1], rest[2], rest[3],
                              rest[4], rest[5], rest[6]),
                    result);
                const game::DetectionCall& seen = game_->LastDetection();
                EXPECT_EQ(seen.count, before + 1);
                EXPECT_EQ(seen.arguments[0], reinterpret_cast<std::uintptr_t>(source));
                EXPECT_EQ(seen.arguments[1], reinterpret_cast<std::uintptr_t>(target));
                // Compares the address and not the number, because the game writes its result
                // through this pointer and must receive the caller's own, null included.
                EXPECT_EQ(seen.arguments[2], reinterpret_cast<std::uintptr_t>(valueAddress));
                for (int i = 0; i < 7; ++i) {
                    EXPECT_EQ(seen.arguments[3 + i], rest[i]) << "argument " << 4 + i;
                }
                // The expected lines are the same for both calls, so the hiding line is written
                // again even when the mark is already set.
                EXPECT_EQ(NewLines(), c.lines) << "call " << call;
            }
            if (source) {
                // The whole word is compared: bit 26 as the case demands, and the bits of
                // kOtherFlags exactly as they were set above.
                EXPECT_EQ(*game_->ActorFlags(source), kOtherFlags | (c.hiddenAfter ? kHidden : 0));
            }
            EXPECT_EQ(*game_->ActorFlags(game_->Player()), playerFlags);
        }
    }

    // Game threads change other bits of a character's flag word, each its own
    // bit with atomic operations, while detection checks against the player
    // set and clear that character's HiddenFromStealthMeter bit. A change of
    // bit 26 that writes back a stale word undoes another thread's change,
    // which that thread sees in the word its next operation returns.
    TEST_F(CallSiteHooks, DetectionFlagChangesKeepOtherThreadsBits)
    {
        Start("se");
        void*          source = game_->CreateActor(Npc("Lydia", 50.0f));
        std::uint32_t* word = game_->ActorFlags(source);
        // No thread owns bit 31, so it must come through the whole run.
        constexpr std::uint32_t kUntouched = 0x80000000;
        *word = kUntouched;

        constexpr int            kThreads = 4;  // thread t owns bit t
        constexpr int            kChecks = 10000;
        std::atomic<bool>        done{ false };
        std::atomic<int>         started{ 0 };
        std::atomic<int>         lost{ 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The bit is captured by value, because t goes on changing while the threads start.
            // Everything else is shared by reference and has to outlive the threads, which the
            // joins below ensure.
            threads.emplace_back([&, bit = std::uint32_t{ 1 } << t] {
                std::atomic_ref<std::uint32_t> flags{ *word };
                ++started;
                while (!done.load(std::memory_order_relaxed)) {
                    // fetch_or returns the word as it was before. This thread cleared its bit in
                    // the previous round, and the word starts with bits 0 to 3 clear, so finding
                    // the bit set means that someone wrote back an older word.
                    if ((flags.fetch_or(bit) & bit) != 0) {
                        ++lost;  // a clear undone
                    }
                    // The mirror of the test above: the bit was set a moment ago, so its absence
                    // in the returned word means the set was overwritten. A round leaves the bit
                    // clear, as the next one expects.
                    if ((flags.fetch_and(~bit) & bit) == 0) {
                        ++lost;  // a set undone
                    }
                }
            });
        }

        // Waits until each thread is running, since checks made before that would meet no
        // competing writes and prove nothing.
        while (started.load() < kThreads) {
            std::this_thread::yield();
        }
        int wrongMark = 0;
        for (int check = 0; check < kChecks; ++check) {
            // The source has sneak 50. On even checks the player has 5 and the mark must be set,
            // on odd checks 100 and it must be cleared, so the hook changes bit 26 at every check.
            const bool hides = check % 2 == 0;
            game_->SetPlayerSneak(hides ? 5.0f : 100.0f);
            std::int32_t value = 0;
            game_->detectionRoutine(source, game_->Player(), &value, 4, 5, 6, 7, 8, 9, 10);
            // The other threads are still writing to the word, so it is read atomically here; the
            // plain accesses come only before they start and after they are joined.
            const bool hidden = (std::atomic_ref<std::uint32_t>{ *word }.load() & kHidden) != 0;
            wrongMark += hidden != hides;
        }
        // Ends the loops. A thread finishes its current round first, so it leaves with its own bit
        // cleared.
        done = true;
        for (std::thread& thread : threads) {
            thread.join();
        }

        EXPECT_EQ(lost.load(), 0);
        EXPECT_EQ(wrongMark, 0);
        // The last check is number 9999, an odd one. With bits 0 to 3 cleared by their threads as
        // well, only bit 31 is left.
        EXPECT_EQ(*word, kUntouched);  // the last check cleared bit 26
    }

    struct ChanceCase
    {
        // The two skills are arguments of the call and separate from the sneak in the specs, which
        // stays at 15 in these cases; the chances follow from the arguments.
        const char*     what;
        float           thiefSkill;
        float           targetSkill;
        float           weightStolen;
        game::ActorSpec thief;
        game::ActorSpec target;
        std::int32_t    chance;
    };

    // Stands for the thief in a target's spec, until the thief exists.
    const char kTheThief = 0;

    // The formula starts at 50, adds the truncated skill difference, subtracts the weight and
    // drops the sign. The situation of target and thief is added next, the high-level difference
    // last, and the result is held between 0 and 100. The game's own chance function is not
    // called.
    TEST_P(CallSiteHooksPerRuntime, PickpocketHookComputesTheAlternativeChance)
    {
        Start(GetParam(), { .alternate = true });
        // Passes a fresh copy of the same NPC to the change, so the variants below differ from one
        // another only in what each lambda sets.
        const auto with = [](auto change) {
            game::ActorSpec spec = Npc("Lydia", 15.0f);
            change(spec);
            return spec;
        };
        const game::ActorSpec plain = Npc("Brynjolf", 15.0f);
        const game::ActorSpec running = with([](game::ActorSpec& s) { s.running = true; });
        const auto            high = [&](float value) {
            return with([value](game::ActorSpec& s) {
                s.highLevel = true;
                s.highDataFloat = value;
            });
        };
        // The target meets four conditions at once. Together with a running thief that makes five:
        // 50 + 10 + 10 + 10 - 5 - 5 = 70.
        const game::ActorSpec everything = with([](game::ActorSpec& s) {
            s.furnitureHandle = 7;
            s.inScene = true;
            s.sees = &kTheThief;
            s.running = true;
        });
        // Shows the order of the terms. 50 - 48 = 2, plus 10 for sight is 12, then 0 - 2.5 gives
        // 9.5 and so 9. Applying the high-level difference before the sight bonus would not give
        // that result.
        const game::ActorSpec highSeeing = with([](game::ActorSpec& s) {
            s.highLevel = true;
            s.highDataFloat = 2.5f;
            s.sees = &kTheThief;
        });
        // The furniture handle is set although there is no process to hold it. The expected 50,
        // and not 60, shows that the missing process is checked before its data is used.
        const game::ActorSpec noProcess = with([](game::ActorSpec& s) {
            s.hasProcess = false;
            s.highLevel = true;
            s.highDataFloat = -30.0f;
            s.furnitureHandle = 7;
        });
        // The furniture test depends on the middle-high data: without it the handle adds nothing
        // and the chance stays at 50.
        const game::ActorSpec noMiddleHigh = with([](game::ActorSpec& s) {
            s.hasMiddleHighData = false;
            s.furnitureHandle = 7;
        });
        const game::ActorSpec highWithoutData = with([](game::ActorSpec& s) {
            s.highLevel = true;
            s.hasHighData = false;
        });

        // In the first row 40 - 25.5 = 14.5 is cut to 14, and 50 + 14 - 3 = 61. In the second
        // -10.7 is cut to -10, giving 40, where adding before cutting would give 39. A weight of
        // 70 gives -20, which becomes 20. Being in furniture, being in a scene and seeing the
        // thief add 10 each; running takes 5 per actor.
        const ChanceCase cases[] = {
            { "skill difference and weight", 40.0f, 25.5f, 3.0f, plain, plain, 61 },
            { "difference truncated before it is added", 20.0f, 30.7f, 0.0f, plain, plain, 40 },
            { "a weight above the chance", 15.0f, 15.0f, 70.0f, plain, plain, 20 },
            { "a weight below one", 15.0f, 15.0f, 0.5f, plain, plain, 49 },
            { "a negative chance turns positive", 0.0f, 100.0f, 0.0f, plain, plain, 50 },
            { "clamped to 100 from below zero", 0.0f, 200.0f, 0.0f, plain, plain, 100 },
            { "clamped to 100", 100.0f, 0.0f, 0.0f, plain, plain, 100 },
            { "both running, clamped to 0", 15.0f, 15.0f, 48.0f, running, running, 0 },
            { "target in furniture", 15.0f, 15.0f, 0.0f, plain, with([](auto& s) { s.furnitureHandle = 7; }), 60 },
            { "target in a scene", 15.0f, 15.0f, 0.0f, plain, with([](auto& s) { s.inScene = true; }), 60 },
            { "target sees the thief", 15.0f, 15.0f, 0.0f, plain, with([](auto& s) { s.sees = &kTheThief; }), 60 },
            { "target running", 15.0f, 15.0f, 0.0f, plain, running, 45 },
            { "thief running", 15.0f, 15.0f, 0.0f, running, plain, 45 },
            { "all five tests", 15.0f, 15.0f, 0.0f, running, everything, 70 },
            { "both at high level", 15.0f, 15.0f, 13.0f, high(1.0f), high(2.5f), 35 },
            { "high level after the other terms", 15.0f, 15.0f, 48.0f, high(0.0f), highSeeing, 9 },
            { "high level, clamped to 100", 15.0f, 15.0f, 0.0f, high(60.7f), high(0.0f), 100 },
            { "only the thief at high level", 15.0f, 15.0f, 0.0f, high(30.0f), plain, 50 },
            { "only the target at high level", 15.0f, 15.0f, 0.0f, plain, high(-30.0f), 50 },
            { "thief without an AI process", 15.0f, 15.0f, 0.0f, noProcess, high(-30.0f), 50 },
            { "target without an AI process", 15.0f, 15.0f, 0.0f, high(30.0f), noProcess, 50 },
            { "target without middle-high data", 15.0f, 15.0f, 0.0f, plain, noMiddleHigh, 50 },
            { "thief at high level without high data", 15.0f, 15.0f, 0.0f, highWithoutData, high(-30.0f), 50 },
            { "NaN weight", 15.0f, 15.0f, kNaN, plain, plain, 0 },
            { "infinite weight", 15.0f, 15.0f, kInfinity, plain, plain, 0 },
            { "NaN thief skill", kNaN, 15.0f, 0.0f, plain, plain, 0 },
            { "infinite thief skill", kInfinity, 15.0f, 0.0f, plain, plain, 0 },
            { "infinite target skill", 15.0f, kInfinity, 0.0f, plain, plain, 0 },
            { "skill difference beyond 32 bits", 3.0e9f, 0.0f, 0.0f, plain, plain, 0 },
            { "NaN high data of the thief", 15.0f, 15.0f, 0.0f, high(kNaN), high(0.0f), 0 },
            { "NaN high data of the target", 15.0f, 15.0f, 0.0f, high(0.0f), high(kNaN), 0 },
            // Below the 32-bit range the terms are held at its lowest value.
            { "NaN weight and both running", 15.0f, 15.0f, kNaN, running, running, 0 },
        };

        void* item = game_->CreateItem("Gold Ring");
        for (const ChanceCase& c : cases) {
            SCOPED_TRACE(c.what);
            void*               thief = game_->CreateActor(c.thief);
            // The case is const and its thief exists only from the line above on, so the target's
            // spec is copied and the placeholder address replaced by the real actor.
            game::ActorSpec     targetSpec = c.target;
            if (targetSpec.sees == &kTheThief) {
                targetSpec.sees = thief;
            }
            void*               target = game_->CreateActor(targetSpec);
            const std::uint32_t gameCalls = game_->LastPickpocket().count;
            const std::uint32_t sightChecks = game_->SightChecks();
            const std::uint32_t runningChecks = game_->RunningChecks();
            // The value of 250 and the pass-through 0x77 are the same in all rows, so the
            // differences in chance come from skills, weight and the two actors alone.
            EXPECT_EQ(game_->pickpocketRoutine(c.thiefSkill, c.targetSkill, 250, c.weightStolen, thief, target, 0x77,
                          item),
                c.chance);
            EXPECT_EQ(game_->LastPickpocket().count, gameCalls);
            // The sight check runs once and the running check twice for each chance, even when a
            // NaN input has already settled the result at 0. A shortcut added to the formula would
            // change these counts.
            EXPECT_EQ(game_->SightChecks(), sightChecks + 1);
            EXPECT_EQ(game_->RunningChecks(), runningChecks + 2);
            EXPECT_EQ(NewLines(), std::vector<std::string>{});
        }
    }

    // The three with flags choose between a created object and null. The two expected lines leave
    // out the "info|" prefix, which the test adds.
    struct FallbackCase
    {
        const char*     what;
        bool            alternate;
        game::ActorSpec thief;
        game::ActorSpec target;
        bool            withThief = true;
        bool            withTarget = true;
        bool            withForm = true;
        std::string     characterLine;
        std::string     targetLine;
    };

    // The game's own chance function was called once more, with these arguments.
    void ExpectGameSaw(const game::PickpocketCall& seen, std::uint32_t count, float thiefSkill, float targetSkill,
        std::uint32_t valueStolen, float weightStolen, void* thief, void* target, std::uintptr_t passThrough,
        void* form)
    {
        // The count is the absolute number expected, so callers pass their earlier reading plus
        // one. Floats are compared exactly on purpose: the arguments are only handed on and no
        // arithmetic may touch them.
        EXPECT_EQ(seen.count, count);
        EXPECT_EQ(seen.thiefSkill, thiefSkill);
        EXPECT_EQ(seen.targetSkill, targetSkill);
        EXPECT_EQ(seen.valueStolen, valueStolen);
        EXPECT_EQ(seen.weightStolen, weightStolen);
        EXPECT_EQ(seen.thief, thief);
        EXPECT_EQ(seen.target, target);
        EXPECT_EQ(seen.passThrough, passThrough);
        EXPECT_EQ(seen.form, form);
    }

    // The hook falls back to the game's function in two situations: when the alternate setting is
    // off, and when it is on but thief or target is null, which the formula cannot work with.
    TEST_F(CallSiteHooks, PickpocketFallbackLogsAndReturnsTheGamesChance)
    {
        Start("se");
        game::ActorSpec noBase = Npc("Brynjolf", 15.0f);
        noBase.hasBase = false;
        game::ActorSpec doorBase = Npc("Lydia", 15.0f);
        doorBase.baseIsNpc = false;
        const game::ActorSpec brynjolf = Npc("Brynjolf", 40.0f);
        const game::ActorSpec lydia = Npc("Lydia", 25.0f);

        // Whatever cannot be named is logged as empty text: a null actor, one without a base
        // object, one whose base is not an NPC record, or a null form. With nothing given the
        // second line therefore reads "target  form ", with two spaces in the middle.
        const FallbackCase cases[] = {
            { "setting off", false, brynjolf, lydia, true, true, true, "Character name Brynjolf",
                "target Lydia form Gold Ring" },
            { "setting off, nothing given", false, brynjolf, lydia, false, false, false, "Character name ",
                "target  form " },
            { "setting off, thief without base object", false, noBase, lydia, true, true, true, "Character name ",
                "target Lydia form Gold Ring" },
            { "setting off, target base not an NPC record", false, brynjolf, doorBase, true, true, true,
                "Character name Brynjolf", "target  form Gold Ring" },
            { "thief null", true, brynjolf, lydia, false, true, true, "Character name ",
                "target Lydia form Gold Ring" },
            { "target null", true, brynjolf, lydia, true, false, true, "Character name Brynjolf",
                "target  form Gold Ring" },
        };

        // Lowered before each call, so the cases expect -8, -9 and so on. The negative values show
        // that the game's answer is returned as it is, without the 0 to 100 limits of the formula.
        std::int32_t result = -7;
        for (const FallbackCase& c : cases) {
            SCOPED_TRACE(c.what);
            Configure({ .alternate = c.alternate });
            void*                thief = c.withThief ? game_->CreateActor(c.thief) : nullptr;
            void*                target = c.withTarget ? game_->CreateActor(c.target) : nullptr;
            void*                form = c.withForm ? game_->CreateItem("Gold Ring") : nullptr;
            const std::uintptr_t passThrough = 0xFEEDFACECAFEBEEF;
            const std::uint32_t  gameCalls = game_->LastPickpocket().count;
            const std::uint32_t  sightChecks = game_->SightChecks();
            game_->SetPickpocketResult(--result);

            // 3000000000 is above the largest signed 32-bit number, 2147483647, so both the
            // forwarded argument and the logged text show that the value is treated as unsigned.
            EXPECT_EQ(game_->pickpocketRoutine(40.0f, 25.5f, 3000000000u, 2.25f, thief, target, passThrough, form),
                result);
            ExpectGameSaw(game_->LastPickpocket(), gameCalls + 1, 40.0f, 25.5f, 3000000000u, 2.25f, thief, target, passThrough, form);
            // An unchanged count shows that the formula did not start before the hook fell back.
            EXPECT_EQ(game_->SightChecks(), sightChecks);
            EXPECT_EQ(NewLines(),
                (std::vector<std::string>{
                    "info|Pickpocket detected. thiefSkill 40 targetSkill 25.5 valueStolen 3000000000 weightStolen 2.25",
                    "info|" + c.characterLine, "info|" + c.targetLine }));
        }
    }

    // The pickpocket and display sites lead to the same hook function, which has one stored
    // target. A fallback from the display routine therefore ends in the callee taken from the
    // pickpocket site.
    TEST_F(CallSiteHooks, DisplayHookFallsBackToThePickpocketSitesCallee)
    {
        Start("se", { .alternate = false });
        void* thief = game_->CreateActor(Npc("Brynjolf", 40.0f));
        void* target = game_->CreateActor(Npc("Lydia", 25.0f));
        void* form = game_->CreateItem("Gold Ring");

        game_->SetPickpocketResult(33);
        const std::uint32_t gameCalls = game_->LastPickpocket().count;
        // The 33 has to reach two places: the caller, and the display routine's own record of the
        // chance it worked with.
        EXPECT_EQ(game_->displayRoutine(40.0f, 25.5f, 12, 3.0f, thief, target, 0x77, form), 33);
        ExpectGameSaw(game_->LastPickpocket(), gameCalls + 1, 40.0f, 25.5f, 12u, 3.0f, thief, target, 0x77u, form);
        EXPECT_EQ(game_->LastDisplay().chance, 33);
        EXPECT_EQ(NewLines(),
            (std::vector<std::string>{
                "info|Pickpocket detected. thiefSkill 40 targetSkill 25.5 valueStolen 12 weightStolen 3",
                "info|Character name Brynjolf", "info|target Lydia form Gold Ring" }));

        Configure({ .alternate = true });
        // Same actors and arguments with the formula switched on: 40 - 25.5 is cut to 14, and 50 +
        // 14 - 3 = 61. The game's function is not called again, so its count stays where the first
        // call left it.
        EXPECT_EQ(game_->displayRoutine(40.0f, 25.5f, 12, 3.0f, thief, target, 0x77, form), 61);
        EXPECT_EQ(game_->LastPickpocket().count, gameCalls + 1);
        EXPECT_EQ(game_->LastDisplay().chance, 61);
        EXPECT_EQ(NewLines(), std::vector<std::string>{});
    }

    // The Gfx hook is installed or not by the setting at load.
    class CallSiteGfxHook : public CallSiteHooks, public ::testing::WithParamInterface<bool>
    {};

    INSTANTIATE_TEST_SUITE_P(Setting, CallSiteGfxHook, ::testing::Bool(),
        [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Hidden" : "Shown"; });

    // Runs once for each value of the setting, which must be loaded before InstallAll: it decides
    // whether the fourth site is patched at all.
    TEST_P(CallSiteGfxHook, LoadLogsEachReservationAndTheSettingDecidesTheGfxPatch)
    {
        const bool hide = GetParam();
        StartGame("se");
        Configure({ .hide = hide, .alternate = true });
        const std::uintptr_t gfxSite = SiteOf(kGfxSite);
        // Read before the installers run, as a patch rewrites the call and its first destination
        // could no longer be read from the site.
        const std::uintptr_t gameInterface = CalleeOf(gfxSite);
        InstallAll();

        // The reservation is logged once empty and once with its 14-byte stub. A 14-byte block is
        // then full, while a 16-byte block stands at 14 / 16 = 87.5 percent.
        const std::string        empty14 = "debug|Default Trampoline => 0B / 14B (00.00%)";
        const std::string        full14 = "debug|Default Trampoline => 14B / 14B (100.00%)";
        const std::string        empty16 = "debug|Default Trampoline => 0B / 16B (00.00%)";
        const std::string        used16 = "debug|Default Trampoline => 14B / 16B (87.50%)";
        // The third pair of 16-byte lines belongs to the display hook, which writes no info line
        // of its own. The log has 8 lines when the chance is shown and 11 when it is hidden.
        std::vector<std::string> load{ empty14, full14, "info|Installed detection hook.", empty16, used16,
            "info|Installed pickpocket hook.", empty16, used16 };
        if (hide) {
            load.insert(load.end(), { empty16, used16, "info|Installed pickpocket Gfx hook" });
        }
        EXPECT_EQ(NewLines(), load);

        // The stored target doubles as a sign of installation: it stays 0 when the site is left
        // alone.
        EXPECT_EQ(replacedSetPickpocketUI.address(), hide ? gameInterface : 0u);
        if (hide) {
            EXPECT_EQ(StubDestination(CalleeOf(gfxSite)), AddressOf(&setPickpocketUI));
        } else {
            EXPECT_EQ(CalleeOf(gfxSite), gameInterface);
        }

        void* thief = game_->CreateActor(Npc("Brynjolf", 40.0f));
        void* target = game_->CreateActor(Npc("Lydia", 25.0f));
        void* form = game_->CreateItem("Gold Ring");
        const std::uint32_t interfaceCalls = game_->LastInterface().count;
        // Two runs show that the hiding line is written per call and that the game's interface
        // count rises by one each time, or not at all when the hook stands in its place.
        for (int run = 1; run <= 2; ++run) {
            EXPECT_EQ(game_->displayRoutine(40.0f, 25.5f, 12, 3.0f, thief, target, 0x77, form), 61);
            EXPECT_EQ(game_->LastDisplay().chance, 61);
            if (hide) {
                EXPECT_EQ(NewLines(), std::vector<std::string>{ "info|Pickpocket Chance Hidden" });
                EXPECT_EQ(game_->LastInterface().count, interfaceCalls);
                // The game's interface function was not reached, so the true that the display
                // routine recorded is the hook's own answer.
                EXPECT_TRUE(game_->LastDisplay().shown);
            } else {
                EXPECT_EQ(NewLines(), std::vector<std::string>{});
                const game::InterfaceCall& seen = game_->LastInterface();
                EXPECT_EQ(seen.count, interfaceCalls + static_cast<std::uint32_t>(run));
                EXPECT_EQ(seen.arguments[0], reinterpret_cast<std::uintptr_t>(thief));
                EXPECT_EQ(seen.arguments[1], reinterpret_cast<std::uintptr_t>(target));
                // The chance handed to the interface is the formula's 61, so the display hook's
                // result travels on through the rest of the routine.
                EXPECT_EQ(seen.arguments[2], 61u);
                EXPECT_TRUE(seen.flag);
                EXPECT_TRUE(game_->LastDisplay().shown);  // the game's own answer
            }
        }

        // The display site keeps its own hook and fallback either way.
        Configure({ .hide = hide, .alternate = false });
        game_->SetPickpocketResult(33);
        EXPECT_EQ(game_->displayRoutine(40.0f, 25.5f, 12, 3.0f, thief, target, 0x77, form), 33);
        std::vector<std::string> fallback{
            "info|Pickpocket detected. thiefSkill 40 targetSkill 25.5 valueStolen 12 weightStolen 3",
            "info|Character name Brynjolf", "info|target Lydia form Gold Ring" };
        if (hide) {
            // The hiding line comes last, because the display routine works out the chance before
            // it reaches the Gfx site.
            fallback.push_back("info|Pickpocket Chance Hidden");
        }
        EXPECT_EQ(NewLines(), fallback);
    }

    TEST_P(CallSiteHooksPerRuntime, EachSiteLeadsThroughAStubInABlockOfItsOwn)
    {
        StartGame(GetParam());
        // Hiding must be on, or the Gfx installer would leave its site alone and the fourth row
        // would have no stub to check.
        Configure({ .hide = true });
        const Site           sites[] = { kDetectionSite, kPickpocketSite, kDisplaySite, kGfxSite };
        // The three arrays run in parallel: entry i is the site, its installer and the hook
        // expected there. Entries 1 and 2 name the same hook function, reached from two sites.
        void (*const installers[])() = { &InstallDetectionHook, &InstallPickpocketHook, &InstallPickpocketDisplayHook,
            &InstallPickpocketGfxHook };
        const std::uintptr_t hooks[] = { AddressOf(&calculateDetection), AddressOf(&calculatePickpocketChance),
            AddressOf(&calculatePickpocketChance), AddressOf(&setPickpocketUI) };
        std::uintptr_t       before[4];
        std::uintptr_t       blocks[4];
        // All four callees are read before the first installer runs, so that none of the values is
        // already a stub.
        for (int i = 0; i < 4; ++i) {
            before[i] = CalleeOf(SiteOf(sites[i]));
            // The game's functions lie below its routines: negative displacements.
            EXPECT_LT(before[i], SiteOf(sites[i]));
        }
        for (int i = 0; i < 4; ++i) {
            installers[i]();
            // Noted straight after each installer, because the next one gives the default
            // trampoline another block and this address would no longer be available from it.
            blocks[i] = reinterpret_cast<std::uintptr_t>(kit::DefaultTrampoline().block());
        }
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const std::uintptr_t stub = CalleeOf(SiteOf(sites[i]));
            // The stub sits at the very start of its block, so each installer has placed it as the
            // first thing there.
            EXPECT_EQ(stub, blocks[i]);
            EXPECT_EQ(StubDestination(stub), hooks[i]);
            for (int j = 0; j < i; ++j) {
                EXPECT_NE(blocks[i], blocks[j]);
            }
        }
        EXPECT_EQ(replacedCalculateDetection.address(), before[0]);
        // The callee of the pickpocket site, before[1], and still so after the display installer
        // has run: that installer must not replace the stored target, or both sites would fall
        // back to the wrong function.
        EXPECT_EQ(replacedCalculatePickpocketChance.address(), before[1]);
        EXPECT_EQ(replacedSetPickpocketUI.address(), before[3]);

        // The first block still serves the detection site.
        game_->SetPlayerSneak(15.0f);
        void*        source = game_->CreateActor(Npc("Lydia", 50.5f));
        std::int32_t value = -42;
        NewLines();
        game_->SetDetectionResult(0xABC);
        EXPECT_EQ(game_->detectionRoutine(source, game_->Player(), &value, 0, 0, 0, 0, 0, 0, 0), 0xABCu);
        // Two lines for a handled call and a third because 50.5 is higher than 15, so the count
        // alone shows that the hook took its full path.
        EXPECT_EQ(NewLines().size(), 3u);
        EXPECT_EQ(*game_->ActorFlags(source) & kHidden, kHidden);
    }

    // Another plugin's hook at the detection site, installed before ours.
    namespace other
    {
        kit::CallTarget<decltype(calculateDetection)> previous;
        const game::GameInterface*                    game = nullptr;
        int                                           runs = 0;
        bool                                          hiddenWhenRun = false;
        std::uint32_t                                 gameCallsWhenRun = 0;

        std::uintptr_t Hook(RE::Actor* source, RE::Actor* target, std::int32_t* value, std::uintptr_t a4,
            std::uintptr_t a5, std::uintptr_t a6, std::uintptr_t a7, std::uintptr_t a8, std::uintptr_t a9,
            std::uintptr_t a10)
        {
            ++runs;
            // Both observations are taken before the call is passed on. That is what makes them
            // evidence of order: our mark is already set, and the game's count has not risen yet.
            hiddenWhenRun = (*game->ActorFlags(source) & kHidden) != 0;
            gameCallsWhenRun = game->LastDetection().count;
            *value = 99;
            return previous.Invoke(source, target, value, a4, a5, a6, a7, a8, a9, a10);
        }
    }

    TEST_F(CallSiteHooks, HookChainsBehindAnotherPluginsPatchOfTheSameSite)
    {
        StartGame("se");
        Configure({});
        // Has to be set before the detection routine is called, since the other hook reads the
        // flags and the count through it.
        other::game = game_;
        const std::uintptr_t site = SiteOf(kDetectionSite);
        const std::uintptr_t gameFunction = CalleeOf(site);
        kit::ReserveTrampoline(14, true);
        // PatchCallSite returns the address the site led to before. It is stored at once, so the
        // other hook already has somewhere to forward to when ours is put in front of it.
        other::previous.Assign(kit::PatchCallSite(kit::DefaultTrampoline(), site, AddressOf(&other::Hook)).value());
        EXPECT_EQ(other::previous.address(), gameFunction);
        // The site now leads to the other hook's stub and not to the hook function itself, and
        // this is the address our installer must find and keep.
        const std::uintptr_t otherStub = CalleeOf(site);

        InstallAll();
        // The chain is complete: the site leads to our stub, our stored target is the other stub,
        // and the other hook's target is the game's function.
        EXPECT_EQ(replacedCalculateDetection.address(), otherStub);
        EXPECT_EQ(StubDestination(CalleeOf(site)), AddressOf(&calculateDetection));

        game_->SetPlayerSneak(15.0f);
        void* source = game_->CreateActor(Npc("Lydia", 50.5f));
        *game_->ActorFlags(source) = 0;
        const std::uint32_t gameCalls = game_->LastDetection().count;
        std::int32_t        value = -42;
        NewLines();
        game_->SetDetectionResult(0xABC);
        EXPECT_EQ(game_->detectionRoutine(source, game_->Player(), &value, 4, 5, 6, 7, 8, 9, 10), 0xABCu);
        EXPECT_EQ(other::runs, 1);
        EXPECT_TRUE(other::hiddenWhenRun);                // ours ran first
        EXPECT_EQ(other::gameCallsWhenRun, gameCalls);    // the game's after theirs
        EXPECT_EQ(game_->LastDetection().count, gameCalls + 1);
        EXPECT_EQ(game_->LastDetection().arguments[9], 10u);
        // The other hook's write reaches the caller's variable, so ours passes on the original
        // address and does not restore the value afterwards.
        EXPECT_EQ(value, 99);
        // The value printed is the one from before the forwarded call.
        EXPECT_EQ(NewLines(), Handled("Lydia", "Player", "50.5", "15", true));
    }

    class CallSiteHooksDeathTest : public CallSiteHooks
    {
    protected:
        // Starts the kit with a database of the game's version that holds the
        // folder name and the identifiers given, then loads the settings and
        // installs the call-site hooks.
        void LoadWithIdentifiers(std::initializer_list<std::uint64_t> ids)
        {
            StartGame("se", false);
            const game::FileVersion version{ game_->fileVersion[0], game_->fileVersion[1], game_->fileVersion[2],
                game_->fileVersion[3] };
            const std::uint64_t     folderName = reinterpret_cast<std::uintptr_t>(game_->FolderName()) - game_->ImageBase();
            // The folder name is put in for each test, so only the identifiers left out of ids can
            // be missing. 508778 is its identifier on the Special Edition, which is the variant
            // started above.
            std::vector<game::LibraryEntry> entries{ { 508778, folderName } };
            for (const std::uint64_t id : ids) {
                // Offset 0 gives the start of the routine itself; the sites' own offsets are added
                // by the code that looks the routine up.
                entries.push_back({ id, game_->SiteAddress(id, 0) - game_->ImageBase() });
            }
            if (!game::WriteLibrary(plugins_ / game::LibraryFileName(version), version, entries)) {
                // A code that no test expects. Without it, a database that could not be written
                // might lead to the expected exit with code 1 for the wrong reason.
                std::exit(3);
            }
            kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host_->Interface()));
            Configure({});
            InstallAll();
        }

        void LoadWithoutTheGamesRoutines() { LoadWithIdentifiers({}); }
    };

    TEST_F(CallSiteHooksDeathTest, MissingIdentifierEndsTheLoadAtTheDetectionHook)
    {
        // The whole load runs inside the child process, so the parent never starts its kit. If
        // loading survived, exit code 0 would fail the test. Identifier 41659 is the one reported
        // because the detection hook is installed first.
        EXPECT_EXIT(
            {
                LoadWithoutTheGamesRoutines();
                std::exit(0);
            },
            ::testing::ExitedWithCode(1),
            "Failed to find the id within the address library: 41659\nThis means this script extender plugin is "
            "incompatible with the address library for this version of the game, and thus does not support it.");
    }

    // A game function that the formula calls, missing from the database: the
    // load completes, and the first call of that function ends the process.
    struct MissingFunction
    {
        const char*   name;
        std::uint64_t missing;
        std::uint64_t present;  // the formula's other game function
    };

    void PrintTo(const MissingFunction& function, std::ostream* out) { *out << function.name; }

    class CallSiteHooksMissingFunctionDeathTest : public CallSiteHooksDeathTest,
                                                  public ::testing::WithParamInterface<MissingFunction>
    {};

    // The same two identifiers with their roles exchanged, so each function is missing once while
    // the other one can be found.
    INSTANTIATE_TEST_SUITE_P(Functions, CallSiteHooksMissingFunctionDeathTest,
        ::testing::Values(MissingFunction{ "SightCheck", 53029, 36252 }, MissingFunction{ "RunningCheck", 36252, 53029 }),
        [](const ::testing::TestParamInfo<MissingFunction>& param) { return std::string{ param.param.name }; });

    TEST_P(CallSiteHooksMissingFunctionDeathTest, EndsTheProcessAtItsFirstCallNotAtLoad)
    {
        // Three routine identifiers cover the four sites, since the display and Gfx sites share
        // 50201. With them the installers succeed, and only the function under test is missing.
        LoadWithIdentifiers({ 41659, 39568, 50201, GetParam().present });
        // Shows that loading came through to the end: the pickpocket site already leads to the
        // hook before the missing function is needed.
        EXPECT_EQ(StubDestination(CalleeOf(SiteOf(kPickpocketSite))), AddressOf(&calculatePickpocketChance));
        void* thief = game_->CreateActor(Npc("Brynjolf", 40.0f));
        void* target = game_->CreateActor(Npc("Lydia", 25.0f));

        // Thief and target both exist and the alternate setting is on, so the hook takes the
        // formula and not the fallback. The form may be null, because the process ends inside the
        // formula.
        EXPECT_EXIT(game_->pickpocketRoutine(40.0f, 25.5f, 12, 3.0f, thief, target, 0, nullptr),
            ::testing::ExitedWithCode(1),
            "Failed to find the id within the address library: " + std::to_string(GetParam().missing) +
                "\nThis means this script extender plugin is incompatible with the address library for this "
                "version of the game, and thus does not support it.");
    }

    // A call site of our own, whose callee lies below it; block and site in
    // this program's data.
    alignas(64) unsigned char patchArea[64];

    TEST(CallSitePatch, NegativeDisplacementsAndAStubSharedWithinABlock)
    {
        kit::Trampoline trampoline{ "Test Trampoline" };
        // The first 16 bytes are the block, with room for one 14-byte stub but not for two. The
        // second patch can succeed only by using the first one's stub again.
        trampoline.SetBlock(reinterpret_cast<std::byte*>(patchArea), 16, false);
        const auto first = reinterpret_cast<std::uintptr_t>(patchArea + 32);
        const auto second = reinterpret_cast<std::uintptr_t>(patchArea + 48);
        const std::int32_t firstDisplacement = -0x12345;
        // The lowest displacement there is. Read without its sign it would give a callee 2^32
        // bytes too high, which the comparison below would show.
        const std::int32_t secondDisplacement = std::numeric_limits<std::int32_t>::min();
        patchArea[32] = 0xE8;
        std::memcpy(patchArea + 33, &firstDisplacement, 4);
        patchArea[48] = 0xE8;
        std::memcpy(patchArea + 49, &secondDisplacement, 4);
        // Only compared as a number and never jumped to, so it need not be a real function. Its
        // eight bytes all differ, which would reveal a wrong byte order or a shortened copy.
        const std::uintptr_t hook = 0x1122334455667788;

        // The old callee counts from the end of the five-byte call, so it is the site plus 5 minus
        // 0x12345.
        EXPECT_EQ(kit::PatchCallSite(trampoline, first, hook), first + 5 - 0x12345);
        EXPECT_EQ(kit::PatchCallSite(trampoline, second, hook), second + 5 - 0x80000000);
        // One stub at the block's start; both sites lead back to it.
        EXPECT_EQ(trampoline.used(), 14u);
        EXPECT_EQ(StubDestination(reinterpret_cast<std::uintptr_t>(patchArea)), hook);
        // Only the displacement is rewritten. For the first site it becomes 0 - (32 + 5) = -37 and
        // for the second 0 - (48 + 5) = -53, both leading to the start of the block.
        EXPECT_EQ(patchArea[32], 0xE8);
        EXPECT_EQ(CalleeOf(first), reinterpret_cast<std::uintptr_t>(patchArea));
        EXPECT_EQ(CalleeOf(second), reinterpret_cast<std::uintptr_t>(patchArea));
    }
}
