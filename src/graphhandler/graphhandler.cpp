/*
 * Puts a pass-through function into one slot of the player's animation-event table. InstallHooks
 * swaps the slot and stores its former entry, through which ProcessPlayerGraphEvent then forwards
 * its arguments and returns the result.
 */
#include "graphhandler/graphhandler.h"

#include "kit/address/id.h"
#include "kit/hook/trampoline.h"
#include "kit/log/log.h"

constinit kit::CallTarget<decltype(ProcessPlayerGraphEvent)> replacedProcessPlayerGraphEvent{};

std::uintptr_t ProcessPlayerGraphEvent(void* self, std::uintptr_t second, std::uintptr_t third)
{
    return replacedProcessPlayerGraphEvent.Invoke(self, second, third);
}

void InstallHooks()
{
    const kit::PerRuntimeAddress AnimEventVtbl_PC = kit::PlayerTable(2);
    const std::uintptr_t         table = kit::GameAddress(AnimEventVtbl_PC).address();
    // Nothing when the slot could not be written (the kit says why).
    if (const auto previous =
            kit::ReplaceVirtualSlot(table, 1, reinterpret_cast<std::uintptr_t>(&ProcessPlayerGraphEvent))) {
        // Must stay paired with the slot swap, as the forwarding call has no other source for its
        // target.
        replacedProcessPlayerGraphEvent.Assign(*previous);
        kit::LogInfo("Hooked Player Graph!");
    }
}
