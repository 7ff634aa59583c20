/*
 * Writes an address database as CSV text or as packed binary, whichever the file's extension asks
 * for. Both forms list the entries sorted by identifier. The binary form stores each identifier
 * and offset as a difference from the entry before, in the fewest bytes its codings allow, so an
 * entry can be decoded only after all those ahead of it. The whole file is built in memory and
 * then written at once.
 */
#include "game/address_library.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace game
{
    namespace
    {
        constexpr std::uint32_t kFormat = 2;
        constexpr std::uint32_t kPointerSize = 8;

        // The part of an entry's type byte and the operand width (0 for
        // none, 8 for a literal) that codes one value.
        struct Coding
        {
            // Must fit in four bits, since two codes share one type byte; the largest in use is
            // 14, a scaled backward step of four bytes.
            unsigned      code;
            unsigned      width;
            std::uint64_t operand;
        };

        // The smallest of u8, u16, u32 that holds `value`; 0 when none does.
        unsigned WidthFor(std::uint64_t value)
        {
            if (value <= 0xFFu) {
                return 1;
            }
            if (value <= 0xFFFFu) {
                return 2;
            }
            if (value <= 0xFFFF'FFFFu) {
                return 4;
            }
            return 0;
        }

        // Step codes for u8, u16, u32 are consecutive: base, base + 1, base + 2.
        unsigned StepCode(unsigned base, unsigned width) { return base + (width == 1 ? 0u : width == 2 ? 1u : 2u); }

        Coding IdCoding(std::uint64_t previous, std::uint64_t id)
        {
            // From 100 to 400 the step is 300, which needs two bytes: code 3, operand 300. A
            // repeated identifier gives step 0, coded in one byte.
            const std::uint64_t step = id - previous;  // sorted, so a forward step
            if (step == 1) {
                return { 1, 0, 0 };
            }
            if (const unsigned width = WidthFor(step); width != 0) {
                return { StepCode(2, width), width, step };
            }
            // A step beyond 32 bits has no code, so the identifier is written whole.
            return { 0, 8, id };
        }

        Coding OffsetCoding(std::uint64_t previous, std::uint64_t offset)
        {
            const bool          up = offset >= previous;
            // Offsets follow identifier order and may go down, so the distance is kept positive
            // and the direction goes into the code: 1 to 3 up, 4 to 6 down.
            const std::uint64_t step = up ? offset - previous : previous - offset;
            const unsigned      base = up ? 1u : 4u;

            // The eight-byte literal is the fallback. Its width also lets a scaled step win below
            // when the plain step is too large for 32 bits.
            Coding best{ 0, 8, offset };
            if (const unsigned width = WidthFor(step); width != 0) {
                best = { StepCode(base, width), width, step };
            }
            if (step % kPointerSize == 0) {
                const std::uint64_t scaled = step / kPointerSize;
                // Scaling must save bytes; on a tie the plain step stays. From 0x1000 to 0x1400
                // the step 0x400 needs two bytes, but divided by 8 it is 128 and needs one: code
                // 9.
                if (const unsigned width = WidthFor(scaled); width != 0 && width < best.width) {
                    best = { StepCode(base, width) + 8, width, scaled };
                }
            }
            return best;
        }

        void Put(std::vector<unsigned char>& out, std::uint64_t value, unsigned width)
        {
            for (unsigned i = 0; i < width; ++i) {
                // Lowest byte first on any host: 300 in two bytes becomes 2C 01.
                out.push_back(static_cast<unsigned char>(value >> (8 * i)));
            }
        }

        std::vector<LibraryEntry> Sorted(std::span<const LibraryEntry> entries)
        {
            std::vector<LibraryEntry> sorted(entries.begin(), entries.end());
            // Stable, so entries with the same identifier keep the caller's order.
            std::stable_sort(sorted.begin(), sorted.end(),
                [](const LibraryEntry& a, const LibraryEntry& b) { return a.id < b.id; });
            return sorted;
        }

        std::vector<unsigned char> Binary(const FileVersion& version, std::span<const LibraryEntry> entries)
        {
            std::vector<unsigned char> out;
            // The header takes 32 bytes: format, four version parts and pointer size at 4 each,
            // then the entry count at 8.
            out.reserve(32 + entries.size() * 4);
            Put(out, kFormat, 4);
            for (const std::uint16_t part : version) {
                Put(out, part, 4);
            }
            Put(out, kPointerSize, 4);
            Put(out, entries.size(), 8);

            // The first entry is coded as a step from zero, so a reader must start from zero too.
            std::uint64_t id = 0;
            std::uint64_t offset = 0;
            for (const LibraryEntry& entry : Sorted(entries)) {
                const Coding idCode = IdCoding(id, entry.id);
                const Coding offsetCode = OffsetCoding(offset, entry.offset);
                // Identifier code in the low half, offset code in the high: 3 and 9 give 0x93. The
                // operands follow in the same order.
                out.push_back(static_cast<unsigned char>(idCode.code | (offsetCode.code << 4)));
                Put(out, idCode.operand, idCode.width);
                Put(out, offsetCode.operand, offsetCode.width);
                id = entry.id;
                offset = entry.offset;
            }
            return out;
        }

        std::vector<unsigned char> Csv(const FileVersion& version, std::span<const LibraryEntry> entries)
        {
            std::string text = std::to_string(entries.size()) + "," + std::to_string(version[0]) + "." +
                               std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
                               std::to_string(version[3]) + "\n";
            // The longest row is 20 digits, ",0x", 16 hex digits and a newline, 40 characters and
            // the terminator, so no row is cut short and `length` is what the buffer holds.
            char row[64];
            for (const LibraryEntry& entry : Sorted(entries)) {
                const int length = std::snprintf(row, sizeof row, "%llu,0x%llX\n",
                    static_cast<unsigned long long>(entry.id), static_cast<unsigned long long>(entry.offset));
                text.append(row, static_cast<std::size_t>(length));
            }
            return { text.begin(), text.end() };
        }
    }

    std::string LibraryFileName(const FileVersion& version)
    {
        const std::string quad = std::to_string(version[0]) + "-" + std::to_string(version[1]) + "-" +
                                 std::to_string(version[2]) + "-" + std::to_string(version[3]);
        // The minor version alone picks prefix and extension, and through the extension the form
        // that WriteLibrary writes.
        switch (version[1]) {
        case 4:
            return "version-" + quad + ".csv";
        case 6:
            return "versionlib-" + quad + ".bin";
        default:
            return "version-" + quad + ".bin";
        }
    }

    bool WriteLibrary(const std::filesystem::path& file, const FileVersion& version,
        std::span<const LibraryEntry> entries)
    {
        const std::vector<unsigned char> bytes =
            file.extension() == ".csv" ? Csv(version, entries) : Binary(version, entries);
        // Binary mode keeps the CSV's newlines as single bytes on Windows too.
        std::ofstream out{ file, std::ios::binary | std::ios::trunc };
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a write that fails only then still shows in the state
        // returned below.
        out.close();
        return static_cast<bool>(out);
    }
}
