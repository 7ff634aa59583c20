// The Address Library database: the game's writer and the kit's reader, each
// written from the file format alone, checked against each other and against
// hand-made bytes.

#include "kit/address/database.h"
#include "kit/address/module.h"

#include "game/address_library.h"
#include "support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
    using kit::AddressDatabase;
    using kit::DatabaseError;
    using Bytes = std::vector<std::byte>;

    // The same version in the two types that the reader and the writer take. A file written for
    // kSeFile has to be decoded with kSe, since the reader compares the version in the file with
    // the one it is given and fails on a difference.
    constexpr kit::VersionQuad  kSe{ 1, 5, 97, 0 };
    constexpr game::FileVersion kSeFile{ 1, 5, 97, 0 };
    constexpr kit::VersionQuad  kVr{ 1, 4, 15, 0 };
    constexpr std::uint64_t     kMax = std::numeric_limits<std::uint64_t>::max();

    // Appends the lowest `width` bytes of the value, low byte first whatever the host's byte
    // order: 0x1008 with width 2 gives 08 10.
    void Put(Bytes& out, std::uint64_t value, unsigned width)
    {
        for (unsigned i = 0; i < width; ++i) {
            out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFFu));
        }
    }

    // Builds the 32 bytes before the first entry: six fields of four bytes, then the count in
    // eight. The defaults make a header that the reader accepts for kSe, so a test can spoil one
    // field and leave the others good. The count is not tied to what follows, which lets a test
    // announce more entries than it supplies.
    Bytes Header(std::uint64_t count, std::uint32_t format = 2, kit::VersionQuad version = kSe,
        std::uint32_t pointerSize = 8)
    {
        Bytes out;
        Put(out, format, 4);
        Put(out, version.major, 4);
        Put(out, version.minor, 4);
        Put(out, version.patch, 4);
        Put(out, version.build, 4);
        Put(out, pointerSize, 4);
        Put(out, count, 8);
        return out;
    }

    // Takes the head by value, so the result of Header can be passed straight in and extended. The
    // tail is plain integers because std::byte has no implicit conversion from them; values must
    // fit in a byte, as the cast drops higher bits.
    Bytes Cat(Bytes head, std::initializer_list<unsigned> tail)
    {
        for (const unsigned b : tail) {
            head.push_back(static_cast<std::byte>(b));
        }
        return head;
    }

    Bytes Text(const std::string& text)
    {
        Bytes out;
        for (const char c : text) {
            out.push_back(static_cast<std::byte>(c));
        }
        return out;
    }

    // What the game writes for these entries, read back from its file.
    Bytes Written(const game::FileVersion& version, const std::vector<game::LibraryEntry>& entries)
    {
        // The folder lives until the function returns, so the file is read before it is removed.
        qptest::TempDir dir;
        const auto      file = dir.path() / game::LibraryFileName(version);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // one to give. After a failed write the test goes on with whatever could be read.
        EXPECT_TRUE(game::WriteLibrary(file, version, entries));
        return Text(qptest::ReadFile(file));
    }

    // Compares the size with the number of entries, so the ids must be distinct; tables with
    // repeats go through ExpectLookups instead. The order of the entries does not matter. A failed
    // ASSERT leaves this helper, not the test that called it.
    void ExpectHolds(const AddressDatabase& database, const std::vector<game::LibraryEntry>& entries)
    {
        ASSERT_EQ(database.size(), entries.size());
        for (const auto& entry : entries) {
            EXPECT_EQ(database.Offset(entry.id), entry.offset) << "id " << entry.id;
        }
    }

    // Every coding step: id 0, a step of one, u8/u16/u32 and literal id
    // steps, the largest id; offsets up and down by each width, scaled and
    // not, repeated, and literal.
    const std::vector<game::LibraryEntry> kTricky{
        { 0, 0x5000 },
        { 1, 0x5000 },
        { 2, 0x4FF8 },
        { 200, 0x4000 },
        { 70'000, 0x2'0000'4000 },
        { 70'001, 0x1000 },
        { 0x10'0000'0000, 0x1000 + 8 * 0xFFFF'FFFFull },
        { 0x10'0000'0005, 0x1001 },
        { kMax - 1, 0 },
        { kMax, kMax },
    };

    TEST(AddressLibrary, RoundTrip)
    {
        const std::vector<game::LibraryEntry> empty;
        const std::vector<game::LibraryEntry> one{ { 41659, 0x70'3A10 } };
        const struct
        {
            game::FileVersion version;
            bool              csv;
        } forms[] = { { { 1, 5, 97, 0 }, false }, { { 1, 6, 1170, 0 }, false }, { { 1, 4, 15, 0 }, true } };

        for (const auto& form : forms) {
            // The list holds pointers, as a list of the vectors themselves would copy them.
            for (const auto* table : { &empty, &one, &kTricky }) {
                SCOPED_TRACE(game::LibraryFileName(form.version) + ", " + std::to_string(table->size()) + " entries");
                const kit::VersionQuad version{ form.version[0], form.version[1], form.version[2], form.version[3] };
                const Bytes            bytes = Written(form.version, *table);
                AddressDatabase        database;
                const auto             result =
                    form.csv ? database.DecodeCsv(bytes, version) : database.DecodeBinary(bytes, version);
                ASSERT_EQ(result.error, DatabaseError::none) << result.detail;
                ExpectHolds(database, *table);
            }
        }
    }

    // Large tables handed to the writer shuffled: dense ids (the reader's
    // bitmap index) and ids far apart (its search), offsets of every kind.
    TEST(AddressLibrary, RoundTripOfShuffledLargeTables)
    {
        // The gap bounds every seventh step. With 3 all steps are 1 to 3 and the ids stay dense;
        // with 100'000 the ids advance by thousands on average, too thin for a bitmap to pay off.
        for (const std::uint64_t farGap : { 3ull, 100'000ull }) {
            SCOPED_TRACE(farGap);
            // A fixed seed, so a failure comes back on the next run with the same library.
            std::mt19937_64                 random{ 7 };
            std::vector<game::LibraryEntry> entries;
            std::uint64_t                   id = 0;
            for (int i = 0; i < 20'000; ++i) {
                // The step is at least 1, so ids rise strictly and none repeats, as ExpectHolds
                // needs.
                id += 1 + random() % (i % 7 == 0 ? farGap : 3);
                // Below 0x400'0000, and for odd i with the low three bits cleared: a multiple of
                // 8, so differences between such neighbours can use the scaled codes. Every fifth
                // entry takes a full 64-bit offset instead, which forces large steps up and down.
                const std::uint64_t nearby = (random() % 0x400'0000) & ~(i % 2 ? 7ull : 0ull);
                entries.push_back({ id, i % 5 == 0 ? random() : nearby });
            }
            std::vector<game::LibraryEntry> shuffled = entries;
            std::shuffle(shuffled.begin(), shuffled.end(), random);

            AddressDatabase binary;
            ASSERT_EQ(binary.DecodeBinary(Written(kSeFile, shuffled), kSe).error, DatabaseError::none);
            // Checked against the table in its first order; the lookups must not depend on the
            // order in which the writer got the entries.
            ExpectHolds(binary, entries);

            AddressDatabase csv;
            ASSERT_EQ(csv.DecodeCsv(Written({ 1, 4, 15, 0 }, shuffled), kVr).error, DatabaseError::none);
            ExpectHolds(csv, entries);
        }
    }

    // The writer against the format by hand: sorted, each value in its
    // shortest coding.
    TEST(AddressLibrary, WriterPicksTheShortestCodes)
    {
        // Sorted by id, the gaps are 1, 1, 300, 70000, 2^32, 255 and 1, counting from 0. The gap
        // of 2^32 is one more than a u32 holds, so that id has to be literal. The last offset is
        // more than 32 bits above the one before and so is literal too.
        const std::vector<game::LibraryEntry> entries{
            { 302, 0x1008 },                // given out of order
            { 1, 0x1000 },
            { 2, 0x1008 },
            { 70'302, 0x808 },
            { 0x1'0001'129E, 0x408 },
            { 0x1'0001'139D, 0xC00 },
            { 0x1'0001'139E, 0x20'0000'0001 },
        };
        // In each type byte the low half is the id code and the high half the offset code, whose
        // top bit means that the operand is multiplied by 8. Take 0xC0: id code 0 is a literal,
        // and 0xC is code 4, minus a u8, with the scale bit. From 0x808 to 0x408 is 0x400 down, or
        // 0x80 * 8, which fits one byte scaled but needs two unscaled. The id operand comes before
        // the offset operand.
        const Bytes expected = Cat(Header(7), {
            0x21, 0x00, 0x10,                                // id +1; offset +u16 0x1000 (scaled is no shorter)
            0x11, 0x08,                                      // id +1; offset +u8 8
            0x13, 0x2C, 0x01, 0x00,                          // id +u16 300; offset +u8 0
            0x54, 0x70, 0x11, 0x01, 0x00, 0x00, 0x08,        // id +u32 70000; offset -u16 0x800
            0xC0, 0x9E, 0x12, 0x01, 0x00, 0x01, 0, 0, 0, 0x80, // id literal; offset -u8 0x80 * 8
            0x92, 0xFF, 0xFF,                                // id +u8 255; offset +u8 0xFF * 8
            0x01, 0x01, 0, 0, 0, 0x20, 0, 0, 0,              // id +1; offset literal
        });
        // Compares the whole file, header included, so a longer coding that decodes to the same
        // values still fails.
        EXPECT_EQ(Written(kSeFile, entries), expected);
    }

    TEST(AddressLibrary, FileNamesAgree)
    {
        const struct
        {
            kit::Runtime      runtime;
            game::FileVersion version;
            const char*       name;
        } cases[] = {
            { kit::Runtime::SE, { 1, 5, 97, 0 }, "version-1-5-97-0.bin" },
            { kit::Runtime::AE, { 1, 6, 1170, 0 }, "versionlib-1-6-1170-0.bin" },
            { kit::Runtime::VR, { 1, 4, 15, 0 }, "version-1-4-15-0.csv" },
        };
        for (const auto& c : cases) {
            const kit::VersionQuad version{ c.version[0], c.version[1], c.version[2], c.version[3] };
            EXPECT_EQ(game::LibraryFileName(c.version), c.name);
            // The writer gives a bare name, the reader a path relative to the game folder. That
            // path is found once the game folder is the current directory, which is how
            // StartGameFolder leaves it.
            EXPECT_EQ(AddressDatabase::PathFor(c.runtime, version),
                std::filesystem::path{ "Data" } / "SKSE" / "Plugins" / c.name);
        }
    }

    TEST(AddressLibrary, ReaderSortsEntriesThatComeOutOfOrder)
    {
        // Literal ids 30, 10, 20, 10; each offset +u8 from the last.
        const Bytes bytes = Cat(Header(4), {
            0x10, 30, 0, 0, 0, 0, 0, 0, 0, 0x01,
            0x10, 10, 0, 0, 0, 0, 0, 0, 0, 0x01,
            0x10, 20, 0, 0, 0, 0, 0, 0, 0, 0x01,
            0x10, 10, 0, 0, 0, 0, 0, 0, 0, 0x01,
        });
        // Offsets add up in file order, before any sorting: the four entries stand at 1, 2, 3 and
        // 4. Sorting first and adding afterwards would give id 10 the offset 1. The second entry
        // for id 10, at 4, must lose to the first.
        AddressDatabase database;
        ASSERT_EQ(database.DecodeBinary(bytes, kSe).error, DatabaseError::none);
        EXPECT_EQ(database.Offset(30), 1u);
        EXPECT_EQ(database.Offset(10), 2u);  // of a repeated id, the first in the file
        EXPECT_EQ(database.Offset(20), 3u);

        AddressDatabase csv;
        // The same order without the repeat. CSV offsets stand for themselves, so nothing adds up
        // from row to row.
        ASSERT_EQ(csv.DecodeCsv(Text("3,1.4.15.0\n30,1\n10,2\n20,3\n"), kVr).error, DatabaseError::none);
        EXPECT_EQ(csv.Offset(10), 2u);
        EXPECT_EQ(csv.Offset(20), 3u);
        EXPECT_EQ(csv.Offset(30), 1u);
    }

    TEST(AddressLibrary, CsvLineFormsThatCount)
    {
        // CRLF, blank lines, both prefixes and none, no line end at the end;
        // a stray line is not counted.
        const std::string text = "4,1.4.15.0\r\n"
                                 "\r\n"
                                 "10,0x1a\r\n"
                                 "  \t\n"
                                 "11,0X1B\n"
                                 "not a row\n"
                                 "12,ff\n"
                                 "13,0XFFFFFFFFFFFFFFFF";
        // The header promises 4 rows and exactly four lines parse. Were the stray line counted,
        // the decode would end in tooManyRows; were a blank or prefixed form mishandled, the count
        // would no longer agree either.
        AddressDatabase database;
        const auto      result = database.DecodeCsv(Text(text), kVr);
        ASSERT_EQ(result.error, DatabaseError::none) << result.detail;
        EXPECT_EQ(database.size(), 4u);
        EXPECT_EQ(database.Offset(10), 0x1Au);
        EXPECT_EQ(database.Offset(11), 0x1Bu);
        // Without a prefix the digits are still hexadecimal.
        EXPECT_EQ(database.Offset(12), 0xFFu);
        EXPECT_EQ(database.Offset(13), kMax);
    }

    TEST(AddressLibrary, OffsetMisses)
    {
        AddressDatabase empty;
        // A database that has decoded nothing must answer with no value.
        EXPECT_EQ(empty.Offset(1), std::nullopt);

        // Dense ids across bitmap words, and ids far apart.
        for (const std::uint64_t last : { 200ull, 1ull << 40 }) {
            // Ids 63 and 64 are the last bit of one 64-bit word and the first of the next, where a
            // wrong shift or word index would show. With the last id at 200 the table is small
            // enough for a bitmap; at 2^40 it is far too spread out.
            const std::vector<game::LibraryEntry> entries{ { 0, 0x50 }, { 10, 0x100 }, { 63, 0x200 }, { 64, 0x300 },
                { last, 0 } };
            AddressDatabase                       database;
            ASSERT_EQ(database.DecodeBinary(Written(kSeFile, entries), kSe).error, DatabaseError::none);
            ExpectHolds(database, entries);
            // None of these is in either table. 62, 65, 127 and 128 lie around word boundaries,
            // last - 1 and last + 1 beside the end, and kMax far beyond it. Id `last` has offset
            // 0, which must remain distinct from a miss.
            for (const std::uint64_t id : std::initializer_list<std::uint64_t>{ 1, 9, 11, 62, 65, 127, 128, last - 1,
                     last + 1, kMax }) {
                EXPECT_EQ(database.Offset(id), std::nullopt) << "id " << id;
            }
        }
    }

    // Entries in the given order, repeats and all: the binary form with
    // literal codes only, and the CSV.
    Bytes LiteralBinary(const std::vector<game::LibraryEntry>& entries)
    {
        // The game's writer sorts, so a table that must stay out of order is encoded here instead.
        // Each entry takes 17 bytes: type 0x00, for two literals, then id and offset in eight
        // bytes each. The header counts repeats as well, because the reader walks through them
        // too.
        Bytes out = Header(entries.size());
        for (const auto& entry : entries) {
            out.push_back(std::byte{ 0x00 });
            Put(out, entry.id, 8);
            Put(out, entry.offset, 8);
        }
        return out;
    }

    Bytes Csv(const std::vector<game::LibraryEntry>& entries)
    {
        // Ids are decimal and offsets hexadecimal without a prefix. The version is fixed, so the
        // result has to be decoded with kVr.
        std::string text = std::to_string(entries.size()) + ",1.4.15.0\n";
        for (const auto& entry : entries) {
            text += std::to_string(entry.id) + "," + fmt::format("{:x}", entry.offset) + "\n";
        }
        return Text(text);
    }

    // Every id gives the offset of its first entry in the file, and the ids
    // beside it that are not there give nothing.
    void ExpectLookups(const AddressDatabase& database, const std::vector<game::LibraryEntry>& entries)
    {
        std::map<std::uint64_t, std::uint64_t> first;
        for (const auto& entry : entries) {
            // insert leaves an existing key alone, so with { 10, 2 } followed by { 10, 4 } the map
            // keeps 2, the same rule the reader is held to.
            first.insert({ entry.id, entry.offset });
        }
        // Repeats are dropped by the reader, so the size is the number of distinct ids, not of
        // entries.
        ASSERT_EQ(database.size(), first.size());
        // Misses are counted and checked once at the end, so a broken index gives one failure, not
        // thousands of them.
        std::size_t wrong = 0;
        for (const auto& [id, offset] : first) {
            // An empty optional differs from any value, so an id that is not found counts as wrong
            // too.
            wrong += database.Offset(id) != offset;
            // Unsigned arithmetic wraps: beside id 0 lies kMax, and beside kMax lies 0. Both are
            // valid questions, and the lookup in the map skips a neighbour that is really an
            // entry.
            for (const std::uint64_t beside : { id - 1, id + 1 }) {
                if (!first.contains(beside)) {
                    wrong += database.Offset(beside).has_value();
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }

    // Tables of each shape that the index takes: dense ids from one offset
    // width or both, sparse ids in narrow and wide buckets, ids out of order
    // and repeated, and input that starts one way and turns another.
    TEST(AddressLibrary, EveryShapeOfTableIsFound)
    {
        std::mt19937_64 random{ 11 };
        // Makes ids that rise by 1 to `gap`, so a gap of 1 gives consecutive ids, and offsets
        // below `offsetLimit`. Neither may be 0, as both are used as divisors.
        const auto      table = [&random](std::size_t count, std::uint64_t start, std::uint64_t gap,
                                 std::uint64_t offsetLimit) {
            std::vector<game::LibraryEntry> entries;
            std::uint64_t                   id = start;
            for (std::size_t i = 0; i < count; ++i) {
                entries.push_back({ id, random() % offsetLimit });
                id += 1 + random() % gap;
            }
            return entries;
        };
        // The second table goes after the first, so for an id in both the offset from `a` is the
        // one expected.
        const auto join = [](std::vector<game::LibraryEntry> a, const std::vector<game::LibraryEntry>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        const auto shuffled = [&random](std::vector<game::LibraryEntry> entries) {
            std::shuffle(entries.begin(), entries.end(), random);
            return entries;
        };
        // Offsets below this fit in 32 bits; one at or above it is what the cases call wide.
        constexpr std::uint64_t kNarrow = 1ull << 32;
        const auto              dense = table(3000, 1, 3, kNarrow);
        const auto              sparse = table(3000, 7, 600, kNarrow);
        auto                    wideLate = dense;
        // 2500 narrow offsets come first, so the reader meets one that needs more than 32 bits
        // with most of the table already taken in.
        wideLate[2500].offset = 1ull << 40;
        auto wideFirst = dense;
        wideFirst[0].offset = kMax;
        auto repeated = dense;
        // Put directly behind the entry with the same id, so ids never fall and a check for
        // falling ids alone would miss the repeat. The next line adds three at once; in both
        // places the older entry must win.
        repeated.insert(repeated.begin() + 1000, { repeated[999].id, 0x77 });
        repeated.insert(repeated.begin() + 2000, 3, { repeated[1999].id, 0x88 });

        // The calls to table and shuffled in this list draw from the one generator, in order from
        // top to bottom. A case added in the middle that draws from it changes the data of those
        // below. Where repeats are shuffled, either offset may come first, so the expected one is
        // worked out from the final order, not written here.
        const struct
        {
            const char*                     name;
            std::vector<game::LibraryEntry> entries;
        } cases[] = {
            { "one id, 0", { { 0, 0x10 } } },
            { "one id, the largest", { { kMax, 0x10 } } },
            { "dense", dense },
            { "dense, a wide offset late", wideLate },
            { "dense, a wide offset first", wideFirst },
            { "dense, every id apart", table(3000, 0, 1, kNarrow) },
            { "dense, repeats one after another", repeated },
            { "dense, shuffled", shuffled(dense) },
            { "dense, shuffled with repeats", shuffled(repeated) },
            { "dense, then one id out of order", join(dense, { { 5, 0x99 }, { dense.back().id + 1, 0x9A } }) },
            { "dense, then ids far apart", join(dense, table(2000, dense.back().id + 50'000, 400, kNarrow)) },
            { "dense, far from 0", table(3000, 1'000'000, 3, kNarrow) },
            { "sparse", sparse },
            { "sparse, wide offsets", table(3000, 7, 600, kMax) },
            { "sparse, ids 2^40 apart", table(3000, 3, 1ull << 40, kNarrow) },
            { "sparse, shuffled with repeats", shuffled(join(table(3000, 7, 600, kNarrow), { { 7, 0x55 } })) },
            { "sparse, then one id out of order", join(sparse, { { 9, 0x99 } }) },
            { "sparse, then a step past 2^32", join(sparse, { { sparse.back().id + (1ull << 33), 0x99 } }) },
            { "sparse, then a wide offset", join(sparse, { { sparse.back().id + 1, 1ull << 40 } }) },
            { "three ids 2^31 apart", { { 0, 1 }, { 1ull << 31, 2 }, { 1ull << 32, 3 } } },
            { "the two largest ids, then small ones", { { kMax - 1, 1 }, { kMax, 2 }, { 79, 3 }, { 159, 4 } } },
            { "dense with a wide offset, then ids far apart", join(wideLate, table(2000, dense.back().id + 50'000, 400, kNarrow)) },
            { "a dense cluster and ids far away", join(table(3000, 0, 1, kNarrow), { { 1ull << 33, 1 }, { kMax - 5, 2 } }) },
            { "ids just below 2^32 and past it", table(3000, (1ull << 32) - 4000, 3, kNarrow) },
        };
        for (const auto& c : cases) {
            // Both forms get the same entries in the same order, so a fault in the index shows in
            // both, and one in a decoder in just one of them.
            SCOPED_TRACE(c.name);
            AddressDatabase binary;
            ASSERT_EQ(binary.DecodeBinary(LiteralBinary(c.entries), kSe).error, DatabaseError::none);
            ExpectLookups(binary, c.entries);

            AddressDatabase csv;
            ASSERT_EQ(csv.DecodeCsv(Csv(c.entries), kVr).error, DatabaseError::none);
            ExpectLookups(csv, c.entries);
        }
    }

    struct Malformed
    {
        const char*   name;
        bool          csv;
        Bytes         bytes;
        DatabaseError error;
        std::string   detail;  // empty: not checked
        // These two are compared for the row count errors alone; the other cases leave them at 0.
        std::uint64_t loaded = 0;
        std::uint64_t expected = 0;
    };

    TEST(AddressLibrary, MalformedInputGivesItsError)
    {
        // 36 bytes: the header, then two entries of a type byte and a u8 offset step each. Cutting
        // the last byte takes the offset of the second entry, which the reader calls entry 1
        // because it counts from 0.
        const Bytes       good = Written(kSeFile, { { 1, 0x10 }, { 2, 0x20 } });
        // The escape ends at 'h', which is no hex digit. The reader is to show 64 characters of
        // this line with control characters as '?': the 8 of "?header?" and 56 of the 100 x's.
        const std::string longHeader = "\x01header\t" + std::string(100, 'x');
        // Binary cases also fix which error comes first: four bytes holding format 3 report the
        // format, not the short header. The huge counts have one readable entry, so the reader
        // must run out of input at entry 1 and not act on the count beforehand. In CSV a bad
        // header is an error at once, while a bad row is merely not counted and shows up as
        // tooFewRows; 18446744073709551616 is 2^64, one more than fits, and gives either error
        // depending on where it stands.
        const std::vector<Malformed> cases{
            { "format number", false, Header(0, 1), DatabaseError::unsupportedFormat, "1" },
            { "format of a short file", false, Cat({}, { 3, 0, 0, 0 }), DatabaseError::unsupportedFormat, "3" },
            { "version", false, Header(0, 2, { 1, 6, 1170, 0 }), DatabaseError::versionMismatch,
                "1.6.1170.0 (expected 1.5.97.0)" },
            { "pointer size", false, Header(0, 2, kSe, 4), DatabaseError::unsupportedFormat, "2 (pointer size 4)" },
            { "id code 5", false, Cat(Header(1), { 0x15, 0x01 }), DatabaseError::unhandledType, "" },
            { "id code 15", false, Cat(Header(1), { 0x1F, 0x01 }), DatabaseError::unhandledType, "" },
            { "offset code 7", false, Cat(Header(2), { 0x11, 0x01, 0x71, 0x01 }), DatabaseError::unhandledType,
                "type 0x71 in entry 1" },
            { "offset code 8", false, Cat(Header(1), { 0x81, 0x01 }), DatabaseError::unhandledType, "" },
            { "offset code 15", false, Cat(Header(1), { 0xF1, 0x01 }), DatabaseError::unhandledType, "" },
            { "empty", false, {}, DatabaseError::truncated, "header" },
            { "header cut short", false, Bytes(good.begin(), good.begin() + 31), DatabaseError::truncated,
                "header" },
            { "no type byte", false, Header(1), DatabaseError::truncated, "entry 0 of 1" },
            { "id literal cut short", false, Cat(Header(1), { 0x10, 1, 2, 3, 4, 5, 6, 7 }), DatabaseError::truncated,
                "" },
            { "offset literal cut short", false, Cat(Header(1), { 0x01, 1, 2, 3, 4, 5, 6, 7 }),
                DatabaseError::truncated, "" },
            { "offset operand cut short", false, Cat(Header(1), { 0x33, 0x01, 0x00, 0x01, 0x02, 0x03 }),
                DatabaseError::truncated, "" },
            { "last entry cut short", false, Bytes(good.begin(), good.end() - 1), DatabaseError::truncated,
                "entry 1 of 2" },
            { "count beyond the file", false, Cat(Header(1'000'000'000'000'000'000), { 0x11, 1 }),
                DatabaseError::truncated, "entry 1 of 1000000000000000000" },
            { "largest count", false, Cat(Header(kMax), { 0x11, 1 }), DatabaseError::truncated, "" },

            { "csv empty", true, {}, DatabaseError::unsupportedFormat, "" },
            { "csv header", true, Text("1;1.4.15.0\n1,0x10\n"), DatabaseError::unsupportedFormat, "1;1.4.15.0" },
            { "csv header of three parts", true, Text("1,1.4.15\n1,0x10\n"), DatabaseError::unsupportedFormat, "" },
            { "csv header shown short and printable", true, Text(longHeader + "\n"), DatabaseError::unsupportedFormat,
                "?header?" + std::string(56, 'x') },
            { "csv count too large", true, Text("18446744073709551616,1.4.15.0\n"), DatabaseError::unsupportedFormat,
                "" },
            { "csv version", true, Text("1,1.4.16.0\n1,0x10\n"), DatabaseError::versionMismatch,
                "1.4.16.0 (expected 1.4.15.0)" },
            { "csv extra row", true, Text("1,1.4.15.0\n1,0x10\n2,0x20\n3,0x30\n"), DatabaseError::tooManyRows, "", 1,
                1 },
            { "csv missing rows", true, Text("3,1.4.15.0\n1,0x10\n"), DatabaseError::tooFewRows, "", 1, 3 },
            { "csv malformed row", true, Text("2,1.4.15.0\n1,0x10\n2,0xZZ\n"), DatabaseError::tooFewRows, "", 1, 2 },
            { "csv id beyond 64 bits", true, Text("1,1.4.15.0\n18446744073709551616,0x10\n"), DatabaseError::tooFewRows,
                "", 0, 1 },
            { "csv offset beyond 64 bits", true, Text("1,1.4.15.0\n1,0x10000000000000000\n"),
                DatabaseError::tooFewRows, "", 0, 1 },
            { "csv huge count", true, Text("1000000000000000000,1.4.15.0\n1,0x10\n"), DatabaseError::tooFewRows, "", 1,
                1'000'000'000'000'000'000 },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const Bytes     exact(c.bytes);  // exactly sized, so an over-read leaves the allocation
            AddressDatabase database;
            const auto result = c.csv ? database.DecodeCsv(exact, kVr) : database.DecodeBinary(exact, kSe);
            EXPECT_EQ(result.error, c.error);
            if (!c.detail.empty()) {
                EXPECT_EQ(result.detail, c.detail);
            }
            // `loaded` stops at the promised number: with a count of 1 and three rows it is 1, not
            // 3.
            if (c.error == DatabaseError::tooManyRows || c.error == DatabaseError::tooFewRows) {
                EXPECT_EQ(result.loaded, c.loaded);
                EXPECT_EQ(result.expected, c.expected);
            }
            // A failed decode must leave nothing behind, even where rows had been read before the
            // error, as with the missing rows case that loaded 1 of 3.
            EXPECT_EQ(database.size(), 0u);
        }
    }
}
