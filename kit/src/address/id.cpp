/*
 * Turns per-runtime ids and offsets into addresses inside the running game. The runtime in
 * GameModule selects an id, AddressDatabase gives its offset, and the module base is added. The
 * database must therefore be loaded before a nonzero id is resolved. VR entries of a
 * PerRuntimeAddress skip the database, as they carry their offset directly.
 */
#include "kit/address/id.h"

#include "kit/address/database.h"
#include "kit/address/module.h"
#include "kit/log/fatal.h"

namespace kit
{
    std::uint64_t GameAddressId::Id() const noexcept
    {
        switch (GameModule::Get().runtime) {
        case Runtime::AE:
            return aeId;
        case Runtime::VR:
            return vrId;
        case Runtime::SE:
            break;
        }
        return seId;
    }

    std::uintptr_t GameAddressId::Address() const
    {
        const auto id = Id();
        // Zero means no address on this runtime: it gives 0 without a lookup, where any other
        // unknown id is fatal.
        if (id == 0) {
            return 0;
        }
        const auto offset = AddressDatabase::Get().Offset(id);
        if (!offset) {
            FatalReport(
                "Failed to find the id within the address library: {}\nThis means this script extender plugin is "
                "incompatible with the address library for this version of the game, and thus does not support it.",
                id);
        }
        return GameModule::Get().base + static_cast<std::uintptr_t>(*offset);
    }

    std::int32_t Relocate(std::int32_t seAndVr, std::int32_t ae) noexcept
    {
        return GameModule::Get().runtime == Runtime::AE ? ae : seAndVr;
    }

    // A negative offset works too, as the unsigned sum wraps: -8 lands eight bytes before the id's
    // address.
    GameAddress::GameAddress(const GameAddressId& id, std::int64_t offset) :
        address_(id.Address() + static_cast<std::uintptr_t>(offset))
    {}

    const PerRuntimeAddress PlayerTableIds[kPlayerTableCount] = {
        {},
        {},
        { 261918, 208044, 0x16E2BD8 },  // AnimEventVtbl_PC
    };

    PerRuntimeAddress PlayerTable(std::size_t index)
    {
        if (index >= kPlayerTableCount) {
            FatalReport("player table {} is out of range", index);
        }
        return PlayerTableIds[index];
    }

    GameAddress::GameAddress(const PerRuntimeAddress& address) :
        address_(GameModule::Get().runtime == Runtime::VR
                     ? GameModule::Get().base + static_cast<std::uintptr_t>(address.vrOffset)
                     : GameAddressId{ address.seId, address.aeId }.Address())
    {}
}
