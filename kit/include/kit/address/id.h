#pragma once
// Address Library identifiers and the addresses they name.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kit
{
    // An identifier per runtime; VR looks the Special Edition one up in its
    // own database. An identifier of 0 gives address 0 without a lookup.
    struct GameAddressId
    {
        constexpr GameAddressId(std::uint64_t se, std::uint64_t ae) noexcept : seId(se), aeId(ae), vrId(se) {}

        // The identifier of the running runtime.
        std::uint64_t Id() const noexcept;

        // The game executable's base plus the identifier's offset; a missing
        // identifier ends the process through the fatal report.
        std::uintptr_t Address() const;

        std::uint64_t seId;
        std::uint64_t aeId;
        std::uint64_t vrId;
    };

    // A game address per runtime: an identifier on the Special Edition, one on
    // the Anniversary Edition, and a plain offset from the executable's base
    // on VR, used without a lookup.
    struct PerRuntimeAddress
    {
        std::uint64_t seId;
        std::uint64_t aeId;
        std::uint64_t vrOffset;
    };

    // The player character's virtual tables. Only entry 2, the animation-event
    // table (AnimEventVtbl_PC), is known here; the others give address 0.
    inline constexpr std::size_t       kPlayerTableCount = 17;
    extern const PerRuntimeAddress     PlayerTableIds[kPlayerTableCount];

    // Entry `index` of PlayerTableIds; an index past the list ends the
    // process through the fatal report.
    PerRuntimeAddress PlayerTable(std::size_t index);

    // A game function by identifier, as a callable pointer of its type.
    template <class Function>
    Function GameFunction(const GameAddressId& id)
    {
        return reinterpret_cast<Function>(id.Address());
    }

    namespace detail
    {
        // Where a game function is called through: first a resolver, which
        // looks the identifier up, keeps the address and makes the call.
        template <GameAddressId Id, class Function>
        struct GameFunctionSlot;

        template <GameAddressId Id, class Result, class... Args>
        struct GameFunctionSlot<Id, Result(Args...)>
        {
            using Pointer = Result (*)(Args...);

            static Result Resolve(Args... args)
            {
                const auto function = GameFunction<Pointer>(Id);
                pointer.store(function, std::memory_order_relaxed);
                return function(args...);
            }

            static inline constinit std::atomic<Pointer> pointer{ &Resolve };
        };
    }

    // Calls the game function of type `Function` named by `Id`. The identifier
    // is looked up at the first call, where a missing one ends the process
    // through the fatal report; later calls go straight to the game.
    template <GameAddressId Id, class Function, class... Args>
    decltype(auto) GameCall(Args... args)
    {
        return detail::GameFunctionSlot<Id, Function>::pointer.load(std::memory_order_relaxed)(args...);
    }

    // A call site's offset pair: the Anniversary Edition value on that
    // runtime, the other on the Special Edition and VR.
    std::int32_t Relocate(std::int32_t seAndVr, std::int32_t ae) noexcept;

    // A resolved game address: an identifier's address plus a byte offset.
    class GameAddress
    {
    public:
        GameAddress(const GameAddressId& id, std::int64_t offset = 0);
        explicit GameAddress(const PerRuntimeAddress& address);

        std::uintptr_t address() const noexcept { return address_; }

    private:
        std::uintptr_t address_;
    };
}
