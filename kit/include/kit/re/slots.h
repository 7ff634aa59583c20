#pragma once
// Calls of the game's virtual functions by slot index, through the object's
// table pointer: the game's tables are the game's, not this compiler's.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace RE
{
    // The entry `slot` of the table that `object` starts with.
    inline std::uintptr_t SlotOf(const void* object, std::size_t slot) noexcept
    {
        std::uintptr_t table;
        std::memcpy(&table, object, sizeof table);
        std::uintptr_t entry;
        std::memcpy(&entry, reinterpret_cast<const void*>(table + slot * sizeof entry), sizeof entry);
        return entry;
    }

    // Calls the function in `slot` with the object first, as the game does.
    template <class Result, class... Args>
    Result CallSlot(const void* object, std::size_t slot, Args... args)
    {
        return reinterpret_cast<Result (*)(const void*, Args...)>(SlotOf(object, slot))(object, args...);
    }
}
