#include "hooks/hooks.h"

#include "hooks/detection.h"
#include "hooks/pickpocket.h"
#include "settings/settings.h"

#include "kit/address/id.h"
#include "kit/hook/trampoline.h"
#include "kit/log/log.h"

#include <optional>

namespace
{
    // Patches the call at routine + offset (the Special Edition and VR
    // offset, then the Anniversary Edition one) with a stub of its own block;
    // nothing when the site could not be written (the kit says why).
    std::optional<std::uintptr_t> PatchSite(std::size_t bytes, const kit::GameAddressId& routine,
        std::int32_t seAndVrOffset, std::int32_t aeOffset, std::uintptr_t hook)
    {
        auto& trampoline = kit::DefaultTrampoline();
        kit::ReserveTrampoline(bytes, true);
        const auto offset = static_cast<std::int64_t>(kit::Relocate(seAndVrOffset, aeOffset));
        const auto site = kit::GameAddress(routine, offset).address();
        return kit::PatchCallSite(trampoline, site, hook);
    }

    template <class Function>
    std::uintptr_t AddressOf(Function* function) noexcept
    {
        return reinterpret_cast<std::uintptr_t>(function);
    }

    // The pickpocket display routine; its Anniversary Edition identifier and
    // all Anniversary Edition offsets are this build's own.
    constexpr kit::GameAddressId kDisplayRoutine{ 50201, 51134 };
}

void InstallDetectionHook()
{
    if (const auto previous = PatchSite(14, { 41659, 42742 }, 0x526, 0x45C, AddressOf(&calculateDetection))) {
        replacedCalculateDetection.Assign(*previous);
        kit::LogInfo("Installed detection hook.");
    }
}

void InstallPickpocketHook()
{
    if (const auto previous = PatchSite(16, { 39568, 40654 }, 0x128, 0x140, AddressOf(&calculatePickpocketChance))) {
        replacedCalculatePickpocketChance.Assign(*previous);
        kit::LogInfo("Installed pickpocket hook.");
    }
}

void InstallPickpocketDisplayHook()
{
    // Its fallback forwards to the pickpocket hook's stored target: without
    // one (that site could not be patched) the display keeps the game's call.
    if (replacedCalculatePickpocketChance.address() == 0) {
        return;
    }
    PatchSite(16, kDisplayRoutine, 0x213, 0x21C, AddressOf(&calculatePickpocketChance));
}

void InstallPickpocketGfxHook()
{
    if (!Settings::GetSingleton()->GetHidePickpocketChance()) {
        return;
    }
    if (const auto previous = PatchSite(16, kDisplayRoutine, 0x2B6, 0x2C4, AddressOf(&setPickpocketUI))) {
        replacedSetPickpocketUI.Assign(*previous);
        kit::LogInfo("Installed pickpocket Gfx hook");
    }
}
