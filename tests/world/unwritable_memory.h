#pragma once
// Memory whose page protection cannot be opened for writing, as with a
// section mapped read-only: a read-only view of a file, placed at the first
// free place above an address and within 2 GiB of it.

#include "kit/hook/trampoline.h"
#include "os/os.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qptest
{
    class UnwritableMemory
    {
    public:
        // A copy of `size` bytes at `bytes` at the view's start, the rest zero.
        UnwritableMemory(std::uintptr_t origin, const void* bytes, std::size_t size)
        {
            const std::size_t step = kit::os::AllocationGranularity();
            size_ = (size + step - 1) / step * step;
            std::vector<std::byte> content(size_);
            std::memcpy(content.data(), bytes, size);
            const kit::NearMemory memory{
                [](std::uintptr_t at, std::uintptr_t& base, std::size_t& length, bool& free, std::uint32_t& error) {
                    kit::os::MemoryRegion region;
                    if (!kit::os::QueryMemoryRegion(at, region, error)) {
                        return false;
                    }
                    base = region.base;
                    length = region.size;
                    free = region.free;
                    return true;
                },
                [&content](std::uintptr_t at, std::size_t length, std::uint32_t& error) {
                    return kit::os::MapUnwritableAt(at, content.data(), length, error);
                },
                step,
            };
            view_ = kit::FindBlockNear(origin, size_, memory);
        }

        ~UnwritableMemory() { kit::os::UnmapUnwritable(view_, size_); }

        UnwritableMemory(const UnwritableMemory&) = delete;
        UnwritableMemory& operator=(const UnwritableMemory&) = delete;

        // Null when no place was found.
        std::uintptr_t address() const noexcept { return reinterpret_cast<std::uintptr_t>(view_); }

        // The system's code for a refused opening of the view's protection.
        std::uint32_t RefusalCode() const
        {
            std::uint32_t error = 0;
            const auto    first = *static_cast<const unsigned char*>(view_);  // the same byte again, should it go in
            kit::os::ProtectedWrite(view_, &first, 1, error);
            return error;
        }

    private:
        void*       view_ = nullptr;
        std::size_t size_ = 0;
    };

    // The kit's line for a patch whose protection was not opened, as captured.
    inline std::string RefusedLine(const char* what, std::uintptr_t address, std::uint32_t code)
    {
        return fmt::format(
            "error|Failed to open the page protection of the {} at 0x{:X} with code: 0x{:08X}; it is left as it was",
            what, address, code);
    }
}
