// Any bytes as an Address Library database, binary or VR CSV: it decodes or
// names its error, and never reads past the bytes (the address sanitizer
// watches every read of the exactly-sized copy).
//
// The same bytes also spell a table of entries (four bytes each: how the id
// steps, by how much, and the offset), which is written out in file order,
// repeats and all, read back, and every id looked up against the table: the
// first offset of each id, and nothing for the ids beside it.

#include "kit/address/database.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace
{
#ifdef QP_FUZZ_CSV
    constexpr kit::VersionQuad kVersion{ 1, 4, 15, 0 };
#else
    constexpr kit::VersionQuad kVersion{ 1, 5, 97, 0 };
#endif

    kit::AddressDatabase::Result Decode(kit::AddressDatabase& database, const std::vector<std::byte>& bytes)
    {
#ifdef QP_FUZZ_CSV
        return database.DecodeCsv(bytes, kVersion);
#else
        return database.DecodeBinary(bytes, kVersion);
#endif
    }

    std::vector<kit::DatabaseEntry> Spell(const unsigned char* data, std::size_t size)
    {
        std::vector<kit::DatabaseEntry> entries;
        std::uint64_t                   id = 0;
        for (std::size_t at = 0; at + 4 <= size; at += 4) {
            const unsigned      how = data[at];
            const std::uint64_t step = data[at + 1];
            switch (how & 7u) {
            case 3:
                id += step << 8;  // hundreds apart
                break;
            case 4:
                id += step << 36;  // beyond 32 bits
                break;
            case 5:
                id -= step;  // back
                break;
            case 6:
                id = step;
                break;
            case 7:
                id = ~std::uint64_t{ 0 } - step;
                break;
            default:
                id += step;  // dense, or a repeat
                break;
            }
            std::uint64_t offset = data[at + 2] | std::uint64_t{ data[at + 3] } << 8;
            if (how & 8u) {
                offset <<= 28;  // beyond 32 bits
            }
            entries.push_back({ id, offset });
        }
        return entries;
    }

    std::vector<std::byte> Write(const std::vector<kit::DatabaseEntry>& entries)
    {
        std::vector<std::byte> out;
#ifdef QP_FUZZ_CSV
        std::string text = fmt::format("{},1.4.15.0\n", entries.size());
        for (const auto& entry : entries) {
            text += fmt::format("{},{:x}\n", entry.id, entry.offset);
        }
        for (const char c : text) {
            out.push_back(static_cast<std::byte>(c));
        }
#else
        const auto put = [&out](std::uint64_t value, int width) {
            for (int i = 0; i < width; ++i) {
                out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFFu));
            }
        };
        for (const std::uint64_t word : { 2u, 1u, 5u, 97u, 0u, 8u }) {  // format, version, pointer size
            put(word, 4);
        }
        put(entries.size(), 8);
        for (const auto& entry : entries) {
            out.push_back(std::byte{ 0x00 });  // both values literal
            put(entry.id, 8);
            put(entry.offset, 8);
        }
#endif
        return out;
    }

    void CheckLookups(const std::vector<kit::DatabaseEntry>& entries)
    {
        std::map<std::uint64_t, std::uint64_t> first;
        for (const auto& entry : entries) {
            first.insert({ entry.id, entry.offset });
        }
        kit::AddressDatabase database;
        if (Decode(database, Write(entries)).error != kit::DatabaseError::none || database.size() != first.size()) {
            std::abort();
        }
        for (const auto& [id, offset] : first) {
            if (database.Offset(id) != offset) {
                std::abort();
            }
            for (const std::uint64_t beside : { id - 1, id + 1 }) {
                if (!first.contains(beside) && database.Offset(beside)) {
                    std::abort();
                }
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data),
        reinterpret_cast<const std::byte*>(data) + size);
    kit::AddressDatabase database;
    const auto           result = Decode(database, bytes);
    if (result.error == kit::DatabaseError::none) {
        for (std::uint64_t id : { 0ull, 1ull, 41659ull, ~0ull }) {
            (void)database.Offset(id);
        }
    } else if (database.size() != 0) {
        std::abort();  // a failed decode leaves nothing behind
    }

    CheckLookups(Spell(data, size));
    return 0;
}
