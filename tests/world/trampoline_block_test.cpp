// Where the trampoline's blocks come from: the host's branch pool when it
// grants them, else a block of the kit's own near the game's code; and the
// fatal reports when no block is within reach.

#include "hooks/detection.h"
#include "hooks/hooks.h"
#include "host/host.h"
#include "kit/hook/trampoline.h"
#include "kit/host/init.h"
#include "os/os.h"
#include "support.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{
    constexpr std::uintptr_t kGiB = std::uintptr_t{ 1 } << 30;
    // The reach of a near call's signed 32-bit displacement, 2 GiB: it runs from -2^31 to 2^31 -
    // 1, so the distance below is one byte longer than the one above.
    constexpr std::uintptr_t kReach = std::uintptr_t{ 1 } << 31;
    struct Case
    {
        const char* what;
        bool        offer;
        // Matters only when `offer` is true: without the interface there is nothing to ask the
        // pool of, so the "no trampoline interface" case sets it and still expects no pool.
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
        // The game is started and the kit initialised before the hook goes in, because the install
        // patches a site inside the loaded image.
        kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host.Interface()));

        InstallDetectionHook();
        const auto block = reinterpret_cast<std::uintptr_t>(kit::DefaultTrampoline().block());
        // A pool address of 0 means the host has no pool. Without that check, the range test would
        // run from address 0.
        const bool inPool = host.BranchPool() != 0 && block >= host.BranchPool() &&
                            block < host.BranchPool() + host::Host::kBranchPoolSize;
        const bool pooled = c.offer && c.grant;
        EXPECT_EQ(inPool, pooled) << c.what;
        // One stub takes 14 bytes: a 6-byte indirect jump followed by the 8-byte destination it
        // reads. When the block is not from the pool, the host's count must stay at 0.
        EXPECT_EQ(host.BranchPoolUsed(), pooled ? 14u : 0u);
        const auto base = game->ImageBase();
        // The addresses are unsigned, so the smaller is taken from the larger; the plain
        // difference would wrap for a block below the image.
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
            // Test names may hold only letters, digits and underscores, so `what` with its spaces
            // cannot serve. `offer` is looked at first because the case without an interface has
            // `grant` set too.
            return std::string{ !param.param.offer ? "NoInterface" : param.param.grant ? "Granted" : "Refused" };
        });
}

namespace
{
    // Rounds up to a multiple of `step`, leaving a multiple as it is: 0x12345 with step 0x10000
    // gives 0x22344 / 0x10000 = 2, so 0x20000.
    std::uintptr_t AlignUp(std::uintptr_t value, std::uintptr_t step) { return (value + step - 1) / step * step; }

    // Blocks of this process's address space, released with the object.
    class Blocks
    {
    public:
        Blocks() = default;
        // A copy would release the same blocks a second time.
        Blocks(const Blocks&) = delete;
        Blocks& operator=(const Blocks&) = delete;
        ~Blocks()
        {
            for (const auto& [block, size] : taken_) {
                kit::os::ReleaseExecutable(block, size);
            }
        }

        // Exactly at `address`; null when the system refuses.
        std::byte* Take(std::uintptr_t address, std::size_t size)
        {
            std::uint32_t error = 0;
            void*         block = kit::os::AllocateExecutableAt(address, size, error);
            // Refused requests are not recorded, so the destructor releases only what was granted.
            if (block) {
                taken_.emplace_back(block, size);
            }
            return static_cast<std::byte*>(block);
        }

        // Every free stretch of [from, to) that a block could start in, in
        // pieces as large as the system grants. False when a query fails.
        bool TakeAllFree(std::uintptr_t from, std::uintptr_t to)
        {
            const std::uintptr_t step = kit::os::AllocationGranularity();
            for (std::uintptr_t at = from; at < to;) {
                kit::os::MemoryRegion region;
                std::uint32_t         error = 0;
                // A region that does not end beyond `at` would keep the walk in place for ever, so
                // it counts as a failed query.
                if (!kit::os::QueryMemoryRegion(at, region, error) || region.base + region.size <= at) {
                    return false;
                }
                const std::uintptr_t end = std::min<std::uintptr_t>(region.base + region.size, to);
                // The region may begin before `at`, and a block can start only on a granularity
                // boundary, so the start is rounded up from the later of the two. A region in use
                // fails the condition at once and is passed over whole.
                for (std::uintptr_t start = AlignUp(std::max(region.base, at), step); region.free && start < end;) {
                    std::uintptr_t piece = end - start;
                    // Halves a refused request until it is granted or down to one step. With step
                    // 0x10000, a piece of 0x50000 goes to 0x30000, 0x20000, then 0x10000. Rounding
                    // up keeps the next start aligned.
                    while (!Take(start, piece) && piece > step) {
                        piece = AlignUp(piece / 2, step);
                    }
                    // Moves on even when the last, smallest piece was refused, so the loop ends.
                    start += piece;
                }
                at = region.base + region.size;
            }
            return true;
        }

    private:
        std::vector<std::pair<void*, std::size_t>> taken_;
    };

    // A free stretch of `size` bytes above `from`, aligned to the allocation
    // granularity; 0 when there is none.
    std::uintptr_t FreeStretch(std::uintptr_t from, std::uintptr_t size)
    {
        const std::uintptr_t step = kit::os::AllocationGranularity();
        // 2^47 is the end of the user half of a 64-bit x86 address space with 4-level paging.
        for (std::uintptr_t at = from; at < (std::uintptr_t{ 1 } << 47);) {
            kit::os::MemoryRegion region;
            std::uint32_t         error = 0;
            if (!kit::os::QueryMemoryRegion(at, region, error) || region.base + region.size <= at) {
                return 0;
            }
            const std::uintptr_t start = AlignUp(std::max(region.base, at), step);
            // The size is measured from the rounded start, so a region just large enough but not
            // aligned does not pass.
            if (region.free && start + size <= region.base + region.size) {
                return start;
            }
            at = region.base + region.size;
        }
        return 0;
    }

    // The fatal report ends the process in its course, so what a test wants
    // to see of the state at that moment is written with the report's
    // critical line: "{message} | {what `look` says}" on the error output.
    class AtTheReport : public spdlog::sinks::base_sink<std::mutex>
    {
    public:
        explicit AtTheReport(std::function<std::string()> look) : look_(std::move(look)) {}

        static void Watch(std::function<std::string()> look)
        {
            // Replaces the default logger of the whole process. The tests call this inside
            // EXPECT_EXIT, so it happens in the child and the parent's logger stays.
            spdlog::set_default_logger(
                std::make_shared<spdlog::logger>("report", std::make_shared<AtTheReport>(std::move(look))));
        }

    protected:
        // Runs with the sink's mutex held, so `look_` must not log through this logger: the mutex
        // is not recursive.
        void sink_it_(const spdlog::details::log_msg& line) override
        {
            if (line.level == spdlog::level::critical) {
                const std::string seen = look_();
                // The payload is a view without a closing zero, hence the explicit length.
                std::fprintf(stderr, "%.*s | %s\n", static_cast<int>(line.payload.size()), line.payload.data(),
                    seen.c_str());
                std::fflush(stderr);
            }
        }
        void flush_() override {}

    private:
        std::function<std::string()> look_;
    };

    // A near call, opcode 0xE8, with the displacement 0x11223344 stored low byte first. Its
    // destination is therefore the site + 5 + 0x11223344, which the patch must hand back.
    constexpr std::array<std::byte, 5> kCall{ std::byte{ 0xE8 }, std::byte{ 0x44 }, std::byte{ 0x33 },
        std::byte{ 0x22 }, std::byte{ 0x11 } };

    struct ReachCase
    {
        const char*  what;
        // 64 bits wide, so that the values one past either end of the 32-bit range can be held.
        std::int64_t displacement;  // from the end of the site's call to the stub
        bool         reaches;
    };

    // A site and a stub block of their own, the stub at the given distance;
    // the block's first byte is the stub.
    TEST(CallSiteReachDeathTest, AStubBeyondASigned32BitDisplacementEndsTheProcessBeforeTheSiteIsWritten)
    {
        // In this style the child starts the test program afresh and runs this test from its
        // beginning, so it finds its own stretch and takes its own blocks before it reaches the
        // death statement.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Each limit is paired with its neighbour one byte outside. The 3 GiB case catches
        // truncation: its low 32 bits, 0xC0000000, would read as -1 GiB, a displacement that looks
        // valid.
        const ReachCase cases[] = {
            { "farthest above", std::numeric_limits<std::int32_t>::max(), true },
            { "one past above", std::int64_t{ std::numeric_limits<std::int32_t>::max() } + 1, false },
            { "farthest below", std::numeric_limits<std::int32_t>::min(), true },
            { "one past below", std::int64_t{ std::numeric_limits<std::int32_t>::min() } - 1, false },
            { "far above", std::int64_t{ 3 } * kGiB, false },
        };
        const std::uintptr_t step = kit::os::AllocationGranularity();
        // With the stub in the middle, 4 GiB in, every site falls inside the stretch: the lowest
        // about 1 GiB in, the highest about 6 GiB.
        const std::uintptr_t stretch = FreeStretch(4 * kGiB, 8 * kGiB);
        if (stretch == 0) {
            GTEST_SKIP() << "no 8 GiB of free address space here";
        }
        // Never called, only stored. It does not fit in 32 bits, so the check of the stub shows
        // that all eight bytes were written.
        const std::uintptr_t hook = 0x1122334455667788;
        for (const ReachCase& c : cases) {
            SCOPED_TRACE(c.what);
            // Declared inside the loop so that each case gives its memory back before the next one
            // takes the same stub address.
            Blocks               blocks;
            const std::uintptr_t stubAt = stretch + 4 * kGiB;
            // Solves site + 5 + displacement = stub for the site. A negative displacement wraps in
            // the cast, and subtracting it moves the site above the stub.
            const std::uintptr_t site = stubAt - 5 - static_cast<std::uintptr_t>(c.displacement);
            std::byte*           stub = blocks.Take(stubAt, step);
            // Two steps, because the call can straddle a boundary: for "farthest above" the site
            // is the stub's address - 0x80000004, which puts four bytes of the call before a
            // boundary and the fifth after it.
            std::byte*           sitePage = blocks.Take(site / step * step, 2 * step);
            ASSERT_NE(stub, nullptr);
            ASSERT_NE(sitePage, nullptr);
            std::memcpy(reinterpret_cast<void*>(site), kCall.data(), kCall.size());
            kit::Trampoline trampoline{ "Test Trampoline" };
            // 16 bytes have room for one 14-byte stub.
            trampoline.SetBlock(stub, 16, false);

            if (c.reaches) {
                EXPECT_EQ(kit::PatchCallSite(trampoline, site, hook), site + 5 + 0x11223344);
                std::int32_t written;
                std::memcpy(&written, reinterpret_cast<const void*>(site + 1), sizeof written);
                EXPECT_EQ(written, c.displacement);
                std::uintptr_t destination;
                // The destination follows the stub's 6-byte jump instruction.
                std::memcpy(&destination, stub + 6, sizeof destination);
                EXPECT_EQ(destination, hook);
                continue;
            }
            // The bar in the pattern is escaped because it would otherwise mean "or", and the
            // message alone would then satisfy the test.
            EXPECT_EXIT(
                {
                    AtTheReport::Watch([&] {
                        const bool siteKept = std::memcmp(reinterpret_cast<const void*>(site), kCall.data(), 5) == 0;
                        // The block is still zero when nothing has been written to it, so 14 zero
                        // bytes mean that no stub was begun.
                        const bool stubEmpty =
                            std::all_of(stub, stub + 14, [](std::byte b) { return b == std::byte{ 0 }; });
                        return std::string{ siteKept ? "site kept" : "site written" } +
                               (stubEmpty ? ", no stub" : ", stub written");
                    });
                    kit::PatchCallSite(trampoline, site, hook);
                },
                ::testing::ExitedWithCode(1), "displacement is out of range \\| site kept, no stub");
        }
    }

    // The host refuses its pool, and every free stretch within 2 GiB of the
    // game's image is taken first.
    TEST(TrampolineBlocksDeathTest, NoPoolAndNoFreeMemoryNearTheGameEndsTheProcess)
    {
        // The child repeats the whole set-up, including the taking of the free memory, so the
        // shortage exists in the process that installs the hook.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        host::HostOptions options;
        options.grantBranchPool = false;
        host::Host      host{ options };
        qptest::TempDir root;
        const auto*     game = qptest::StartGameFolder(root.path(), "se");
        ASSERT_NE(game, nullptr);
        kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host.Interface()));
        const std::uintptr_t site = game->SiteAddress(41659, 0x526);
        std::array<std::byte, 5> call;
        // Copied before the install, so that the report can tell whether the site's bytes were
        // changed.
        std::memcpy(call.data(), reinterpret_cast<const void*>(site), call.size());

        // Must outlive the EXPECT_EXIT below, since its destructor frees the stretches again. A
        // failed walk stops the test, as memory left free could let the install succeed.
        Blocks taken;
        ASSERT_TRUE(taken.TakeAllFree(game->ImageBase(), game->ImageBase() + kReach));
        EXPECT_EXIT(
            {
                AtTheReport::Watch([&] {
                    const bool kept = std::memcmp(reinterpret_cast<const void*>(site), call.data(), call.size()) == 0;
                    return std::string{ kept ? "site kept" : "site written" };
                });
                InstallDetectionHook();
            },
            ::testing::ExitedWithCode(1), "failed to create trampoline \\| site kept");
    }
}
