// The game stand-in's executable: its code and data at Address Library
// identifiers, its database, and the interface that the session and the
// tests use.

#include "calls.h"
#include "code.h"
#include "events.h"
#include "graph.h"
#include "game/address_library.h"
#include "game/interface.h"
#include "scene.h"
#include "variant.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace game
{
    namespace
    {
        // The name of the game's folder under "My Games".
        const char folderName[] = "Skyrim Special Edition";

        // Identifiers of the filler entries start far above the game's own.
        constexpr std::uint64_t kFirstFillerId = 2'000'000;

        // Takes functions and data alike, so that both fit in the one address field of Identified.
        template <class Thing>
        std::uintptr_t AddressOf(Thing* thing)
        {
            return reinterpret_cast<std::uintptr_t>(thing);
        }

        // What the game keeps at an identifier. Each routine is built in both
        // layouts; an edition's identifiers lead to its own.
        struct Identified
        {
            std::uint64_t  id;
            // True for an Anniversary Edition identifier, false for one that Special Edition and
            // VR use.
            bool           anniversary;
            std::uintptr_t address;
        };

        // The table is built on the first call and kept for the life of the process, so the
        // returned span stays valid. OwnEntries filters it by edition, while SiteAddress searches
        // all of it.
        std::span<const Identified> Identifiers()
        {
            // Entries come in pairs, one identifier per edition. Where a routine has two layouts
            // the pair leads to different functions; shared ones, such as SightCheck, appear under
            // both identifiers with the same address. A new routine needs both rows to be found in
            // either edition.
            static const Identified identifiers[] = {
                { 508778, false, AddressOf(folderName) },
                { 380738, true, AddressOf(folderName) },
                { 41659, false, AddressOf(&GameDetectionRoutineSe) },
                { 42742, true, AddressOf(&GameDetectionRoutineAe) },
                { 39568, false, AddressOf(&GamePickpocketRoutineSe) },
                { 40654, true, AddressOf(&GamePickpocketRoutineAe) },
                { 50201, false, AddressOf(&GameDisplayRoutineSe) },
                { 51134, true, AddressOf(&GameDisplayRoutineAe) },
                { 53029, false, AddressOf(&SightCheck) },
                { 53829, true, AddressOf(&SightCheck) },
                { 36252, false, AddressOf(&RunningCheck) },
                { 37234, true, AddressOf(&RunningCheck) },
                { 261918, false, StaticPlayerGraphTable() },
                { 208044, true, StaticPlayerGraphTable() },
                { 14108, false, AddressOf(&ScriptEventHubInstance) },
                { 14298, true, AddressOf(&ScriptEventHubInstance) },
                { 66977, false, AddressOf(&LockExclusive) },
                { 68234, true, AddressOf(&LockExclusive) },
                { 66983, false, AddressOf(&UnlockExclusive) },
                { 68240, true, AddressOf(&UnlockExclusive) },
                { 38311, false, AddressOf(&RaiseDetectionEvent) },
                { 39286, true, AddressOf(&RaiseDetectionEvent) },
                { 66859, false, AddressOf(&Allocate) },
                { 68115, true, AddressOf(&Allocate) },
                { 66861, false, AddressOf(&Deallocate) },
                { 68117, true, AddressOf(&Deallocate) },
            };
            return identifiers;
        }

        // The running edition's identifiers; VR is looked up with the
        // Special Edition ones.
        std::vector<LibraryEntry> OwnEntries()
        {
            const bool anniversary = RunningEdition() == Edition::anniversary;
            std::vector<LibraryEntry> entries;
            for (const Identified& entry : Identifiers()) {
                if (entry.anniversary == anniversary) {
                    // The library holds offsets from the image base, not addresses, so the base is
                    // subtracted here and a reader has to add it back.
                    entries.push_back({ entry.id, entry.address - GameImageBase() });
                }
            }
            return entries;
        }

        // Either edition's identifier, with an offset into what it names.
        std::uintptr_t SiteAddress(std::uint64_t routineId, std::uint32_t offset)
        {
            // The edition flag is not checked, so a caller can ask for a site of the edition that
            // is not running. For example, 41659 with 0x526 gives the address of
            // GameDetectionRoutineSe plus 0x526. An unknown identifier gives 0, without the offset
            // added.
            for (const Identified& entry : Identifiers()) {
                if (entry.id == routineId) {
                    return entry.address + offset;
                }
            }
            return 0;
        }

        // The running layout's call sites, in the order of SiteKind.
        CallSite RunningCallSite(SiteKind site)
        {
            struct BothLayouts
            {
                std::uint64_t special, anniversary;
                std::uint32_t specialOffset, anniversaryOffset;
            };
            // Rows are indexed by the value of SiteKind, so their order must follow that enum. The
            // last two rows are separate calls inside the same display routine. Each offset must
            // match the position of its call in the built routine, so a change to a routine's code
            // can require a change here.
            constexpr BothLayouts sites[kSiteKinds] = {
                { 41659, 42742, 0x526, 0x45C },
                { 39568, 40654, 0x128, 0x140 },
                { 50201, 51134, 0x213, 0x21C },
                { 50201, 51134, 0x2B6, 0x2C4 },
            };
            const auto index = static_cast<std::uint32_t>(site);
            // A value outside the enum's range gives an empty CallSite instead of reading past the
            // table.
            if (index >= kSiteKinds) {
                return {};
            }
            const BothLayouts&  pair = sites[index];
            const bool          anniversary = RunningEdition() == Edition::anniversary;
            // Identifier and offset are chosen by the same flag, because an offset only fits its
            // own layout. On VR this picks the Special Edition pair.
            const std::uint64_t id = anniversary ? pair.anniversary : pair.special;
            const std::uint32_t offset = anniversary ? pair.anniversaryOffset : pair.specialOffset;
            return { id, offset, SiteAddress(id, offset) };
        }

        // The callee of the call rel32 at `site`, through an absolute jump there.
        std::uintptr_t CallLeadsTo(std::uintptr_t site)
        {
            std::int32_t displacement;
            // The displacement follows the one-byte opcode and may be unaligned, hence the copy.
            std::memcpy(&displacement, reinterpret_cast<const void*>(site + 1), sizeof displacement);
            // A call's displacement counts from the next instruction, five bytes on, and is
            // signed. Widening through intptr_t keeps the sign: a site at 0x1000 with displacement
            // -0x20 leads to 0x1000 + 5 - 0x20 = 0xFE5.
            std::uintptr_t callee = site + 5 + static_cast<std::uintptr_t>(std::intptr_t{ displacement });
            // These bytes encode a jump through the eight-byte address stored right after them. If
            // the callee starts with them, that address is the answer. Just one such jump is
            // followed, so a chain of them would give the second jump's address.
            constexpr unsigned char jump[] = { 0xFF, 0x25, 0, 0, 0, 0 };
            if (std::memcmp(reinterpret_cast<const void*>(callee), jump, sizeof jump) == 0) {
                std::memcpy(&callee, reinterpret_cast<const void*>(callee + sizeof jump), sizeof callee);
            }
            return callee;
        }

        const char* FolderName() { return folderName; }

        const char* WriteAddressLibrary(const char* pluginsFolder, std::uint64_t fillerEntries)
        {
            // Keeps the path alive after returning. The returned pointer is good until the next
            // successful call replaces the string, so a caller that needs it longer must copy it.
            static std::string written;
            try {
                auto entries = OwnEntries();
                entries.reserve(entries.size() + fillerEntries);
                for (std::uint64_t i = 0; i < fillerEntries; ++i) {
                    // Filler identifiers run 2000000, 2000003, 2000006 and so on, leaving gaps and
                    // staying clear of the identifiers listed above. The multiplication wraps and
                    // the remainder scatters the offsets below 0x4000000, so they do not rise with
                    // the identifiers. The values are the same on every run.
                    entries.push_back({ kFirstFillerId + i * 3, (i * 0x9E3779B97F4A7C15ull) % 0x4000000 });
                }
                const auto file = std::filesystem::path{ pluginsFolder } / LibraryFileName(kFileVersion);
                if (!WriteLibrary(file, kFileVersion, entries)) {
                    return nullptr;
                }
                written = file.string();
                return written.c_str();
            } catch (...) {
                // Any exception, such as a failed allocation or path conversion, becomes null
                // here, the same answer as a failed write, so none reaches the caller.
                return nullptr;
            }
        }

        // Filled by position, so the order must match the members of GameInterface exactly. Two
        // neighbours with the same signature, such as CombatSource and OpenCloseSource, could be
        // swapped without a compile error. The three routine pointers are chosen once, when this
        // object is initialised, to suit the running edition.
        const GameInterface gameInterface{
            GameInterface::kVersion,
            { kFileVersion[0], kFileVersion[1], kFileVersion[2], kFileVersion[3] },
            kExecutableName,
            &GameImageBase,
            &FolderName,
            &WriteAddressLibrary,
            &Player,
            &CreateActor,
            &SetPlayerSneak,
            &ActorFlags,
            &CreateItem,
            RunningEdition() == Edition::anniversary ? &GameDetectionRoutineAe : &GameDetectionRoutineSe,
            RunningEdition() == Edition::anniversary ? &GamePickpocketRoutineAe : &GamePickpocketRoutineSe,
            RunningEdition() == Edition::anniversary ? &GameDisplayRoutineAe : &GameDisplayRoutineSe,
            &SiteAddress,
            &RunningCallSite,
            &CallLeadsTo,
            &LastDetection,
            &SetDetectionResult,
            &LastPickpocket,
            &SetPickpocketResult,
            &LastDisplayChance,
            &SetDisplayChanceResult,
            &LastInterface,
            &LastDisplay,
            &SightChecks,
            &RunningChecks,
            &GameCalls,
            &PlayerGraphTable,
            &CallPlayerGraph,
            &LastGraphCall,
            &SetGraphResult,
            &CreateReference,
            &CreateCombatGroup,
            &SetCombatGroup,
            &SearchRadius,
            &SetSearchRadius,
            &GroupLockedByCaller,
            &GroupLocks,
            &SendCombatEvent,
            &SendOpenCloseEvent,
            &NoiseCount,
            &Noise,
            &SetHubMissing,
            &HubInstanceCalls,
            &CombatSource,
            &OpenCloseSource,
        };
    }
}

// C linkage keeps the name unmangled, so it can be looked up by that plain name. The pointer
// refers to a static object, which the caller must not free.
extern "C" const game::GameInterface* QuietpawGame_Interface()
{
    return &game::gameInterface;
}
