#pragma once

#include "kit/hook/call_target.h"

#include <cstdint>

// Installs the player graph hook: slot 1 of the player character's
// animation-event table leads to ProcessPlayerGraphEvent.
void InstallHooks();

// Passes each call on to the entry the slot held before, unchanged.
std::uintptr_t ProcessPlayerGraphEvent(void* self, std::uintptr_t second, std::uintptr_t third);

extern constinit kit::CallTarget<decltype(ProcessPlayerGraphEvent)> replacedProcessPlayerGraphEvent;
