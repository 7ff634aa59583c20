/*
 * Builds the path of the log folder under the user's documents. Outside VR the game's folder name
 * is read from the game's own memory by address id, so the module has to be identified beforehand.
 */
#include "kit/log/directory.h"

#include "kit/address/id.h"
#include "kit/address/module.h"
#include "kit/log/log.h"
#include "os/os.h"

#include <cstring>
#include <string>

namespace kit
{
    namespace
    {
        // The game's own name for its folder under "My Games".
        std::string GameFolderName()
        {
            if (GameModule::Get().runtime == Runtime::VR) {
                return "Skyrim VR";
            }
            const auto* text = reinterpret_cast<const char*>(GameAddressId{ 508778, 380738 }.Address());
            // The read stops after 260 characters if no terminator comes earlier, and the result
            // is a copy.
            return std::string{ text, strnlen(text, 260) };
        }
    }

    std::optional<std::filesystem::path> log_directory()
    {
        auto documents = os::DocumentsFolder();
        if (!documents) {
            LogError("failed to get known folder path");
            return std::nullopt;
        }
        return *documents / "My Games" / GameFolderName() / "SKSE";
    }
}

namespace kit
{
    std::string ToActiveCodePage(const std::filesystem::path& path) { return os::ToNarrow(path); }
}
