/*
 * Loads a game executable as a library, fetches its interface through one exported function and
 * hands it out only if the version matches. Each failure returns null and describes itself in
 * `error` when the caller passed one.
 */
#include "game/client.h"

#include "os/os.h"

namespace game
{
    const GameInterface* LoadGame(const std::filesystem::path& executable, std::string* error)
    {
        void* library = kit::os::OpenLibrary(executable);
        if (!library) {
            if (error) {
                *error = kit::os::LastLibraryError();
            }
            return nullptr;
        }
        const auto entry = reinterpret_cast<InterfaceFunction>(kit::os::LibrarySymbol(library, kInterfaceExport));
        if (!entry) {
            if (error) {
                *error = "no game interface in " + executable.string();
            }
            return nullptr;
        }
        const GameInterface* game = entry();
        // Versions must be equal, as the interface is a plain structure read by its layout. A null
        // interface is reported as version 0.
        if (!game || game->interfaceVersion != GameInterface::kVersion) {
            if (error) {
                *error = executable.string() + " offers game interface version " +
                         std::to_string(game ? game->interfaceVersion : 0) + ", not " +
                         std::to_string(GameInterface::kVersion);
            }
            return nullptr;
        }
        return game;
    }

    std::filesystem::path VariantExecutable(const std::string& variant)
    {
        // Every variant but "vr" shares one file name, so "ae629" gives game/ae629/SkyrimSE.exe.
        const char* name = variant == "vr" ? "SkyrimVR.exe" : "SkyrimSE.exe";
        return kit::os::ExecutablePath().parent_path() / "game" / variant / name;
    }
}
