#pragma once
// The readers of the two file forms (docs/ADDRESS_LIBRARY.md). Each checks
// the header, decodes every entry into an IndexBuilder in one pass, and on
// success hands back the index.

#include "kit/address/database.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kit
{
    // The binary form of the Special and Anniversary Editions.
    AddressDatabase::Result ReadBinary(std::span<const std::byte> bytes, const VersionQuad& expected,
        AddressIndex& index);

    // The CSV of VR.
    AddressDatabase::Result ReadCsv(std::span<const std::byte> bytes, const VersionQuad& expected,
        AddressIndex& index);

    // What both readers report (database.cpp).
    AddressDatabase::Result DecodeFailure(DatabaseError error, std::string detail);
    AddressDatabase::Result VersionMismatch(const std::uint64_t (&found)[4], const VersionQuad& expected);
}
