#include "kit/address/database.h"

#include "kit/address/module.h"
#include "kit/log/fatal.h"
#include "os/os.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

namespace kit
{
    namespace
    {
        constexpr std::uint32_t kFormat = 2;
        constexpr std::uint32_t kPointerSize = 8;
        constexpr std::size_t   kHeaderSize = 32;

        // Ids no wider apart than this on average get the bitmap index, which
        // then takes at most 12 bytes per entry.
        constexpr std::uint64_t kDenseSpread = 64;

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

        // The two codes of each type byte, as masks for the decoding loop, which
        // has no branch on them (neighbouring entries' codes vary at random):
        //   id     = (previous & idKeep) + operand + idPlus
        //   step   = operand << shift
        //   offset = (previous & offsetKeep) + step, or - step when offsetNegate is all ones
        // Operands are loaded as whole words and cut to size by their masks.
        constexpr std::uint64_t kAll = ~std::uint64_t{ 0 };

        struct EntryCode
        {
            bool          known = false;
            std::uint8_t  idWidth = 0;
            std::uint8_t  offsetWidth = 0;
            std::uint8_t  shift = 0;
            std::uint64_t idMask = 0;
            std::uint64_t idKeep = 0;
            std::uint64_t idPlus = 0;
            std::uint64_t offsetMask = 0;
            std::uint64_t offsetKeep = 0;
            std::uint64_t offsetNegate = 0;
        };

        constexpr std::uint64_t MaskOf(unsigned width)
        {
            return width == 8 ? kAll : (std::uint64_t{ 1 } << (8 * width)) - 1;
        }

        constexpr std::array<EntryCode, 256> MakeEntryCodes()
        {
            static_assert(kPointerSize == 8, "a scaled step is shifted by 3");
            std::array<EntryCode, 256> codes{};
            for (unsigned type = 0; type < 256; ++type) {
                const IdCode&     id = kIdCodes[type & 0x0Fu];
                const OffsetCode& offset = kOffsetCodes[type >> 4];
                if (!id.known || !offset.known) {
                    continue;
                }
                EntryCode& code = codes[type];
                code.known = true;
                code.idWidth = id.width;
                code.idMask = MaskOf(id.width);
                code.idKeep = id.literal ? 0 : kAll;
                code.idPlus = id.plusOne ? 1 : 0;
                code.offsetWidth = offset.width;
                code.offsetMask = MaskOf(offset.width);
                code.offsetKeep = offset.literal ? 0 : kAll;
                code.offsetNegate = offset.down ? kAll : 0;
                code.shift = offset.scaled ? 3 : 0;
            }
            return codes;
        }

        constexpr std::array<EntryCode, 256> kEntryCodes = MakeEntryCodes();

        constexpr std::array<std::uint8_t, 256> MakeEntryLengths()
        {
            std::array<std::uint8_t, 256> lengths{};
            for (unsigned type = 0; type < 256; ++type) {
                lengths[type] = static_cast<std::uint8_t>(kEntryCodes[type].idWidth + kEntryCodes[type].offsetWidth);
            }
            return lengths;
        }

        // Operand bytes by type byte, in a table of its own: the next entry's
        // place waits on it.
        constexpr std::array<std::uint8_t, 256> kEntryLength = MakeEntryLengths();

        // A little-endian value of `width` bytes (0, 1, 2, 4 or 8) at `at`.
        std::uint64_t Read(const std::byte* at, unsigned width) noexcept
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
                return Read(at, 8);
            }
        }

        std::string VersionText(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::uint64_t build)
        {
            return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "." +
                   std::to_string(build);
        }

        std::string VersionText(const VersionQuad& version)
        {
            return VersionText(version.major, version.minor, version.patch, version.build);
        }

        AddressDatabase::Result Failure(DatabaseError error, std::string detail)
        {
            AddressDatabase::Result result;
            result.error = error;
            result.detail = std::move(detail);
            return result;
        }

        // Where the entry list stopped, when it could not be read.
        struct EntryStop
        {
            DatabaseError error = DatabaseError::none;
            std::uint64_t index = 0;  // the entry
            unsigned      type = 0;   // its type byte
        };

        // Decodes `count` entries from `bytes`, the file after its header.
        EntryStop DecodeEntries(std::span<const std::byte> bytes, std::uint64_t count, std::vector<std::uint64_t>& ids,
            std::vector<std::uint64_t>& offsets, bool& ascending)
        {
            const std::byte*  data = bytes.data();
            const std::size_t size = bytes.size();
            std::size_t       at = 0;
            std::uint64_t     id = 0;
            std::uint64_t     offset = 0;
            std::uint64_t     descents = 0;
            for (std::uint64_t index = 0; index < count; ++index) {
                if (at >= size) {
                    return { DatabaseError::truncated, index };
                }
                const auto       type = std::to_integer<unsigned>(data[at++]);
                const EntryCode& code = kEntryCodes[type];
                if (!code.known) {
                    return { DatabaseError::unhandledType, index, type };
                }

                std::uint64_t idOperand = 0;
                std::uint64_t offsetOperand = 0;
                if (size - at >= 16) {  // room for two whole words: load and mask
                    idOperand = ReadWord(data + at) & code.idMask;
                    offsetOperand = ReadWord(data + at + code.idWidth) & code.offsetMask;
                } else if (size - at >= std::size_t{ code.idWidth } + code.offsetWidth) {
                    idOperand = Read(data + at, code.idWidth);
                    offsetOperand = Read(data + at + code.idWidth, code.offsetWidth);
                } else {
                    return { DatabaseError::truncated, index };
                }
                at += kEntryLength[type];

                const std::uint64_t previousId = id;
                id = (id & code.idKeep) + idOperand + code.idPlus;
                const std::uint64_t step = offsetOperand << code.shift;
                offset = (offset & code.offsetKeep) + ((step ^ code.offsetNegate) - code.offsetNegate);
                descents += id < previousId;
                ids.push_back(id);
                offsets.push_back(offset);
            }
            ascending = descents == 0;
            return {};
        }

        // Whole-text unsigned numbers; false on anything else or overflow.
        bool ParseDecimal(std::string_view text, std::uint64_t& value) noexcept
        {
            if (text.empty()) {
                return false;
            }
            value = 0;
            for (const char c : text) {
                if (c < '0' || c > '9') {
                    return false;
                }
                const auto digit = static_cast<std::uint64_t>(c - '0');
                if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    return false;
                }
                value = value * 10 + digit;
            }
            return true;
        }

        bool ParseHex(std::string_view text, std::uint64_t& value) noexcept
        {
            if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
                text.remove_prefix(2);
            }
            if (text.empty() || text.size() > 16) {
                return false;
            }
            value = 0;
            for (const char c : text) {
                unsigned digit = 0;
                if (c >= '0' && c <= '9') {
                    digit = static_cast<unsigned>(c - '0');
                } else if (c >= 'a' && c <= 'f') {
                    digit = static_cast<unsigned>(c - 'a' + 10);
                } else if (c >= 'A' && c <= 'F') {
                    digit = static_cast<unsigned>(c - 'A' + 10);
                } else {
                    return false;
                }
                value = value << 4 | digit;
            }
            return true;
        }

        // Splits `text` at its first `separator`; false when there is none.
        bool SplitAt(std::string_view text, char separator, std::string_view& head, std::string_view& tail) noexcept
        {
            const auto at = text.find(separator);
            if (at == std::string_view::npos) {
                return false;
            }
            head = text.substr(0, at);
            tail = text.substr(at + 1);
            return true;
        }

        // The CSV header as the message shows it: at most 64 characters,
        // each one printable.
        std::string HeaderDetail(std::string_view line)
        {
            std::string shown{ line.substr(0, 64) };
            for (char& c : shown) {
                if (c < 0x20 || c > 0x7E) {
                    c = '?';
                }
            }
            return shown;
        }

        [[noreturn]] void ReportMissing(const std::string& path, bool vr) noexcept
        {
            if (vr) {
                FatalReport("Required VR Address Library file {} does not exist", path);
            }
            FatalReport("Failed to locate an appropriate address library with the path: {}\nThis means you are "
                        "missing the address library for this specific version of the game. Please continue to "
                        "the mod page for address library to download an appropriate version. If one is not "
                        "available, then it is likely that address library has not yet added support for this "
                        "version of the game.",
                path);
        }

        bool IsBlank(std::string_view line) noexcept
        {
            return line.find_first_not_of(" \t") == std::string_view::npos;
        }

        // Line by line over the text; the line end (LF, or CRLF) is dropped.
        class Lines
        {
        public:
            explicit Lines(std::string_view text) noexcept : rest_(text) {}

            bool Next(std::string_view& line) noexcept
            {
                if (rest_.empty()) {
                    return false;
                }
                const auto end = rest_.find('\n');
                line = rest_.substr(0, end);
                rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.remove_suffix(1);
                }
                return true;
            }

            std::size_t remaining() const noexcept { return rest_.size(); }

        private:
            std::string_view rest_;
        };
    }

    void AddressDatabase::Clear() noexcept
    {
        ids_.clear();
        offsets_.clear();
        present_.clear();
        ranks_.clear();
    }

    void AddressDatabase::Store(std::vector<std::uint64_t> ids, std::vector<std::uint64_t> offsets, bool ascending)
    {
        if (!ascending) {  // stable: of repeated ids, the first in the file wins
            std::vector<DatabaseEntry> entries(ids.size());
            for (std::size_t i = 0; i < ids.size(); ++i) {
                entries[i] = { ids[i], offsets[i] };
            }
            std::stable_sort(entries.begin(), entries.end(),
                [](const DatabaseEntry& a, const DatabaseEntry& b) { return a.id < b.id; });
            for (std::size_t i = 0; i < ids.size(); ++i) {
                ids[i] = entries[i].id;
                offsets[i] = entries[i].offset;
            }
        }
        ids_ = std::move(ids);
        offsets_ = std::move(offsets);

        // Dense ids (the usual case) get a bitmap of the ids present, with the
        // count of ids before each of its words: an id's position is that
        // count plus the bits below it in its word.
        if (ids_.empty() || ids_.size() >= std::numeric_limits<std::uint32_t>::max() ||
            ids_.back() / kDenseSpread > ids_.size()) {
            return;
        }
        present_.assign(static_cast<std::size_t>(ids_.back() / 64 + 1), 0);
        std::size_t   wordAt = 0;
        std::uint64_t word = 0;  // present_[wordAt], kept in a register
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            const std::uint64_t id = ids_[i];
            if (i > 0 && id == ids_[i - 1]) {  // a repeated id has no position of its own
                present_.clear();
                return;
            }
            if (id / 64 != wordAt) {
                present_[wordAt] = word;
                wordAt = static_cast<std::size_t>(id / 64);
                word = 0;
            }
            word |= std::uint64_t{ 1 } << (id % 64);
        }
        present_[wordAt] = word;
        ranks_.resize(present_.size());
        std::uint32_t before = 0;
        for (std::size_t w = 0; w < present_.size(); ++w) {
            ranks_[w] = before;
            before += static_cast<std::uint32_t>(std::popcount(present_[w]));
        }
    }

    AddressDatabase::Result AddressDatabase::DecodeBinary(std::span<const std::byte> bytes, const VersionQuad& expected)
    {
        Clear();
        const std::byte*  data = bytes.data();
        const std::size_t size = bytes.size();

        if (size < 4) {
            return Failure(DatabaseError::truncated, "header");
        }
        if (const auto format = Read(data, 4); format != kFormat) {
            return Failure(DatabaseError::unsupportedFormat, std::to_string(format));
        }
        if (size < kHeaderSize) {
            return Failure(DatabaseError::truncated, "header");
        }
        const std::uint64_t major = Read(data + 4, 4);
        const std::uint64_t minor = Read(data + 8, 4);
        const std::uint64_t patch = Read(data + 12, 4);
        const std::uint64_t build = Read(data + 16, 4);
        if (major != expected.major || minor != expected.minor || patch != expected.patch || build != expected.build) {
            return Failure(DatabaseError::versionMismatch,
                VersionText(major, minor, patch, build) + " (expected " + VersionText(expected) + ")");
        }
        const std::uint64_t pointerSize = Read(data + 20, 4);
        if (pointerSize != kPointerSize) {
            return Failure(DatabaseError::unsupportedFormat,
                std::to_string(kFormat) + " (pointer size " + std::to_string(pointerSize) + ")");
        }
        const std::uint64_t count = Read(data + 24, 8);

        // The count is not trusted for memory: an entry takes a byte or more.
        const std::size_t          at = kHeaderSize;
        const auto                 room = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - at));
        std::vector<std::uint64_t> ids;
        std::vector<std::uint64_t> offsets;
        ids.reserve(room);
        offsets.reserve(room);

        bool            ascending = true;
        const EntryStop stop = DecodeEntries(bytes.subspan(at), count, ids, offsets, ascending);
        if (stop.error == DatabaseError::unhandledType) {
            return Failure(stop.error, fmt::format("type 0x{:02X} in entry {}", stop.type, stop.index));
        }
        if (stop.error != DatabaseError::none) {
            return Failure(stop.error, "entry " + std::to_string(stop.index) + " of " + std::to_string(count));
        }

        Store(std::move(ids), std::move(offsets), ascending);
        Result result;
        result.expected = count;
        result.loaded = count;
        return result;
    }

    AddressDatabase::Result AddressDatabase::DecodeCsv(std::span<const std::byte> bytes, const VersionQuad& expected)
    {
        Clear();
        Lines lines{ std::string_view{ reinterpret_cast<const char*>(bytes.data()), bytes.size() } };

        std::string_view header;
        lines.Next(header);
        std::uint64_t    count = 0;
        std::uint64_t    version[4] = {};
        std::string_view countText;
        std::string_view rest;
        bool             parsed = SplitAt(header, ',', countText, rest) && ParseDecimal(countText, count);
        for (int part = 0; parsed && part < 4; ++part) {
            std::string_view partText = rest;
            if (part < 3) {
                parsed = SplitAt(rest, '.', partText, rest);
            }
            parsed = parsed && ParseDecimal(partText, version[part]);
        }
        if (!parsed) {
            return Failure(DatabaseError::unsupportedFormat, HeaderDetail(header));
        }
        if (version[0] != expected.major || version[1] != expected.minor || version[2] != expected.patch ||
            version[3] != expected.build) {
            return Failure(DatabaseError::versionMismatch,
                VersionText(version[0], version[1], version[2], version[3]) + " (expected " + VersionText(expected) +
                    ")");
        }

        // The count is not trusted for memory: a row and its line end take
        // four bytes or more.
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(count, lines.remaining() / 4 + 1));
        std::vector<std::uint64_t> ids;
        std::vector<std::uint64_t> offsets;
        ids.reserve(room);
        offsets.reserve(room);

        bool             ascending = true;
        std::string_view line;
        while (lines.Next(line)) {
            if (IsBlank(line)) {
                continue;
            }
            std::string_view idText;
            std::string_view offsetText;
            std::uint64_t    id = 0;
            std::uint64_t    offset = 0;
            if (!SplitAt(line, ',', idText, offsetText) || !ParseDecimal(idText, id) || !ParseHex(offsetText, offset)) {
                continue;  // not a row: left out of the count
            }
            if (ids.size() == count) {
                Result result = Failure(DatabaseError::tooManyRows, std::to_string(count));
                result.expected = count;
                result.loaded = count;
                return result;
            }
            ascending = ascending && (ids.empty() || id >= ids.back());
            ids.push_back(id);
            offsets.push_back(offset);
        }
        if (ids.size() < count) {
            Result result =
                Failure(DatabaseError::tooFewRows, std::to_string(ids.size()) + " of " + std::to_string(count));
            result.expected = count;
            result.loaded = ids.size();
            return result;
        }

        Store(std::move(ids), std::move(offsets), ascending);
        Result result;
        result.expected = count;
        result.loaded = count;
        return result;
    }

    std::filesystem::path AddressDatabase::PathFor(Runtime runtime, const VersionQuad& version)
    {
        const std::string quad = std::to_string(version.major) + "-" + std::to_string(version.minor) + "-" +
                                 std::to_string(version.patch) + "-" + std::to_string(version.build);
        std::string name;
        switch (runtime) {
        case Runtime::AE:
            name = "versionlib-" + quad + ".bin";
            break;
        case Runtime::VR:
            name = "version-" + quad + ".csv";
            break;
        case Runtime::SE:
        default:
            name = "version-" + quad + ".bin";
            break;
        }
        // Forward slashes on every build, as the path appears in messages.
        return std::filesystem::path{ "Data/SKSE/Plugins/" + name };
    }

    void AddressDatabase::Load(const std::filesystem::path& path, Runtime runtime, const VersionQuad& version)
    {
        const bool        vr = runtime == Runtime::VR;
        const std::string shown = os::ToNarrow(path);

        os::FileView file;
        switch (file.Open(path)) {
        case os::FileView::Status::cannotOpen:
            ReportMissing(shown, vr);
        case os::FileView::Status::cannotMap:
            FatalReport("failed to create shared mapping");
        case os::FileView::Status::ok:
            break;
        }

        const std::span<const std::byte> bytes{ file.data(), file.size() };
        const Result                     result = vr ? DecodeCsv(bytes, version) : DecodeBinary(bytes, version);
        switch (result.error) {
        case DatabaseError::none:
            return;
        case DatabaseError::cannotOpen:
            ReportMissing(shown, vr);
        case DatabaseError::unsupportedFormat:
            FatalReport("Unsupported address library format: {}\nThis means this script extender plugin is "
                        "incompatible with the address library available for this version of the game, and thus "
                        "does not support it.",
                result.detail);
        case DatabaseError::versionMismatch:
            FatalReport("version mismatch");
        case DatabaseError::cannotMap:
            FatalReport("failed to create shared mapping");
        case DatabaseError::unhandledType:
            FatalReport("unhandled type");
        case DatabaseError::truncated:
            FatalReport("Address library {} is truncated. Please redownload.", shown);
        case DatabaseError::tooManyRows:
            FatalReport("VR Address Library {} tried to exceed {} allocated entries.", shown, result.expected);
        case DatabaseError::tooFewRows:
            FatalReport("VR Address Library {} loaded only {} entries but expected {}. Please redownload.", shown,
                result.loaded, result.expected);
        }
        FatalReport("unhandled type");  // not an error this reader knows
    }

    std::optional<std::uint64_t> AddressDatabase::Offset(std::uint64_t id) const noexcept
    {
        if (!present_.empty()) {
            if (id / 64 >= present_.size()) {
                return std::nullopt;
            }
            const auto          at = static_cast<std::size_t>(id / 64);
            const std::uint64_t bit = std::uint64_t{ 1 } << (id % 64);
            if ((present_[at] & bit) == 0) {
                return std::nullopt;
            }
            return offsets_[ranks_[at] + static_cast<std::size_t>(std::popcount(present_[at] & (bit - 1)))];
        }
        const auto found = std::lower_bound(ids_.begin(), ids_.end(), id);
        if (found == ids_.end() || *found != id) {
            return std::nullopt;
        }
        return offsets_[static_cast<std::size_t>(found - ids_.begin())];
    }

    AddressDatabase& AddressDatabase::Get() noexcept
    {
        static AddressDatabase database;
        return database;
    }
}
