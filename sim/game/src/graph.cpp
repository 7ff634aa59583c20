#include "graph.h"

#include "variant.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" std::uintptr_t GameImageBase();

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

        [[noreturn]] void UnusedSlot() { std::abort(); }

        template <class Function>
        std::uintptr_t Entry(Function* function)
        {
            return reinterpret_cast<std::uintptr_t>(function);
        }

        // Read-only, as the game's tables are.
        const std::uintptr_t staticTable[] = { Entry(&UnusedSlot), Entry(&ProcessPlayerGraphEvent),
            Entry(&UnusedSlot), Entry(&UnusedSlot) };

        // Room in the image for the table at VR's fixed offset.
        alignas(64) unsigned char imageReserve[0x1800000];

        std::uintptr_t VrTable()
        {
            static const std::uintptr_t table = [] {
                const std::uintptr_t at = GameImageBase() + kVrPlayerGraphTableOffset;
                const auto           start = reinterpret_cast<std::uintptr_t>(imageReserve);
                if (at < start || at + sizeof staticTable > start + sizeof imageReserve) {
                    std::fputs("game: the VR player table does not fall inside the image\n", stderr);
                    std::abort();
                }
                std::memcpy(reinterpret_cast<void*>(at), staticTable, sizeof staticTable);
                return at;
            }();
            return table;
        }

        // The player's animation-graph object: its first word points to the table.
        struct GraphObject
        {
            std::uintptr_t table;
        };
    }

    std::uintptr_t StaticPlayerGraphTable() { return reinterpret_cast<std::uintptr_t>(staticTable); }

    std::uintptr_t PlayerGraphTable()
    {
        return RunningEdition() == Edition::vr ? VrTable() : StaticPlayerGraphTable();
    }

    std::uintptr_t CallPlayerGraph(std::uintptr_t second, std::uintptr_t third)
    {
        static GraphObject player{ PlayerGraphTable() };
        using Slot = std::uintptr_t (*)(void*, std::uintptr_t, std::uintptr_t);
        std::uintptr_t entry;
        std::memcpy(&entry, reinterpret_cast<const void*>(player.table + sizeof entry), sizeof entry);
        return reinterpret_cast<Slot>(entry)(&player, second, third);
    }

    const GraphCall& LastGraphCall() { return lastCall; }

    void SetGraphResult(std::uintptr_t result)
    {
        std::lock_guard hold{ graphLock };
        graphResult = result;
    }
}
