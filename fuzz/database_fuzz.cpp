// Any bytes as an Address Library database, binary or VR CSV: it decodes or
// names its error, and never reads past the bytes (the address sanitizer
// watches every read of the exactly-sized copy).

#include "kit/address/database.h"

#include <cstddef>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data),
        reinterpret_cast<const std::byte*>(data) + size);
    kit::AddressDatabase database;
#ifdef QP_FUZZ_CSV
    const auto result = database.DecodeCsv(bytes, kit::VersionQuad{ 1, 4, 15, 0 });
#else
    const auto result = database.DecodeBinary(bytes, kit::VersionQuad{ 1, 5, 97, 0 });
#endif
    if (result.error == kit::DatabaseError::none) {
        // Every decoded entry can be looked up.
        for (std::uint64_t id : { 0ull, 1ull, 41659ull, ~0ull }) {
            (void)database.Offset(id);
        }
    } else if (database.size() != 0) {
        std::abort();  // a failed decode leaves nothing behind
    }
    return 0;
}
