#pragma once
// The Address Library database: identifiers of game functions and data
// mapped to offsets from the game executable's base. Two file forms: the
// binary one of the Special and Anniversary Editions and the CSV of VR.
// docs/ADDRESS_LIBRARY.md describes both.

#include "kit/host/version.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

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

    namespace detail
    {
        // Memory of std::malloc, so that a block can shrink in place.
        struct FreeBlock
        {
            void operator()(void* block) const noexcept;
        };
        template <class T>
        using Block = std::unique_ptr<T[], FreeBlock>;

        // An entry of the sparse index: the identifier less the smallest one
        // (its low 32 bits in the narrow form), and the offset.
        template <class Word>
        struct Record
        {
            Word key;
            Word offset;
        };
    }

    // The identifiers and offsets of a database, held for lookups. Dense
    // identifiers get a bitmap with a count per word; others a table of
    // buckets by identifier. Offsets take 32 bits each while every offset
    // fits. IndexBuilder (kit/src/address/index.h) makes one.
    class AddressIndex
    {
    public:
        // The offset of an identifier; of a repeated one, the first in the file.
        std::optional<std::uint64_t> Find(std::uint64_t id) const noexcept;

        // Identifiers held; a repeated one counts once.
        std::size_t size() const noexcept { return size_; }

    private:
        friend class IndexBuilder;

        enum class Kind : std::uint8_t
        {
            empty,
            dense,
            sparse,
        };

        Kind          kind_ = Kind::empty;
        bool          wide_ = false;  // 64-bit offsets (dense) or records (sparse)
        std::uint32_t shift_ = 0;     // sparse: (id - base_) >> shift_ is the id's bucket
        std::uint32_t steps_ = 0;     // sparse: halvings that narrow the largest bucket to one record
        std::size_t   size_ = 0;
        std::uint64_t limit_ = 0;     // dense: ids below it have a bit; sparse: the bucket count
        std::uint64_t base_ = 0;      // sparse: the smallest id

        // Dense: bit id % 64 of words_[id / 64] is set for each id, and
        // ranks_[w] counts the ids below word w; an id's position is that
        // count plus the bits below its own, and offsets*_[position] its offset.
        detail::Block<std::uint64_t> words_;
        detail::Block<std::uint32_t> ranks_;
        detail::Block<std::uint32_t> offsets32_;
        detail::Block<std::uint64_t> offsets64_;

        // Sparse: the records of bucket b are [starts_[b], starts_[b + 1]),
        // in id order.
        detail::Block<std::uint32_t>                 starts_;
        detail::Block<detail::Record<std::uint32_t>> records32_;
        detail::Block<detail::Record<std::uint64_t>> records64_;
    };

    // A database of the running game. A failed decode leaves it empty.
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

        // Identifiers held; a repeated one counts once.
        std::size_t size() const noexcept { return index_.size(); }

        // The database that Init loaded.
        static AddressDatabase& Get() noexcept;

    private:
        AddressIndex index_;
    };
}
