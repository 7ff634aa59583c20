#pragma once

#include "kit/hook/call_target.h"
#include "kit/re/objects.h"

#include <cstdint>

// The pickpocket hooks (the chance and its display): the alternative formula,
// or the game's own with three log lines.
std::int32_t calculatePickpocketChance(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
    float weightStolen, RE::Actor* thief, RE::Actor* target, std::uintptr_t passThrough, RE::TESForm* form);

extern constinit kit::CallTarget<decltype(calculatePickpocketChance)> replacedCalculatePickpocketChance;

// The pickpocket Gfx hook: the menu does not show the chance.
bool setPickpocketUI(std::uintptr_t a1, std::uintptr_t a2, std::uintptr_t a3, bool flag);

extern constinit kit::CallTarget<decltype(setPickpocketUI)> replacedSetPickpocketUI;
