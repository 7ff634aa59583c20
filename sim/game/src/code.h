#pragma once
// The names the game's C++ and its assembly (asm/sysv.S, asm/win64.S) share.

#include "game/interface.h"

#include <cstddef>
#include <cstdint>

extern "C"
{
    std::uintptr_t GameImageBase();

    // The calling thread's ID, as the system numbers threads.
    std::uint32_t GameCurrentThreadId() noexcept;

    // Takes write access from the pages of [start, start + size), both
    // page-aligned: read-only from then on. False when the system refuses.
    bool GameProtectReadOnly(void* start, std::size_t size) noexcept;

    // The routines that hold the call sites, in the Special Edition layout
    // and the Anniversary Edition layout.
    std::uintptr_t GameDetectionRoutineSe(void* source, void* target, std::int32_t* value, std::uintptr_t a4,
        std::uintptr_t a5, std::uintptr_t a6, std::uintptr_t a7, std::uintptr_t a8, std::uintptr_t a9,
        std::uintptr_t a10);
    std::uintptr_t GameDetectionRoutineAe(void* source, void* target, std::int32_t* value, std::uintptr_t a4,
        std::uintptr_t a5, std::uintptr_t a6, std::uintptr_t a7, std::uintptr_t a8, std::uintptr_t a9,
        std::uintptr_t a10);
    std::int32_t GamePickpocketRoutineSe(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
        float weightStolen, void* thief, void* target, std::uintptr_t passThrough, void* form);
    std::int32_t GamePickpocketRoutineAe(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
        float weightStolen, void* thief, void* target, std::uintptr_t passThrough, void* form);
    std::int32_t GameDisplayRoutineSe(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
        float weightStolen, void* thief, void* target, std::uintptr_t passThrough, void* form);
    std::int32_t GameDisplayRoutineAe(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
        float weightStolen, void* thief, void* target, std::uintptr_t passThrough, void* form);

    // The game's functions that the call sites call.
    std::uintptr_t GameCalculateDetection(void* source, void* target, std::int32_t* value, std::uintptr_t a4,
        std::uintptr_t a5, std::uintptr_t a6, std::uintptr_t a7, std::uintptr_t a8, std::uintptr_t a9,
        std::uintptr_t a10) noexcept;
    std::int32_t GamePickpocketChance(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
        float weightStolen, void* thief, void* target, std::uintptr_t passThrough, void* form) noexcept;
    // The display routine's own chance function, a function of its own.
    std::int32_t GameDisplayChance(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
        float weightStolen, void* thief, void* target, std::uintptr_t passThrough, void* form) noexcept;
    bool GameSetPickpocketInterface(std::uintptr_t thief, std::uintptr_t target, std::uintptr_t chance,
        bool flag) noexcept;

    // Where the display routine keeps the results of its two calls: the
    // chance at +0, the interface's answer at +4.
    extern game::DisplayResult GameDisplayResult;
}

static_assert(offsetof(game::DisplayResult, chance) == 0);
static_assert(offsetof(game::DisplayResult, shown) == 4);
