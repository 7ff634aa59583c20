#pragma once
// What the game stand-in's executable offers the tools around it (the session
// and the tests): set-up and observation, never anything the plugin uses.
// The module exports one function, QuietpawGame_Interface, that returns it.

#include <cstdint>

namespace game
{
    struct GameInterface
    {
        static constexpr std::uint32_t kVersion = 1;

        std::uint32_t interfaceVersion;
        std::uint16_t fileVersion[4];  // the version this executable is stamped with
        const char*   executableName;  // "SkyrimSE.exe" or "SkyrimVR.exe"

        // Where the executable's image starts.
        std::uintptr_t (*ImageBase)();

        // The text the game keeps at its folder-name identifier.
        const char* (*FolderName)();

        // Writes this version's Address Library database into the folder
        // (Data/SKSE/Plugins of a game folder), with `fillerEntries`
        // identifiers of no meaning beside the game's own. Returns the file's
        // path, or null when it cannot be written. The text lives until the
        // next call.
        const char* (*WriteAddressLibrary)(const char* pluginsFolder, std::uint64_t fillerEntries);
    };

    using InterfaceFunction = const GameInterface* (*)();
    inline constexpr const char* kInterfaceExport = "QuietpawGame_Interface";
}
