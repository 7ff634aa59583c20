#pragma once
// What the game's functions at the call sites were called with, and what
// they answer.

#include "game/interface.h"

#include <cstdint>

namespace game
{
    const DetectionCall&  LastDetection();
    void                  SetDetectionResult(std::uintptr_t result);
    const PickpocketCall& LastPickpocket();
    void                  SetPickpocketResult(std::int32_t result);
    const PickpocketCall& LastDisplayChance();
    void                  SetDisplayChanceResult(std::int32_t result);
    const InterfaceCall&  LastInterface();
    const DisplayResult&  LastDisplay();
}
