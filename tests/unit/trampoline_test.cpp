// The trampoline's own logic: its search for a block near the game's code,
// over a made-up address space, and its bookkeeping of one block.

#include "kit/hook/trampoline.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace
{
    constexpr std::uintptr_t kGiB = std::uintptr_t{ 1 } << 30;
    constexpr std::uintptr_t kNear = 0x140000000;  // where the game's code starts
    // The granularity handed to the search: a block may start only at multiples of it. kNear is
    // itself a multiple, so offsets from it show the rounding directly.
    constexpr std::size_t    kStep = 0x10000;

    struct Region
    {
        std::uintptr_t base;
        std::size_t    size;
        // False lists used memory explicitly; unlike a gap, it is reported with its own base and
        // size.
        bool           free;
        std::uint32_t  refusal = 0;  // non-zero: an allocation here fails with this code
    };

    // An address space of the listed regions; the gaps between them are used
    // memory, reported at most 1 GiB at a time, and a query at or above
    // `queryFailsFrom` fails.
    struct FakeSpace
    {
        // May be in any order, since a query looks at each region until one holds the address.
        std::vector<Region>         regions;
        std::uintptr_t              queryFailsFrom = ~std::uintptr_t{ 0 };
        std::uint32_t               queryError = 0;
        // Includes the refused ones, so the test can check each address that the search tried.
        std::vector<std::uintptr_t> attempts;  // where allocations were asked for

        // Both functions capture this, so the FakeSpace has to outlive the NearMemory returned.
        kit::NearMemory Memory()
        {
            return kit::NearMemory{
                [this](std::uintptr_t at, std::uintptr_t& base, std::size_t& size, bool& free, std::uint32_t& error) {
                    // Checked before the regions, so a listed region above the limit cannot be
                    // queried either.
                    if (at >= queryFailsFrom) {
                        error = queryError;
                        return false;
                    }
                    std::uintptr_t next = at + kGiB;
                    for (const Region& r : regions) {
                        // Comparing the offset with the size avoids forming base + size, which
                        // could overflow for a region at the top of the address space.
                        if (at >= r.base && at - r.base < r.size) {
                            base = r.base;
                            size = r.size;
                            free = r.free;
                            return true;
                        }
                        // Cuts the gap short at the nearest region above. With one at kNear +
                        // 0x30000, a query at kNear reports 0x30000 used bytes, not 1 GiB.
                        if (r.base > at) {
                            next = std::min(next, r.base);
                        }
                    }
                    base = at;
                    size = next - at;
                    free = false;
                    return true;
                },
                [this](std::uintptr_t at, std::size_t, std::uint32_t& error) -> void* {
                    attempts.push_back(at);
                    for (const Region& r : regions) {
                        // Only a refusal code makes an allocation fail. One asked for in used
                        // memory succeeds here and shows as a wrong address in the test.
                        if (at >= r.base && at - r.base < r.size && r.refusal != 0) {
                            error = r.refusal;
                            return nullptr;
                        }
                    }
                    // Any non-null pointer stands for the block; the address is what counts.
                    return reinterpret_cast<void*>(at);
                },
                kStep,
            };
        }
    };

    struct SearchCase
    {
        const char*                   what;
        std::uintptr_t                origin;
        std::size_t                   size;
        std::vector<Region>           regions;
        // Without a value every query in the case succeeds.
        std::optional<std::uintptr_t> queryFailsFrom;
        std::uintptr_t                expected;  // 0: none found
        // The whole log expected from the search, in order; empty means that it has to stay
        // silent.
        std::vector<std::string>      lines;
    };

    TEST(FindBlockNear, ScansUpwardsForTheFirstFittingFreeRegionWithinReach)
    {
        const std::string refusal57 = "warning|VirtualAlloc failed with code: 0x00000057";
        // Worked offsets from kNear: a region at 0x31000 is usable from 0x40000. If it is 0x10000
        // long it ends at 0x41000, which leaves 0x1000, too little for 0x2000. At the far end, a
        // block of 0x10000 starting at 2 GiB - 0x10000 ends exactly at the limit and is accepted,
        // while a region that starts at 2 GiB - 0x1000 rounds up to 2 GiB and is out of reach.
        const SearchCase  cases[] = {
            { "near itself is free", kNear, 14, { { kNear, 0x100000, true } }, {}, kNear, {} },
            { "the first free region above used memory", kNear, 14,
                 { { kNear, 0x30000, false }, { kNear + 0x30000, 0x20000, true }, { kNear + 0x50000, 0x10000, true } },
                 {}, kNear + 0x30000, {} },
            { "a free region too small is passed over", kNear, 0x2000,
                 { { kNear + 0x30000, 0x1000, true }, { kNear + 0x60000, 0x10000, true } }, {}, kNear + 0x60000, {} },
            { "a start is rounded up to the granularity", kNear, 14, { { kNear + 0x31000, 0x40000, true } }, {},
                 kNear + 0x40000, {} },
            { "a region too small once rounded up is passed over", kNear, 0x2000,
                 { { kNear + 0x31000, 0x10000, true }, { kNear + 0x90000, 0x10000, true } }, {}, kNear + 0x90000, {} },
            { "an unaligned near starts at the next step", kNear + 0x1234, 14, { { kNear, 0x100000, true } }, {},
                 kNear + 0x10000, {} },
            { "each refusal is logged and the scan goes on", kNear, 14,
                 { { kNear + 0x10000, 0x10000, true, 0x57 }, { kNear + 0x20000, 0x10000, false },
                     { kNear + 0x30000, 0x10000, true, 0x57 }, { kNear + 0x50000, 0x10000, true } },
                 {}, kNear + 0x50000, { refusal57, refusal57 } },
            { "a refusal with a high code", kNear, 14,
                 { { kNear, 0x10000, true, 0xC0000017 }, { kNear + 0x10000, 0x10000, true } }, {}, kNear + 0x10000,
                 { "warning|VirtualAlloc failed with code: 0xC0000017" } },
            { "a failed query ends the scan", kNear, 14, { { kNear + 0x80000, 0x10000, true } }, kNear + 0x40000, 0,
                 { "error|VirtualQuery failed with code: 0x000003E6" } },
            { "a failed query after a refusal", kNear, 14, { { kNear, 0x10000, true, 0x57 } }, kNear + 0x10000, 0,
                 { refusal57, "error|VirtualQuery failed with code: 0x000003E6" } },
            { "nothing free at all", kNear, 14, {}, {}, 0, {} },
            { "free memory only beyond 2 GiB", kNear, 14, { { kNear + 3 * kGiB, 0x100000, true } }, {}, 0, {} },
            { "a block that would end beyond 2 GiB", kNear, 0x10000, { { kNear + 2 * kGiB - 0x1000, kGiB, true } },
                 {}, 0, {} },
            { "a block that ends at 2 GiB", kNear, 0x10000, { { kNear + 2 * kGiB - 0x10000, kGiB, true } }, {},
                 kNear + 2 * kGiB - 0x10000, {} },
        };
        for (const SearchCase& c : cases) {
            SCOPED_TRACE(c.what);
            // A new capture and a new space for each case, so lines and attempts of one cannot
            // count for the next.
            qptest::CapturedLog log;
            FakeSpace           space;
            space.regions = c.regions;
            if (c.queryFailsFrom) {
                space.queryFailsFrom = *c.queryFailsFrom;
                space.queryError = 0x3E6;
            }
            const void* block = kit::FindBlockNear(c.origin, c.size, space.Memory());
            // A null result converts to 0, the value that stands for none found in the table.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block), c.expected);
            EXPECT_EQ(log.Lines(), c.lines);
            // Holds for refused attempts too, which the returned address alone would not show.
            for (const std::uintptr_t at : space.attempts) {
                EXPECT_EQ(at % kStep, 0u);
                EXPECT_GE(at, c.origin);
                // Measures from the origin to the end of the block, not to its start: a jump with
                // a signed 32-bit displacement reaches about 2 GiB, and the last byte has to be
                // within it as well.
                EXPECT_LE(at + c.size - c.origin, 2 * kGiB);
            }
        }
    }

    struct UsageCase
    {
        // 0 means that no block is set at all, so the usage of a trampoline without one is
        // covered.
        std::size_t capacity;
        std::size_t taken;
        std::string line;
    };

    TEST(Trampoline, LogsItsUsageOfTheCurrentBlock)
    {
        std::array<std::byte, 16> block{};
        // 14 of 16 is 87.50 and 1 of 16 is 06.25: two decimals, with the whole part padded to two
        // digits. Without a block 0 of 0 has to give 00.00, where a plain division would have no
        // value.
        const UsageCase            cases[] = {
            { 0, 0, "debug|Test Trampoline => 0B / 0B (00.00%)" },
            { 14, 0, "debug|Test Trampoline => 0B / 14B (00.00%)" },
            { 14, 14, "debug|Test Trampoline => 14B / 14B (100.00%)" },
            { 16, 0, "debug|Test Trampoline => 0B / 16B (00.00%)" },
            { 16, 14, "debug|Test Trampoline => 14B / 16B (87.50%)" },
            { 16, 1, "debug|Test Trampoline => 1B / 16B (06.25%)" },
        };
        for (const UsageCase& c : cases) {
            qptest::CapturedLog log;
            kit::Trampoline     trampoline{ "Test Trampoline" };
            if (c.capacity != 0) {
                trampoline.SetBlock(block.data(), c.capacity, false);
            }
            if (c.taken != 0) {
                // The first allocation has to start at the block's first byte.
                EXPECT_EQ(trampoline.Allocate(c.taken), block.data());
            }
            trampoline.LogUsage();
            EXPECT_EQ(log.Lines(), std::vector<std::string>{ c.line });
        }
    }

    TEST(Trampoline, TakesBytesInOrderAndANewBlockStartsEmpty)
    {
        std::array<std::byte, 32> first{};
        std::array<std::byte, 16> second{};
        kit::Trampoline           trampoline{ "Test Trampoline" };
        trampoline.SetBlock(first.data(), 32, false);
        EXPECT_EQ(trampoline.Allocate(14), first.data());
        // Follows the first 14 bytes directly, with no padding to a rounder offset.
        EXPECT_EQ(trampoline.Allocate(14), first.data() + 14);
        trampoline.RecordStub(0x1234, first.data());
        EXPECT_EQ(trampoline.StubFor(0x1234), first.data());
        EXPECT_EQ(trampoline.StubFor(0x5678), nullptr);

        // The new block replaces the old one completely: the count restarts at 0, and the stub for
        // 0x1234 is forgotten because it points into the first block.
        trampoline.SetBlock(second.data(), 16, false);
        EXPECT_EQ(trampoline.used(), 0u);
        EXPECT_EQ(trampoline.capacity(), 16u);
        EXPECT_EQ(trampoline.StubFor(0x1234), nullptr);
        // Taking exactly the whole capacity is allowed; only a request beyond it fails.
        EXPECT_EQ(trampoline.Allocate(16), second.data());
    }

    TEST(TrampolineDeathTest, AllocationPastTheBlockEndsTheProcess)
    {
        // In this style the child process starts the test binary afresh and runs it up to the
        // death test, which does not depend on the state of other threads at a fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        std::array<std::byte, 16> block{};
        // The statement runs in a child process, so the exit does not end the test run. Without a
        // block even 1 byte is too much.
        EXPECT_EXIT(
            {
                kit::Trampoline trampoline{ "Test Trampoline" };
                trampoline.Allocate(1);
            },
            ::testing::ExitedWithCode(1), "Failed to handle allocation request");
        // 14 of the 16 bytes leave 2, so the request for 3 is the one that has to end the process.
        EXPECT_EXIT(
            {
                kit::Trampoline trampoline{ "Test Trampoline" };
                trampoline.SetBlock(block.data(), 16, false);
                trampoline.Allocate(14);
                trampoline.Allocate(3);
            },
            ::testing::ExitedWithCode(1), "Failed to handle allocation request");
    }
}
