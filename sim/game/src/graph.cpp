/*
 * Keeps the player's animation-event table and records the calls made through it. The table is
 * constant data; on VR a copy is placed at a fixed offset in the image during static
 * initialisation, and PlayerGraphTable picks that copy when there is one. CallPlayerGraph calls
 * whatever slot 1 of the chosen table holds. The built-in handler stores its arguments and returns
 * a result that SetGraphResult can change, both under one mutex.
 */
#include "graph.h"

#include "code.h"
#include "objects.h"
#include "variant.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace game
{
    namespace
    {
        std::mutex     graphLock;
        GraphCall      lastCall;
        std::uintptr_t graphResult = 0x6A9E;

        std::uintptr_t ProcessPlayerGraphEvent(void* self, std::uintptr_t second, std::uintptr_t third)
        {
            std::lock_guard hold{ graphLock };
            ++lastCall.count;
            lastCall.self = self;
            lastCall.second = second;
            lastCall.third = third;
            return graphResult;
        }

        // Constant data, read-only from load, as the game's tables are.
        constinit const auto staticTable = MakeTable<4>({ { 1, &ProcessPlayerGraphEvent } });

        // Room in the image for the table at VR's fixed offset.
        alignas(64) unsigned char imageReserve[0x1800000];

        constexpr std::uintptr_t kPage = 0x1000;

        [[noreturn]] void Fail(const char* message)
        {
            std::fputs(message, stderr);
            std::abort();
        }

        // On VR the table lies at its offset in the image's reserve: filled and
        // made read-only while the image loads, so nothing sees it writable.
        std::uintptr_t PlaceVrTable()
        {
            if (RunningEdition() != Edition::vr) {
                // Zero tells PlayerGraphTable to use the static table.
                return 0;
            }
            const std::uintptr_t at = GameImageBase() + kVrPlayerGraphTableOffset;
            const auto           start = reinterpret_cast<std::uintptr_t>(imageReserve);
            const std::uintptr_t first = at & ~(kPage - 1);
            // Protection works on whole pages, so the range is rounded outwards. With a base of
            // 0x140000000 the table starts at 0x1416E2BD8, and its 32 bytes give the single page
            // from 0x1416E2000 to 0x1416E3000.
            const std::uintptr_t last = (at + sizeof staticTable + kPage - 1) & ~(kPage - 1);
            // The full pages must lie in the reserve, or the copy and the protection would touch
            // unrelated data.
            if (first < start || last > start + sizeof imageReserve) {
                Fail("game: the VR player table does not fall inside the image\n");
            }
            // The copy has to come first, since the page cannot be written afterwards.
            std::memcpy(reinterpret_cast<void*>(at), staticTable.data(), sizeof staticTable);
            if (!GameProtectReadOnly(reinterpret_cast<void*>(first), last - first)) {
                Fail("game: the VR player table cannot be made read-only\n");
            }
            return at;
        }

        // Runs during dynamic initialisation; staticTable is constinit, so it is already filled by
        // then.
        const std::uintptr_t vrTable = PlaceVrTable();

        // The player's animation-graph object: its first word points to the table.
        struct GraphObject
        {
            std::uintptr_t table;
        };
    }

    std::uintptr_t StaticPlayerGraphTable() { return reinterpret_cast<std::uintptr_t>(staticTable.data()); }

    std::uintptr_t PlayerGraphTable() { return vrTable != 0 ? vrTable : StaticPlayerGraphTable(); }

    std::uintptr_t CallPlayerGraph(std::uintptr_t second, std::uintptr_t third)
    {
        static GraphObject player{ PlayerGraphTable() };
        using Handler = std::uintptr_t (*)(void*, std::uintptr_t, std::uintptr_t);
        Slot entry;
        // Skips one slot to read slot 1 from the table at call time.
        std::memcpy(&entry, reinterpret_cast<const void*>(player.table + sizeof entry), sizeof entry);
        return reinterpret_cast<Handler>(entry)(&player, second, third);
    }

    const GraphCall& LastGraphCall() { return lastCall; }

    void SetGraphResult(std::uintptr_t result)
    {
        std::lock_guard hold{ graphLock };
        graphResult = result;
    }
}
