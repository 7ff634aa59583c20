/*
 * Redirects call instructions and virtual table entries to hook functions. ReserveTrampoline
 * obtains a block of executable memory, from the host's pool or through FindBlockNear, and gives
 * it to the default Trampoline. PatchCallSite carves a small jump stub for each distinct hook out
 * of that block and points the call at the stub, because a near call spans only 2 GiB either way
 * while the hook may lie anywhere. A block must therefore be set before the first call site is
 * patched. ReplaceVirtualSlot needs no block, since a slot holds a full address.
 */
#include "kit/hook/trampoline.h"

#include "kit/address/module.h"
#include "kit/host/init.h"
#include "kit/log/fatal.h"
#include "os/os.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace kit
{
    namespace
    {
        // Six bytes of indirect jump followed by the eight-byte address it reads.
        constexpr std::size_t    kStubSize = 14;
        constexpr std::uintptr_t kReach = std::uintptr_t{ 1 } << 31;  // what a signed 32-bit displacement spans

        // With a step of 0x10000, 0x12345 becomes 0x20000 and 0x20000 stays as it is. The step
        // must not be zero, but it need not be a power of two.
        std::uintptr_t AlignUp(std::uintptr_t value, std::size_t step) noexcept
        {
            const auto rest = value % step;
            return rest ? value + (step - rest) : value;
        }

        NearMemory SystemMemory()
        {
            return NearMemory{
                [](std::uintptr_t address, std::uintptr_t& base, std::size_t& size, bool& free, std::uint32_t& error) {
                    os::MemoryRegion region;
                    if (!os::QueryMemoryRegion(address, region, error)) {
                        return false;
                    }
                    base = region.base;
                    size = region.size;
                    free = region.free;
                    return true;
                },
                [](std::uintptr_t address, std::size_t size, std::uint32_t& error) {
                    return os::AllocateExecutableAt(address, size, error);
                },
                os::AllocationGranularity(),
            };
        }

        // Writes a patch over `what` at `address`; false, with the bytes left
        // as they were, when the protection cannot be opened.
        bool WritePatch(std::string_view what, std::uintptr_t address, const void* bytes, std::size_t size)
        {
            std::uint32_t error = 0;
            switch (ProtectedWrite(address, bytes, size, error)) {
            case WriteOutcome::written:
                return true;
            case WriteOutcome::notRestored:
                // The patch is in and leads where it should; only the protection stays open.
                LogError("Failed to restore the page protection of the {} at 0x{:X} with code: 0x{:08X}; the patch is "
                         "written",
                    what, address, error);
                return true;
            case WriteOutcome::notOpened:
                break;
            }
            LogError("Failed to open the page protection of the {} at 0x{:X} with code: 0x{:08X}; it is left as it was",
                what, address, error);
            return false;
        }
    }

    Trampoline::Trampoline(std::string_view name) : name_(name) {}

    Trampoline::~Trampoline() { ReleaseOwned(); }

    // Only a block the trampoline owns is given back here; one taken from the host's pool is set
    // with owned false and left alone.
    void Trampoline::ReleaseOwned() noexcept
    {
        if (owned_ && block_) {
            os::ReleaseExecutable(block_, capacity_);
        }
    }

    void Trampoline::SetBlock(std::byte* block, std::size_t capacity, bool owned)
    {
        // The previous block stays: patched sites still lead through it.
        block_ = block;
        capacity_ = capacity;
        used_ = 0;
        owned_ = owned;
        // The recorded stubs lie in the previous block, which may be out of reach of sites patched
        // from now on. Forgetting them makes the next patch to the same hook build a new stub in
        // the new block.
        stubs_.clear();
    }

    std::byte* Trampoline::Allocate(std::size_t bytes)
    {
        // used_ never exceeds capacity_, so the subtraction cannot wrap, whereas adding bytes to
        // used_ could overflow for a huge request and pass the test.
        if (!block_ || bytes > capacity_ - used_) {
            FatalReport("Failed to handle allocation request");
        }
        std::byte* start = block_ + used_;
        used_ += bytes;
        return start;
    }

    // Null means that no stub for this destination exists in the current block, which
    // PatchCallSite takes as the sign to allocate one.
    std::byte* Trampoline::StubFor(std::uintptr_t destination) const noexcept
    {
        const auto found = std::find_if(stubs_.begin(), stubs_.end(),
            [&](const Stub& stub) { return stub.destination == destination; });
        return found == stubs_.end() ? nullptr : found->stub;
    }

    void Trampoline::RecordStub(std::uintptr_t destination, std::byte* stub) { stubs_.push_back({ destination, stub }); }

    void Trampoline::LogUsage() const
    {
        // An empty trampoline reports 0 instead of dividing by zero; 14 bytes used of 56 give
        // 25.00%.
        const double percent = capacity_ ? static_cast<double>(used_) / static_cast<double>(capacity_) * 100.0 : 0.0;
        LogDebug("{} => {}B / {}B ({:05.2f}%)", name_, used_, capacity_, percent);
    }

    Trampoline& DefaultTrampoline()
    {
        static Trampoline trampoline{ "Default Trampoline" };
        return trampoline;
    }

    // Scans upwards from origin, one memory region at a time, and returns the first block that
    // could be allocated. A failed allocation only moves the scan on to the next region, while a
    // failed query ends it. Null means that nothing within reach was free and large enough.
    void* FindBlockNear(std::uintptr_t origin, std::size_t size, const NearMemory& memory)
    {
        // A reported granularity of zero would make AlignUp divide by zero.
        const auto step = std::max<std::size_t>(memory.granularity, 1);
        // For origin 0x140000000 and size 0x1000 this is 0x1BFFFF000, so the block's end is at
        // most 0x1C0000000.
        const auto highest = origin + kReach - size;  // the last start whose block lies wholly within reach
        std::uintptr_t at = AlignUp(origin, step);
        while (at <= highest) {
            std::uintptr_t base = 0;
            std::size_t    length = 0;
            bool           free = false;
            std::uint32_t  error = 0;
            if (!memory.query(at, base, length, free, error)) {
                LogError("VirtualQuery failed with code: 0x{:08X}", error);
                return nullptr;
            }
            const std::uintptr_t end = base + length;
            if (free) {
                // The region may begin below the scan position, so the fit is measured from start
                // and not from the region's base. A free region from 0x7FFE1000 to 0x7FFF8000, met
                // at 0x7FFF0000, has only 0x8000 bytes to offer.
                const auto start = AlignUp(std::max(base, at), step);
                if (start <= highest && start + size <= end) {
                    if (void* block = memory.allocate(start, size, error)) {
                        return block;
                    }
                    LogWarn("VirtualAlloc failed with code: 0x{:08X}", error);
                }
            }
            // Regions only move the scan upwards; one that ends at the top of
            // the address space ends it.
            const std::uintptr_t next = end > at ? AlignUp(end, step) : at + step;
            if (next <= at) {
                break;
            }
            at = next;
        }
        return nullptr;
    }

    // The host's pool is tried first when preferred and present; a null answer from it falls
    // through to the kit's own scan.
    void ReserveTrampoline(std::size_t bytes, bool preferBranchPool)
    {
        auto&       trampoline = DefaultTrampoline();
        const auto& store = HostInterfaceStore::Get();
        if (preferBranchPool && store.trampoline && store.trampoline->AllocateFromBranchPool) {
            if (void* block = store.trampoline->AllocateFromBranchPool(store.pluginHandle, bytes)) {
                trampoline.SetBlock(static_cast<std::byte*>(block), bytes, false);
                trampoline.LogUsage();
                return;
            }
        }
        // The scan starts at the game's base address, so GameModule::Identify must have run
        // before.
        void* block = FindBlockNear(GameModule::Get().base, bytes, SystemMemory());
        if (!block) {
            FatalReport("failed to create trampoline");
        }
        trampoline.SetBlock(static_cast<std::byte*>(block), bytes, true);
        trampoline.LogUsage();
    }

    WriteOutcome ProtectedWrite(std::uintptr_t address, const void* bytes, std::size_t size, std::uint32_t& error)
    {
        switch (os::ProtectedWrite(reinterpret_cast<void*>(address), bytes, size, error)) {
        case os::WriteOutcome::written:
            return WriteOutcome::written;
        case os::WriteOutcome::notRestored:
            return WriteOutcome::notRestored;
        // Leaving the switch here gives the function a return value on every path, and a value
        // outside the three cases also counts as not opened.
        case os::WriteOutcome::notOpened:
            break;
        }
        return WriteOutcome::notOpened;
    }

    // Returns the address the call led to before, so that the hook can pass control on, or nothing
    // if the site could not be opened. The site must hold a five-byte relative call, as the four
    // bytes after its first are read as the displacement.
    std::optional<std::uintptr_t> PatchCallSite(Trampoline& trampoline, std::uintptr_t site, std::uintptr_t hook)
    {
        std::int32_t displacement;
        std::memcpy(&displacement, reinterpret_cast<const void*>(site + 1), sizeof displacement);
        // The displacement counts from the end of the instruction and is sign-extended first, so
        // calls backwards work too: at site 0x140001000 a displacement of -0x105 gives
        // 0x140000F00.
        const std::uintptr_t previous = site + 5 + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(displacement));

        // Sites that lead to the same hook share one stub, so a further site costs no room in the
        // block.
        std::byte* stub = trampoline.StubFor(hook);
        const bool fresh = stub == nullptr;
        if (fresh) {
            stub = trampoline.Allocate(kStubSize);
            trampoline.RecordStub(hook, stub);
            trampoline.LogUsage();
        }

        // The unsigned difference wraps when the stub lies below the site, and the signed cast
        // turns it into the right negative distance. The range is tested because the block was
        // placed relative to the module's base, not to this site.
        const auto distance = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(stub) - (site + 5));
        if (distance < std::numeric_limits<std::int32_t>::min() || distance > std::numeric_limits<std::int32_t>::max()) {
            FatalReport("displacement is out of range");
        }

        // The stub is filled before the call is redirected, so a thread passing through the site
        // cannot land in unwritten bytes. If the patch then fails, the recorded stub is complete
        // and a later attempt can reuse it.
        if (fresh) {
            // jmp [rip+0]; then the hook's address.
            std::array<std::byte, kStubSize> code{ std::byte{ 0xFF }, std::byte{ 0x25 } };
            // Bytes 2 to 5 stay zero: they are the jump's displacement, so it reads its target
            // from directly behind itself, at offset 6.
            std::memcpy(code.data() + 6, &hook, sizeof hook);
            std::memcpy(stub, code.data(), code.size());
        }

        std::array<std::byte, 5> call{ std::byte{ 0xE8 } };
        const auto               newDisplacement = static_cast<std::int32_t>(distance);
        std::memcpy(call.data() + 1, &newDisplacement, sizeof newDisplacement);
        if (!WritePatch("call site", site, call.data(), call.size())) {
            return std::nullopt;
        }
        return previous;
    }

    std::optional<std::uintptr_t> ReplaceVirtualSlot(std::uintptr_t table, std::size_t slot, std::uintptr_t function)
    {
        // Slots are counted in pointers, so slot 5 lies 40 bytes into a 64-bit table.
        const std::uintptr_t entry = table + slot * sizeof(std::uintptr_t);
        std::uintptr_t       previous;
        std::memcpy(&previous, reinterpret_cast<const void*>(entry), sizeof previous);
        if (!WritePatch("table slot", entry, &function, sizeof function)) {
            return std::nullopt;
        }
        return previous;
    }
}
