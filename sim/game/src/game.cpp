// The game stand-in's executable: its data at Address Library identifiers,
// its database, and the interface that the session and the tests use.

#include "game/address_library.h"
#include "game/interface.h"
#include "variant.h"

#include <string>
#include <vector>

extern "C" std::uintptr_t GameImageBase();

namespace game
{
    namespace
    {
        // The name of the game's folder under "My Games".
        const char folderName[] = "Skyrim Special Edition";

        constexpr std::uint64_t kFolderNameSe = 508778;
        constexpr std::uint64_t kFolderNameAe = 380738;

        // Identifiers of the filler entries start far above the game's own.
        constexpr std::uint64_t kFirstFillerId = 2'000'000;

        std::uint64_t OffsetOf(const void* address)
        {
            return reinterpret_cast<std::uintptr_t>(address) - GameImageBase();
        }

        // The game's identifiers; VR is looked up with the Special Edition ones.
        std::vector<LibraryEntry> OwnEntries()
        {
            const bool anniversary = RunningEdition() == Edition::anniversary;
            return {
                { anniversary ? kFolderNameAe : kFolderNameSe, OffsetOf(folderName) },
            };
        }

        const char* FolderName() { return folderName; }

        const char* WriteAddressLibrary(const char* pluginsFolder, std::uint64_t fillerEntries)
        {
            static std::string written;
            try {
                auto entries = OwnEntries();
                entries.reserve(entries.size() + fillerEntries);
                for (std::uint64_t i = 0; i < fillerEntries; ++i) {
                    entries.push_back({ kFirstFillerId + i * 3, (i * 0x9E3779B97F4A7C15ull) % 0x4000000 });
                }
                const auto file = std::filesystem::path{ pluginsFolder } / LibraryFileName(kFileVersion);
                if (!WriteLibrary(file, kFileVersion, entries)) {
                    return nullptr;
                }
                written = file.string();
                return written.c_str();
            } catch (...) {
                return nullptr;
            }
        }

        const GameInterface gameInterface{
            GameInterface::kVersion,
            { kFileVersion[0], kFileVersion[1], kFileVersion[2], kFileVersion[3] },
            kExecutableName,
            &GameImageBase,
            &FolderName,
            &WriteAddressLibrary,
        };
    }
}

extern "C" const game::GameInterface* QuietpawGame_Interface()
{
    return &game::gameInterface;
}
