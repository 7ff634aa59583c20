#pragma once
// The game's side of the Address Library: it writes the database files that
// the kit reads. Written from the file format alone (docs/ADDRESS_LIBRARY.md).

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace game
{
    using FileVersion = std::array<std::uint16_t, 4>;

    struct LibraryEntry
    {
        std::uint64_t id;
        std::uint64_t offset;
    };

    // The file name the game version's database has: "version-1-5-97-0.bin"
    // (Special Edition), "versionlib-1-6-1170-0.bin" (Anniversary Edition,
    // minor version 6) or "version-1-4-15-0.csv" (VR, minor version 4).
    std::string LibraryFileName(const FileVersion& version);

    // Writes the database in the form its file name calls for; entries in
    // any order. Returns false when the file cannot be written.
    bool WriteLibrary(const std::filesystem::path& file, const FileVersion& version,
        std::span<const LibraryEntry> entries);
}
