#pragma once
// The game's events: the script event hub and its sources, combat groups
// and their lock, detection events raised by AI processes, and the game's heap.

#include "game/interface.h"

#include <cstdint>

namespace game
{
    // The game's functions reached by identifier.
    void* ScriptEventHubInstance() noexcept;
    void  LockExclusive(void* lock) noexcept;
    void  UnlockExclusive(void* lock) noexcept;
    void  RaiseDetectionEvent(void* process, void* actor, const float* position, std::int32_t soundLevel,
         void* reference) noexcept;
    void* Allocate(std::uint64_t size) noexcept;
    void  Deallocate(void* block) noexcept;

    // For the tools around the game.
    void*         CreateCombatGroup(std::uint32_t members);
    float         SearchRadius(void* group);
    void          SetSearchRadius(void* group, float radius);
    bool          GroupLockedByCaller(void* group);
    std::uint32_t GroupLocks(void* group);
    void          SendCombatEvent(void* actor, std::uint32_t state);
    void          SendOpenCloseEvent(void* opened, void* actor);
    std::uint32_t NoiseCount();
    NoiseEvent    Noise(std::uint32_t index);
    void          SetHubMissing(bool missing);
    std::uint32_t HubInstanceCalls();
    void*         CombatSource();
    void*         OpenCloseSource();
}
