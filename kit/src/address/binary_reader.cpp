// The binary form: a 32-byte header, then entries coded as steps from the
// previous entry's identifier and offset.

#include "index.h"
#include "readers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace kit
{
    namespace
    {
        constexpr std::uint32_t kFormat = 2;
        constexpr std::uint32_t kPointerSize = 8;
        constexpr std::size_t   kHeaderSize = 32;

        // The codes of an entry's type byte, as the format lists them: the low
        // nibble codes the identifier, the high nibble the offset.
        struct IdCode
        {
            bool         known;
            std::uint8_t width;    // operand bytes
            bool         literal;  // the operand is the value itself
            bool         plusOne;  // previous + 1, no operand
        };

        struct OffsetCode
        {
            bool         known;
            std::uint8_t width;
            bool         literal;
            bool         down;    // previous - operand
            bool         scaled;  // the operand counts pointer sizes
        };

        constexpr IdCode kIdCodes[16] = {
            { true, 8, true, false },   // 0: u64 literal
            { true, 0, false, true },   // 1: previous + 1
            { true, 1, false, false },  // 2: previous + u8
            { true, 2, false, false },  // 3: previous + u16
            { true, 4, false, false },  // 4: previous + u32
        };

        constexpr OffsetCode kOffsetCodes[16] = {
            { true, 8, true, false, false },   // 0: u64 literal
            { true, 1, false, false, false },  // 1: previous + u8
            { true, 2, false, false, false },  // 2: previous + u16
            { true, 4, false, false, false },  // 3: previous + u32
            { true, 1, false, true, false },   // 4: previous - u8
            { true, 2, false, true, false },   // 5: previous - u16
            { true, 4, false, true, false },   // 6: previous - u32
            {},
            {},
            { true, 1, false, false, true },  // 9 to 14: as 1 to 6, times the pointer size
            { true, 2, false, false, true },
            { true, 4, false, false, true },
            { true, 1, false, true, true },
            { true, 2, false, true, true },
            { true, 4, false, true, true },
        };

        // The two codes of each type byte, as masks and a factor for the
        // decoding loop, which has no branch on them (neighbouring entries'
        // codes vary at random):
        //   id     = (previous & idKeep) + operand + idPlus
        //   offset = (previous & offsetKeep) + operand * offsetFactor
        // with the factor 1, 8, -1 or -8 (as unsigned 64-bit values, whose
        // products wrap as the format's arithmetic does). Operands are loaded
        // as whole words and cut to size by their masks.
        constexpr std::uint64_t kAll = ~std::uint64_t{ 0 };

        struct alignas(64) EntryCode
        {
            std::uint64_t idMask = 0;
            std::uint64_t idKeep = 0;
            std::uint64_t idPlus = 0;
            std::uint64_t offsetMask = 0;
            std::uint64_t offsetKeep = 0;
            std::uint64_t offsetFactor = 0;
            std::uint8_t  idWidth = 0;
            std::uint8_t  offsetWidth = 0;
            bool          known = false;
        };

        constexpr std::uint64_t MaskOf(unsigned width)
        {
            return width == 8 ? kAll : (std::uint64_t{ 1 } << (8 * width)) - 1;
        }

        // The codes of every type byte, and apart from them the entry's
        // length: the next entry's place waits on it, and a byte table is
        // the shortest wait. One object, so that one register reaches both.
        struct EntryTables
        {
            EntryCode    codes[256];
            std::uint8_t lengths[256];
        };

        constexpr EntryTables MakeEntryTables()
        {
            EntryTables tables{};
            for (unsigned type = 0; type < 256; ++type) {
                const IdCode&     id = kIdCodes[type & 0x0Fu];
                const OffsetCode& offset = kOffsetCodes[type >> 4];
                if (!id.known || !offset.known) {
                    continue;
                }
                const std::uint64_t scale = offset.scaled ? kPointerSize : 1;
                EntryCode&          code = tables.codes[type];
                code.idMask = MaskOf(id.width);
                code.idKeep = id.literal ? 0 : kAll;
                code.idPlus = id.plusOne ? 1 : 0;
                code.offsetMask = MaskOf(offset.width);
                code.offsetKeep = offset.literal ? 0 : kAll;
                code.offsetFactor = offset.down ? 0 - scale : scale;
                code.idWidth = id.width;
                code.offsetWidth = offset.width;
                code.known = true;
                tables.lengths[type] = static_cast<std::uint8_t>(1 + id.width + offset.width);
            }
            return tables;
        }

        constexpr EntryTables kEntries = MakeEntryTables();

        // The longest entry: a type byte and two u64 literals.
        constexpr std::size_t kLongestEntry = 17;

        // The entry after (id, offset), from its code and operands.
        inline void Step(const EntryCode& code, std::uint64_t idOperand, std::uint64_t offsetOperand,
            std::uint64_t& id, std::uint64_t& offset) noexcept
        {
            id = (id & code.idKeep) + idOperand + code.idPlus;
            offset = (offset & code.offsetKeep) + offsetOperand * code.offsetFactor;
        }

        // A little-endian value of `width` bytes (0, 1, 2, 4 or 8) at `at`.
        std::uint64_t ReadBytes(const std::byte* at, unsigned width) noexcept
        {
            std::uint64_t value = 0;
            for (unsigned i = 0; i < width; ++i) {
                value |= std::to_integer<std::uint64_t>(at[i]) << (8 * i);
            }
            return value;
        }

        // Eight bytes at `at`, little-endian.
        inline std::uint64_t ReadWord(const std::byte* at) noexcept
        {
            if constexpr (std::endian::native == std::endian::little) {
                std::uint64_t value;
                std::memcpy(&value, at, sizeof value);
                return value;
            } else {
                return ReadBytes(at, 8);
            }
        }

        // Entries that surely end inside the bytes, read as whole words with
        // no test of the end: a source for IndexBuilder::Take.
        struct Run
        {
            const std::byte* at;
            std::uint64_t    id;
            std::uint64_t    offset;
            std::uint64_t    left;     // entries still to read
            bool             unknown;  // stopped at a type it does not know

            // Inlined into the builder's loop, which keeps these fields in
            // registers.
            [[gnu::always_inline]] bool Next(DatabaseEntry& entry) noexcept
            {
                if (left == 0) {
                    return false;
                }
                const auto       type = std::to_integer<unsigned>(*at);
                const EntryCode& code = kEntries.codes[type];
                if (!code.known) {  // and again at a call after this one
                    unknown = true;
                    return false;
                }
                const std::uint64_t idOperand = ReadWord(at + 1) & code.idMask;
                const std::uint64_t offsetOperand = ReadWord(at + 1 + code.idWidth) & code.offsetMask;
                at += kEntries.lengths[type];
                Step(code, idOperand, offsetOperand, id, offset);
                --left;
                entry = { id, offset };
                return true;
            }
        };

        // The entries after the header: runs of them, and the last few one
        // by one.
        class Entries
        {
        public:
            Entries(std::span<const std::byte> bytes, std::uint64_t count) noexcept :
                at_(bytes.data()), end_(bytes.data() + bytes.size()), count_(count)
            {}

            void ReadInto(IndexBuilder& builder)
            {
                while (index_ < count_) {
                    const std::uint64_t sure = static_cast<std::size_t>(end_ - at_) / kLongestEntry;
                    const std::uint64_t size = std::min(count_ - index_, sure);
                    if (size == 0) {
                        DatabaseEntry entry{};
                        if (!ReadNearTheEnd(entry)) {
                            return;
                        }
                        ListedEntries one{ &entry, &entry + 1 };
                        builder.Take(one);
                        ++index_;
                        continue;
                    }
                    Run run{ at_, id_, offset_, size, false };
                    builder.Take(run);
                    at_ = run.at;
                    id_ = run.id;
                    offset_ = run.offset;
                    index_ += size - run.left;
                    if (run.unknown) {
                        Fail(DatabaseError::unhandledType, std::to_integer<unsigned>(*at_));
                        return;
                    }
                }
            }

            // Where it stopped, when it could not read on.
            DatabaseError error() const noexcept { return error_; }
            std::uint64_t index() const noexcept { return index_; }
            unsigned      type() const noexcept { return type_; }

        private:
            // One entry whose operands may reach the end, byte by byte; false,
            // with the error, when it cannot be read.
            bool ReadNearTheEnd(DatabaseEntry& entry) noexcept
            {
                if (at_ == end_) {
                    Fail(DatabaseError::truncated);
                    return false;
                }
                const auto       type = std::to_integer<unsigned>(*at_);
                const EntryCode& code = kEntries.codes[type];
                if (!code.known) {
                    Fail(DatabaseError::unhandledType, type);
                    return false;
                }
                if (static_cast<std::size_t>(end_ - at_) < kEntries.lengths[type]) {
                    Fail(DatabaseError::truncated);
                    return false;
                }
                const std::uint64_t idOperand = ReadBytes(at_ + 1, code.idWidth);
                const std::uint64_t offsetOperand = ReadBytes(at_ + 1 + code.idWidth, code.offsetWidth);
                at_ += kEntries.lengths[type];
                Step(code, idOperand, offsetOperand, id_, offset_);
                entry = { id_, offset_ };
                return true;
            }

            void Fail(DatabaseError error, unsigned type = 0) noexcept
            {
                error_ = error;
                type_ = type;
            }

            const std::byte*       at_;
            const std::byte* const end_;
            const std::uint64_t    count_;
            std::uint64_t          index_ = 0;
            std::uint64_t          id_ = 0;
            std::uint64_t          offset_ = 0;
            DatabaseError          error_ = DatabaseError::none;
            unsigned               type_ = 0;
        };
    }

    AddressDatabase::Result ReadBinary(std::span<const std::byte> bytes, const VersionQuad& expected,
        AddressIndex& index)
    {
        const std::byte*  data = bytes.data();
        const std::size_t size = bytes.size();

        if (size < 4) {
            return DecodeFailure(DatabaseError::truncated, "header");
        }
        if (const auto format = ReadBytes(data, 4); format != kFormat) {
            return DecodeFailure(DatabaseError::unsupportedFormat, std::to_string(format));
        }
        if (size < kHeaderSize) {
            return DecodeFailure(DatabaseError::truncated, "header");
        }
        const std::uint64_t version[4] = { ReadBytes(data + 4, 4), ReadBytes(data + 8, 4), ReadBytes(data + 12, 4),
            ReadBytes(data + 16, 4) };
        if (version[0] != expected.major || version[1] != expected.minor || version[2] != expected.patch ||
            version[3] != expected.build) {
            return VersionMismatch(version, expected);
        }
        const std::uint64_t pointerSize = ReadBytes(data + 20, 4);
        if (pointerSize != kPointerSize) {
            return DecodeFailure(DatabaseError::unsupportedFormat,
                std::to_string(kFormat) + " (pointer size " + std::to_string(pointerSize) + ")");
        }
        const std::uint64_t count = ReadBytes(data + 24, 8);

        // The count is not trusted for memory: an entry takes a byte or more.
        const auto   room = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - kHeaderSize));
        IndexBuilder builder{ room };
        Entries      entries{ bytes.subspan(kHeaderSize), count };
        entries.ReadInto(builder);
        if (entries.error() == DatabaseError::unhandledType) {
            return DecodeFailure(entries.error(),
                fmt::format("type 0x{:02X} in entry {}", entries.type(), entries.index()));
        }
        if (entries.error() != DatabaseError::none) {
            return DecodeFailure(entries.error(),
                "entry " + std::to_string(entries.index()) + " of " + std::to_string(count));
        }

        index = builder.Finish();
        AddressDatabase::Result result;
        result.expected = count;
        result.loaded = count;
        return result;
    }
}
