// The operating-system layer's memory primitives: blocks near code, and
// writes through page protection.

#include "os/os.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
    // Read-only data of this program, as the game's code pages are.
    const unsigned char readOnly[64] = { 1, 2, 3, 4, 5, 6, 7, 8 };

    TEST(OsMemory, FindsAndAllocatesFreeMemoryNearCode)
    {
        const auto near = reinterpret_cast<std::uintptr_t>(&readOnly);
        const auto step = kit::os::AllocationGranularity();
        // The step divides below, so zero must be ruled out first.
        ASSERT_GT(step, 0u);

        // Walk upwards from the code to the first free region, as a
        // trampoline does, and take a block there.
        std::uintptr_t at = near;
        for (int i = 0; i < 100000; ++i) {
            kit::os::MemoryRegion region;
            std::uint32_t         error = 0;
            ASSERT_TRUE(kit::os::QueryMemoryRegion(at, region, error)) << error;
            // The region has to contain the queried address; with an end above it, each pass moves
            // forward.
            ASSERT_LE(region.base, at);
            ASSERT_GT(region.base + region.size, at);
            // Rounds the region's start up to the granularity. With a step of 0x10000, a base of
            // 0x12345000 becomes 0x12350000, while a base already on a boundary stays as it is.
            const auto start = (region.base + step - 1) / step * step;
            // Rounding can carry the start past a small region's end, so a free region counts only
            // if a whole step fits behind the rounded start.
            if (region.free && start + step <= region.base + region.size) {
                void* block = kit::os::AllocateExecutableAt(start, step, error);
                ASSERT_NE(block, nullptr) << error;
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block), start);
                // A near call holds a signed 32-bit distance, so the block must lie less than 2
                // GiB above the code.
                EXPECT_LT(start - near, std::uintptr_t{ 1 } << 31);
                std::memset(block, 0xC3, 16);  // writable

                // The same place is now taken.
                kit::os::MemoryRegion taken;
                ASSERT_TRUE(kit::os::QueryMemoryRegion(start, taken, error));
                EXPECT_FALSE(taken.free);
                // A taken address must give null and an error code, not a block somewhere else.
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
        // The cast lifts the const of the type alone; the page itself stays read-only.
        auto* target = const_cast<unsigned char*>(readOnly);
        const unsigned char bytes[] = { 0xE8, 0x10, 0x20, 0x30, 0x40 };
        std::uint32_t       error = 0;
        // Starts at the second byte so that both neighbours can show an overrun: bytes 1 to 5
        // change, while byte 0 keeps 1 and byte 6 keeps 7.
        ASSERT_EQ(kit::os::ProtectedWrite(target + 1, bytes, sizeof bytes, error), kit::os::WriteOutcome::written)
            << error;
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

    // Bytes that read as a call site, in a read-only view of a file.
    std::vector<unsigned char> Content(std::size_t size)
    {
        std::vector<unsigned char> content(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The cast keeps the low byte, so the pattern begins E8 E9 EA EB EC and repeats after
            // 256 bytes.
            content[i] = static_cast<unsigned char>(0xE8 ^ i);
        }
        return content;
    }

    bool Same(const void* memory, const std::vector<unsigned char>& content)
    {
        return std::memcmp(memory, content.data(), content.size()) == 0;
    }

    TEST(OsMemory, ProtectedWriteOfMemoryThatCannotBeOpenedWritesNothing)
    {
        const auto    step = kit::os::AllocationGranularity();
        const auto    content = Content(step);
        std::uint32_t error = 0;
        void*         view = kit::os::MapUnwritableAt(0, content.data(), step, error);
        ASSERT_NE(view, nullptr) << error;
        auto* bytes = static_cast<unsigned char*>(view);
        const unsigned char call[] = { 0xE8, 0x10, 0x20, 0x30, 0x40 };
        // At the start, inside, and over the last bytes of the view.
        for (const std::size_t at : { std::size_t{ 0 }, std::size_t{ 0x101 }, step - 5 }) {
            SCOPED_TRACE(at);
            // Cleared for each place, so a code seen afterwards comes from this attempt.
            error = 0;
            EXPECT_EQ(kit::os::ProtectedWrite(bytes + at, call, sizeof call, error), kit::os::WriteOutcome::notOpened);
            EXPECT_NE(error, 0u);
            EXPECT_TRUE(Same(view, content));
        }
        kit::os::UnmapUnwritable(view, step);
    }

    TEST(OsMemory, ProtectedWriteAcrossWritableAndUnwritablePagesWritesNeither)
    {
        // A writable block, then a view right behind it; the write straddles the two.
        const auto    step = kit::os::AllocationGranularity();
        const auto    content = Content(step);
        std::uint32_t error = 0;
        void*          place = nullptr;
        std::uintptr_t at = reinterpret_cast<std::uintptr_t>(&readOnly);
        for (kit::os::MemoryRegion region; !place && kit::os::QueryMemoryRegion(at, region, error);) {
            const auto start = (region.base + step - 1) / step * step;
            // Two steps are needed: one for the writable block and one for the view.
            if (region.free && start + 2 * step <= region.base + region.size) {
                place = kit::os::AllocateExecutableAt(start, 2 * step, error);
            }
            // Ends the search when the next address would not be higher, which would otherwise
            // repeat forever.
            if (region.base + region.size <= at) {
                break;
            }
            at = region.base + region.size;
        }
        ASSERT_NE(place, nullptr) << error;
        const auto start = reinterpret_cast<std::uintptr_t>(place);
        // The double block served to find a gap. It is released so that two separate neighbours
        // can take its place, each at a fixed address; the assertions end the test if either
        // cannot be had.
        kit::os::ReleaseExecutable(place, 2 * step);
        void* writable = kit::os::AllocateExecutableAt(start, step, error);
        ASSERT_NE(writable, nullptr) << error;
        void* view = kit::os::MapUnwritableAt(start + step, content.data(), step, error);
        ASSERT_NE(view, nullptr) << error;
        std::memset(writable, 0xCC, step);

        const unsigned char call[] = { 0xE8, 0x10, 0x20, 0x30, 0x40 };
        // Two of the five bytes fall in the writable block and three in the view. The first two
        // would be E8 10, so 0xCC at both places shows that the writable part was not written
        // ahead of the refusal.
        auto*               site = static_cast<unsigned char*>(view) - 2;
        EXPECT_EQ(kit::os::ProtectedWrite(site, call, sizeof call, error), kit::os::WriteOutcome::notOpened);
        EXPECT_EQ(site[0], 0xCC);
        EXPECT_EQ(site[1], 0xCC);
        EXPECT_TRUE(Same(view, content));
        kit::os::UnmapUnwritable(view, step);
        kit::os::ReleaseExecutable(writable, step);
    }
}
