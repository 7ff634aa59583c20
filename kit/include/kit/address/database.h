#pragma once
// The Address Library database: identifiers of game functions and data
// mapped to offsets from the game executable's base. Two file forms: the
// binary one of the Special and Anniversary Editions and the CSV of VR.
// docs/ADDRESS_LIBRARY.md describes both.

#include "kit/host/version.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kit
{
    enum class Runtime;

    // Why a database could not be read.
    enum class DatabaseError
    {
        none,
        cannotOpen,         // the file is missing or cannot be opened
        unsupportedFormat,  // the header names a format (or pointer size) this reader does not read
        versionMismatch,    // the file is for another game version
        cannotMap,          // the file cannot be mapped into memory
        unhandledType,      // an entry's type code is unknown
        truncated,          // the file ends before its header or its entries do
        tooManyRows,        // VR: more rows than the header's count
        tooFewRows,         // VR: fewer rows than the header's count
    };

    struct DatabaseEntry
    {
        std::uint64_t id;
        std::uint64_t offset;
    };

    // Entries sorted by identifier. A failed decode leaves the database empty.
    class AddressDatabase
    {
    public:
        struct Result
        {
            DatabaseError error = DatabaseError::none;
            std::string   detail;         // the format number, the header text, ...
            std::uint64_t expected = 0;   // the header's entry (row) count
            std::uint64_t loaded = 0;     // entries (rows) read
        };

        // Decoders of the two file forms, for bytes already in memory; they
        // read nothing outside `bytes`. Entries may come in any order.
        Result DecodeBinary(std::span<const std::byte> bytes, const VersionQuad& expected);
        Result DecodeCsv(std::span<const std::byte> bytes, const VersionQuad& expected);

        // The file of the running game in Data/SKSE/Plugins, relative to the
        // current directory.
        static std::filesystem::path PathFor(Runtime runtime, const VersionQuad& version);

        // Loads the file; every failure ends the process through the fatal report.
        void Load(const std::filesystem::path& path, Runtime runtime, const VersionQuad& version);

        // The offset of an identifier; of a repeated one, the first in the file.
        std::optional<std::uint64_t> Offset(std::uint64_t id) const noexcept;

        std::size_t size() const noexcept { return ids_.size(); }

        // The database that Init loaded.
        static AddressDatabase& Get() noexcept;

    private:
        void Clear() noexcept;
        void Store(std::vector<std::uint64_t> ids, std::vector<std::uint64_t> offsets, bool ascending);

        std::vector<std::uint64_t> ids_;      // ascending
        std::vector<std::uint64_t> offsets_;  // offsets_[i] is the offset of ids_[i]
        // When ids are dense and unique: bit `id` of present_ is set for each
        // id, and ranks_[w] counts the set bits before word w, so an id's
        // position is found without a search.
        std::vector<std::uint64_t> present_;
        std::vector<std::uint32_t> ranks_;
    };
}
