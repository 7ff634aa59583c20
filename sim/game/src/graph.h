#pragma once
// The player character's animation-event table: slot 1 is the game's own
// function. The table lies at its identifier in the Special and Anniversary
// Editions, and 0x16E2BD8 bytes into the image on VR.

#include "game/interface.h"

#include <cstdint>

namespace game
{
    inline constexpr std::uintptr_t kVrPlayerGraphTableOffset = 0x16E2BD8;

    // The table as the Special and Anniversary Editions keep it (read-only data).
    std::uintptr_t StaticPlayerGraphTable();

    // The running edition's table.
    std::uintptr_t PlayerGraphTable();

    // A call through slot 1 of the table, on the player's graph object.
    std::uintptr_t CallPlayerGraph(std::uintptr_t second, std::uintptr_t third);

    const GraphCall& LastGraphCall();
    void             SetGraphResult(std::uintptr_t result);
}
