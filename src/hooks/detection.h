#pragma once

#include "kit/hook/call_target.h"
#include "kit/re/objects.h"

#include <cstdint>

// The detection hook: in place of the game's detection call, it keeps
// characters with a higher base Sneak than the player's off the stealth meter.
// Its entry is assembly (detection_entry.S): a call whose target is not the
// player goes straight on to replacedCalculateDetection.
extern "C" std::uintptr_t calculateDetection(RE::Actor* source, RE::Actor* target, std::int32_t* detectionValue,
    std::uintptr_t a4, std::uintptr_t a5, std::uintptr_t a6, std::uintptr_t a7, std::uintptr_t a8, std::uintptr_t a9,
    std::uintptr_t a10);

extern constinit kit::CallTarget<decltype(calculateDetection)> replacedCalculateDetection;
