#pragma once
// Loading the game stand-in's executable into this process, as the game
// process would have it.

#include "game/interface.h"

#include <filesystem>
#include <string>

namespace game
{
    // Loads the executable image from the path and returns its interface;
    // null, with `error` filled, when it cannot be loaded or offers another
    // version of the interface.
    const GameInterface* LoadGame(const std::filesystem::path& executable, std::string* error = nullptr);

    // The folder of prebuilt game executables beside the running program:
    // bin/game/<variant>/, variants "se", "ae", "ae353", "ae629", "vr", "unversioned".
    std::filesystem::path VariantExecutable(const std::string& variant);
}
