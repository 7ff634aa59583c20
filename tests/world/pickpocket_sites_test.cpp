// The two sites that lead to the pickpocket chance hook: the pickpocket
// routine's and the display routine's, each calling a game function of its
// own. The display site's fallback goes where the pickpocket site's call went.

#include "hooks/hooks.h"
#include "hooks/pickpocket.h"
#include "settings/settings.h"

#include "game/client.h"
#include "host/host.h"
#include "kit/hook/call_target.h"
#include "kit/hook/trampoline.h"
#include "kit/host/init.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    // Adds the signed displacement to the address after the 5-byte call: a site at 0x4000 with
    // 0x100 leads to 0x4105. After a patch this gives the stub, not the hook behind it.
    std::uintptr_t CalleeOf(std::uintptr_t site)
    {
        std::int32_t displacement;
        std::memcpy(&displacement, reinterpret_cast<const void*>(site + 1), sizeof displacement);
        return site + 5 + static_cast<std::uintptr_t>(std::intptr_t{ displacement });
    }

    // A game folder with the kit started on it and the settings loaded.
    class PickpocketSites : public ::testing::Test
    {
    protected:
        void Start(const std::string& variant, bool alternate)
        {
            // Init needs the folder, the loaded game and the database, so they come first; the
            // settings file is written after it and read last.
            game_ = qptest::StartGameFolder(root_.path(), variant);
            ASSERT_NE(game_, nullptr);
            kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host_.Interface()));
            Configure(alternate);
        }

        // Can be called again after the hooks are installed; a test uses this to change the
        // formula between calls without patching the sites anew.
        void Configure(bool alternate)
        {
            qptest::WriteFile(root_.path() / "Game" / "Data" / "SKSE" / "Plugins" / "Quietpaw.ini",
                std::string{ "[Gameplay]\nAlternatePickpocketScaling = " } + (alternate ? "true" : "false") + "\n");
            LoadSettings(Settings::GetSingleton());
        }

        static void InstallAll()
        {
            InstallDetectionHook();
            // Must come before the display hook, whose fallback uses the target stored here.
            InstallPickpocketHook();
            InstallPickpocketDisplayHook();
            InstallPickpocketGfxHook();
        }

        std::uintptr_t Site(game::SiteKind kind) const { return game_->RunningCallSite(kind).address; }

        qptest::TempDir            root_;
        host::Host                 host_;
        const game::GameInterface* game_ = nullptr;
    };

    // Another plugin's hook, patched at the pickpocket site before ours.
    namespace other
    {
        // Has the signature of the pickpocket hook, and has to be assigned before the site can
        // call Hook.
        kit::CallTarget<decltype(calculatePickpocketChance)> previous;
        int                                                  runs = 0;
        RE::Actor*                                           thief = nullptr;

        std::int32_t Hook(float thiefSkill, float targetSkill, std::uint32_t valueStolen, float weightStolen,
            RE::Actor* thiefArgument, RE::Actor* target, std::uintptr_t passThrough, RE::TESForm* form)
        {
            // Counts the call and notes the thief before forwarding, so a test can tell that a
            // call passed through here with that argument intact.
            ++runs;
            thief = thiefArgument;
            return previous.Invoke(thiefSkill, targetSkill, valueStolen, weightStolen, thiefArgument, target,
                passThrough, form);
        }
    }

    TEST_F(PickpocketSites, DisplayFallbackReachesAnotherPluginsHookAtThePickpocketSite)
    {
        qptest::CapturedLog log;
        Start("se", false);
        const std::uintptr_t pickpocketSite = Site(game::SiteKind::pickpocket);
        const std::uintptr_t gameChance = CalleeOf(pickpocketSite);
        const std::uintptr_t displayChance = CalleeOf(Site(game::SiteKind::displayChance));
        ASSERT_NE(gameChance, displayChance) << "each routine calls a chance function of its own";
        // Room for the other plugin's stub; the installers below reserve their own.
        kit::ReserveTrampoline(16, true);
        // PatchCallSite returns the callee it replaced, here the game's own chance function, and
        // the other hook forwards to it. value() throws if the site could not be written.
        other::previous.Assign(kit::PatchCallSite(kit::DefaultTrampoline(), pickpocketSite,
            reinterpret_cast<std::uintptr_t>(&other::Hook)).value());
        const std::uintptr_t otherStub = CalleeOf(pickpocketSite);

        InstallAll();
        // Our hook is second at the site, so what it replaces is the other plugin's stub and not
        // the game's function. The chain is then our hook, the stub, the other hook, the game.
        EXPECT_EQ(replacedCalculatePickpocketChance.address(), otherStub);
        // Compared with the hook itself, so CallLeadsTo has to follow the stub where CalleeOf
        // stops at it.
        EXPECT_EQ(game_->CallLeadsTo(Site(game::SiteKind::displayChance)),
            reinterpret_cast<std::uintptr_t>(&calculatePickpocketChance));

        game::ActorSpec thiefSpec;
        thiefSpec.name = "Brynjolf";
        void* thief = game_->CreateActor(thiefSpec);
        void* target = game_->CreateActor({});
        void* form = game_->CreateItem("Gold Ring");
        // Different results show which of the two game functions answered: 41 for the pickpocket
        // site's, 14 for the display's.
        game_->SetPickpocketResult(41);
        game_->SetDisplayChanceResult(14);
        const auto pickpocketCalls = game_->LastPickpocket().count;
        const auto displayCalls = game_->LastDisplayChance().count;

        // The display's fallback: through the other plugin's hook to the pickpocket site's game function.
        EXPECT_EQ(game_->displayRoutine(40.0f, 25.5f, 12, 3.0f, thief, target, 0x77, form), 41);
        EXPECT_EQ(other::runs, 1);
        EXPECT_EQ(other::thief, thief);
        EXPECT_EQ(game_->LastPickpocket().count, pickpocketCalls + 1);
        // The seventh argument has to survive both hooks on the way to the game.
        EXPECT_EQ(game_->LastPickpocket().passThrough, 0x77u);
        EXPECT_EQ(game_->LastDisplayChance().count, displayCalls) << "the display's own callee stays uncalled";
        EXPECT_EQ(game_->LastDisplay().chance, 41);

        // The pickpocket site's fallback takes the same road.
        EXPECT_EQ(game_->pickpocketRoutine(40.0f, 25.5f, 12, 3.0f, thief, target, 0x78, form), 41);
        EXPECT_EQ(other::runs, 2);
        EXPECT_EQ(game_->LastPickpocket().count, pickpocketCalls + 2);

        // Quietpaw's formula forwards nothing.
        Configure(true);
        // The result is now neither 41 nor 14, and the other hook's count stays at 2: the chance
        // is computed without the stored target.
        EXPECT_EQ(game_->displayRoutine(40.0f, 25.5f, 12, 3.0f, thief, target, 0x77, form), 61);
        EXPECT_EQ(other::runs, 2);
        EXPECT_EQ(game_->LastDisplayChance().count, displayCalls);
    }

    // Both sites compute the same chance from the two actors, in every game
    // version: whom the target sees, and what the kit reads through each
    // actor's runtime block.
    class PickpocketSitesPerRuntime : public PickpocketSites, public ::testing::WithParamInterface<const char*>
    {};

    INSTANTIATE_TEST_SUITE_P(Runtimes, PickpocketSitesPerRuntime,
        ::testing::Values("se", "ae", "ae353", "ae629", "vr"),
        [](const ::testing::TestParamInfo<const char*>& param) { return std::string{ param.param }; });

    TEST_P(PickpocketSitesPerRuntime, BothSitesAnswerWhoSeesWhomAndFromTheActorsProcesses)
    {
        // The alternate scaling must be on, or both sites would forward to the stored target
        // instead of computing.
        Start(GetParam(), true);
        InstallAll();
        enum class Sight
        {
            nobody,
            theThief,    // the target sees the thief: +10
            someoneElse, // the target sees another actor
            theTarget,   // the thief sees the target, not the other way round
        };
        struct Case
        {
            const char* what;
            Sight       sight;
            bool        furniture = false;  // the target sits in furniture: +10
            // Applies to both actors at once; the float each is given differs, 1.0 for the thief
            // and 2.5 for the target, which makes -1.5.
            bool        high = false;       // both at high level: + (1.0 - 2.5)
            float       weight = 0.0f;
            std::int32_t chance;
        };
        // The last row adds up the others: 35 with high level and weight 13, plus 10 for sight and
        // 10 for furniture, gives 55.
        const Case cases[] = {
            { "nobody seen", Sight::nobody, false, false, 0.0f, 50 },
            { "the target sees the thief", Sight::theThief, false, false, 0.0f, 60 },
            { "the target sees someone else", Sight::someoneElse, false, false, 0.0f, 50 },
            { "the thief sees the target", Sight::theTarget, false, false, 0.0f, 50 },
            { "the target in furniture", Sight::nobody, true, false, 0.0f, 60 },
            { "both at high level", Sight::nobody, false, true, 13.0f, 35 },
            { "all of them", Sight::theThief, true, true, 13.0f, 55 },
        };
        void* bystander = game_->CreateActor({});
        void* form = game_->CreateItem("Gold Ring");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            game::ActorSpec thiefSpec;
            thiefSpec.highLevel = c.high;
            thiefSpec.highDataFloat = 1.0f;
            // The thief is made first because the target's description may need its pointer.
            void*           thief = game_->CreateActor(thiefSpec);
            game::ActorSpec targetSpec;
            targetSpec.highLevel = c.high;
            targetSpec.highDataFloat = 2.5f;
            targetSpec.furnitureHandle = c.furniture ? 0x51 : 0;
            targetSpec.sees = c.sight == Sight::theThief ? thief : c.sight == Sight::someoneElse ? bystander : nullptr;
            void* target = game_->CreateActor(targetSpec);
            // Sight the other way needs the pointers in reverse, so a second thief is made that
            // sees the finished target and replaces the first.
            if (c.sight == Sight::theTarget) {
                thiefSpec.sees = target;
                thief = game_->CreateActor(thiefSpec);
            }

            const auto pickpocketCalls = game_->LastPickpocket().count;
            const auto displayCalls = game_->LastDisplayChance().count;
            const auto sightChecks = game_->SightChecks();
            EXPECT_EQ(game_->pickpocketRoutine(15.0f, 15.0f, 5, c.weight, thief, target, 0, form), c.chance);
            EXPECT_EQ(game_->displayRoutine(15.0f, 15.0f, 5, c.weight, thief, target, 0, form), c.chance);
            EXPECT_EQ(game_->LastDisplay().chance, c.chance);
            // One sight check for each site's call, in the cases without sight as well.
            EXPECT_EQ(game_->SightChecks(), sightChecks + 2);
            // Neither game function may be reached, since the formula answers at both sites.
            EXPECT_EQ(game_->LastPickpocket().count, pickpocketCalls);
            EXPECT_EQ(game_->LastDisplayChance().count, displayCalls);
        }
    }
}
