#pragma once
// The scene: the game's objects, made for the tools around the game, and the
// game functions that answer from them.

#include "game/interface.h"

#include <cstdint>

namespace game
{
    void*          Player();
    void*          CreateActor(const ActorSpec& spec);
    void           SetPlayerSneak(float sneak);
    std::uint32_t* ActorFlags(void* actor);
    void*          CreateItem(const char* name);
    void*          CreateReference(std::uint8_t baseFormType, float x, float y, float z);
    void           SetCombatGroup(void* actor, void* group);

    // The game's functions reached by identifier.
    bool SightCheck(void* actor, void* other, bool* out) noexcept;
    bool RunningCheck(void* actor) noexcept;

    std::uint32_t SightChecks();
    std::uint32_t RunningChecks();

    // Every game function and virtual slot that answers the plugin counts its calls here.
    void          CountGameCall() noexcept;
    std::uint32_t GameCalls();
}
