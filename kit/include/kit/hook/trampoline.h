#pragma once
// The trampoline: blocks of executable memory near the game's code that hold
// the stubs through which patched call sites reach their hooks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit
{
    class Trampoline
    {
    public:
        explicit Trampoline(std::string_view name);
        ~Trampoline();
        Trampoline(const Trampoline&) = delete;
        Trampoline& operator=(const Trampoline&) = delete;

        // Makes `block` the current block, none of it used and no stub
        // recorded; the previous block stays where it is. `owned` blocks are
        // the kit's own, released when the trampoline ends.
        void SetBlock(std::byte* block, std::size_t capacity, bool owned);

        // Takes `bytes` from the current block; too few free bytes end the
        // process through the fatal report.
        std::byte* Allocate(std::size_t bytes);

        // The stub recorded in the current block for a destination, if any.
        std::byte* StubFor(std::uintptr_t destination) const noexcept;
        void       RecordStub(std::uintptr_t destination, std::byte* stub);

        // The debug line "{name} => {used}B / {capacity}B ({percent})".
        void LogUsage() const;

        std::string_view name() const noexcept { return name_; }
        std::byte*       block() const noexcept { return block_; }
        std::size_t      used() const noexcept { return used_; }
        std::size_t      capacity() const noexcept { return capacity_; }

    private:
        struct Stub
        {
            std::uintptr_t destination;
            std::byte*     stub;
        };

        void ReleaseOwned() noexcept;

        std::string       name_;
        std::byte*        block_ = nullptr;
        std::size_t       capacity_ = 0;
        std::size_t       used_ = 0;
        bool              owned_ = false;
        std::vector<Stub> stubs_;
    };

    // The process-wide trampoline "Default Trampoline", made at the first call.
    Trampoline& DefaultTrampoline();

    // Gives the default trampoline a new block of exactly `bytes`: from the
    // host's branch pool when `preferBranchPool` and the host grants it,
    // otherwise a block of the kit's own within 2 GiB of the game's code.
    void ReserveTrampoline(std::size_t bytes, bool preferBranchPool);

    // The search for a block of the kit's own, over the system's memory
    // primitives (passed in, so the search can be shown on any address space).
    struct NearMemory
    {
        std::function<bool(std::uintptr_t address, std::uintptr_t& base, std::size_t& size, bool& free,
            std::uint32_t& error)>
            query;
        std::function<void*(std::uintptr_t address, std::size_t size, std::uint32_t& error)> allocate;
        std::size_t                                                                            granularity;
    };

    // Scans upwards from `origin` for a free region that takes `size` bytes
    // within 2 GiB of it; logs each refusal. Null when there is none.
    void* FindBlockNear(std::uintptr_t origin, std::size_t size, const NearMemory& memory);

    // Makes the 5-byte call at `site` lead through a 14-byte stub in the
    // trampoline's current block to `hook`; returns the function it called
    // before. When the site's page protection cannot be opened, the site is
    // left as it was, an error line names it, and nothing is returned.
    std::optional<std::uintptr_t> PatchCallSite(Trampoline& trampoline, std::uintptr_t site, std::uintptr_t hook);

    // Replaces the 8-byte entry `slot` of the table at `table`; returns the
    // entry it held. When the slot's page protection cannot be opened, the
    // slot is left as it was, an error line names it, and nothing is returned.
    std::optional<std::uintptr_t> ReplaceVirtualSlot(std::uintptr_t table, std::size_t slot, std::uintptr_t function);

    // What a protected write did.
    enum class WriteOutcome
    {
        written,      // the bytes are in and the previous protection is back
        notOpened,    // the protection could not be opened: nothing is written
        notRestored,  // the bytes are in, but their pages stay open for writing
    };

    // Copies bytes over game memory, with its page protection opened for
    // reading, writing and executing around the write and put back
    // afterwards; `error` gets the system's error code when it is not `written`.
    WriteOutcome ProtectedWrite(std::uintptr_t address, const void* bytes, std::size_t size, std::uint32_t& error);
}
