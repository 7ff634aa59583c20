// The operating-system layer's memory primitives: blocks near code, and
// writes through page protection.

#include "os/os.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    // Read-only data of this program, as the game's code pages are.
    const unsigned char readOnly[64] = { 1, 2, 3, 4, 5, 6, 7, 8 };

    TEST(OsMemory, FindsAndAllocatesFreeMemoryNearCode)
    {
        const auto near = reinterpret_cast<std::uintptr_t>(&readOnly);
        const auto step = kit::os::AllocationGranularity();
        ASSERT_GT(step, 0u);

        // Walk upwards from the code to the first free region, as a
        // trampoline does, and take a block there.
        std::uintptr_t at = near;
        for (int i = 0; i < 100000; ++i) {
            kit::os::MemoryRegion region;
            std::uint32_t         error = 0;
            ASSERT_TRUE(kit::os::QueryMemoryRegion(at, region, error)) << error;
            ASSERT_LE(region.base, at);
            ASSERT_GT(region.base + region.size, at);
            const auto start = (region.base + step - 1) / step * step;
            if (region.free && start + step <= region.base + region.size) {
                void* block = kit::os::AllocateExecutableAt(start, step, error);
                ASSERT_NE(block, nullptr) << error;
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block), start);
                EXPECT_LT(start - near, std::uintptr_t{ 1 } << 31);
                std::memset(block, 0xC3, 16);  // writable

                // The same place is now taken.
                kit::os::MemoryRegion taken;
                ASSERT_TRUE(kit::os::QueryMemoryRegion(start, taken, error));
                EXPECT_FALSE(taken.free);
                EXPECT_EQ(kit::os::AllocateExecutableAt(start, step, error), nullptr);
                EXPECT_NE(error, 0u);
                kit::os::ReleaseExecutable(block, step);
                return;
            }
            at = region.base + region.size;
        }
        FAIL() << "no free region above the code";
    }

    TEST(OsMemory, ProtectedWriteChangesReadOnlyBytesAndKeepsThemReadOnly)
    {
        auto* target = const_cast<unsigned char*>(readOnly);
        const unsigned char bytes[] = { 0xE8, 0x10, 0x20, 0x30, 0x40 };
        ASSERT_TRUE(kit::os::ProtectedWrite(target + 1, bytes, sizeof bytes));
        // Read back through volatile: the compiler knows the constant's bytes.
        const volatile unsigned char* now = readOnly;
        for (std::size_t i = 0; i < sizeof bytes; ++i) {
            EXPECT_EQ(now[1 + i], bytes[i]) << i;
        }
        EXPECT_EQ(now[0], 1);
        EXPECT_EQ(now[6], 7);
        // Still read-only: a plain write would fault.
        EXPECT_DEATH({ *static_cast<volatile unsigned char*>(target) = 9; }, "");
    }
}
