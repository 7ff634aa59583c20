/*
 * Finds the loaded game executable and keeps its base address, path, version and runtime in one
 * function-local object. Identify fills that object and Get hands out a read-only reference to the
 * same one, so Identify has to run before anything relies on what Get returns.
 */
#include "kit/address/module.h"

#include "kit/log/fatal.h"
#include "os/os.h"

namespace kit
{
    namespace
    {
        GameModule& Running() noexcept
        {
            static GameModule game;
            return game;
        }
    }

    const GameModule& GameModule::Get() noexcept { return Running(); }

    void GameModule::Identify()
    {
        auto module = os::FindModule(kSpecialEditionExecutable);
        if (!module) {
            module = os::FindModule(kVrExecutable);
        }
        if (!module) {
            // The lines below dereference the module, so they depend on this call not returning.
            FatalReport("Failed to obtain module handle for: \"{0}\".\nYou have likely renamed the executable to "
                        "something unexpected. Renaming the executable back to \"{0}\" may resolve the issue.",
                kSpecialEditionExecutable);
        }
        const auto fileName = os::ToNarrow(module->path.filename());
        const auto version = os::FileVersion(module->path);
        if (!version) {
            FatalReport("Failed to obtain file version info for: {}\nPlease contact the author of this script "
                        "extender plugin for further assistance.",
                fileName);
        }
        // Nothing is stored until both the module and its version are found. The runtime comes
        // last because it is derived from the version assigned just above.
        auto& game = Running();
        game.base = module->base;
        game.path = module->path;
        game.version = VersionQuad{ (*version)[0], (*version)[1], (*version)[2], (*version)[3] };
        game.runtime = RuntimeOf(game.version);
    }
}
