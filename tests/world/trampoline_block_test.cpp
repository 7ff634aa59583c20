// Where the trampoline's blocks come from: the host's branch pool when it
// grants them, else a block of the kit's own near the game's code.

#include "hooks/detection.h"
#include "hooks/hooks.h"
#include "host/host.h"
#include "kit/hook/trampoline.h"
#include "kit/host/init.h"
#include "support.h"

#include <gtest/gtest.h>

namespace
{
    struct Case
    {
        const char* what;
        bool        offer;
        bool        grant;
    };

    class TrampolineBlocks : public ::testing::TestWithParam<Case>
    {};

    TEST_P(TrampolineBlocks, ComeFromThePoolOrFromNearTheGame)
    {
        const Case&       c = GetParam();
        host::HostOptions options;
        options.offerTrampoline = c.offer;
        options.grantBranchPool = c.grant;
        host::Host      host{ options };
        qptest::TempDir root;
        const auto*     game = qptest::StartGameFolder(root.path(), "se");
        ASSERT_NE(game, nullptr);
        kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host.Interface()));

        InstallDetectionHook();
        const auto block = reinterpret_cast<std::uintptr_t>(kit::DefaultTrampoline().block());
        const bool inPool = host.BranchPool() != 0 && block >= host.BranchPool() &&
                            block < host.BranchPool() + host::Host::kBranchPoolSize;
        const bool pooled = c.offer && c.grant;
        EXPECT_EQ(inPool, pooled) << c.what;
        EXPECT_EQ(host.BranchPoolUsed(), pooled ? 14u : 0u);
        const auto base = game->ImageBase();
        EXPECT_LT(block > base ? block - base : base - block, std::uintptr_t{ 1 } << 31);

        // Either way the game's call reaches the hook and comes back.
        game->SetDetectionResult(0x51);
        std::int32_t value = 3;
        EXPECT_EQ(game->detectionRoutine(game->Player(), game->Player(), &value, 4, 5, 6, 7, 8, 9, 10), 0x51u);
        EXPECT_NE(replacedCalculateDetection.address(), 0u);
    }

    INSTANTIATE_TEST_SUITE_P(Hosts, TrampolineBlocks,
        ::testing::Values(Case{ "pool granted", true, true }, Case{ "pool refused", true, false },
            Case{ "no trampoline interface", false, true }),
        [](const ::testing::TestParamInfo<Case>& param) {
            return std::string{ !param.param.offer ? "NoInterface" : param.param.grant ? "Granted" : "Refused" };
        });
}
