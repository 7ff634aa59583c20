#include "hooks/detection.h"

#include "settings/settings.h"

#include "kit/log/log.h"

#include <cstddef>
#include <type_traits>

constinit kit::CallTarget<decltype(calculateDetection)> replacedCalculateDetection{};

// What detection_entry.S relies on: the target's form ID at +0x14, the
// player's 0x14, and the stored target's address as its only content.
static_assert(offsetof(RE::Actor, reference) == 0 && offsetof(RE::TESObjectREFR, form) == 0 &&
              offsetof(RE::TESForm, formID) == 0x14 && RE::TESObjectREFR::kPlayerFormId == 0x14);
static_assert(std::is_standard_layout_v<decltype(replacedCalculateDetection)> &&
              sizeof(replacedCalculateDetection) == sizeof(std::uintptr_t));

namespace
{
    constexpr std::uint32_t kSneak = 15;

    // A detection check against the player: the source goes off the stealth
    // meter when its base Sneak is the higher. The detection value is read
    // only here, for the first line.
    void ApplyRelativeStealthMeter(RE::Actor* source, RE::Actor& player, const std::int32_t* detectionValue)
    {
        const RE::TESNPC* sourceBase = source ? source->BaseNpc() : nullptr;
        const RE::TESNPC* targetBase = player.BaseNpc();
        if (!sourceBase || !targetBase) {
            return;
        }
        const char* sourceName = sourceBase->form.DisplayName();
        kit::LogInfo("Calculated detection: source {} target {} val {}", sourceName, targetBase->form.DisplayName(),
            *detectionValue);
        kit::LogInfo("Source skill: {} Target skill: {}", sourceBase->actorValues.ValueOf(kSneak),
            targetBase->actorValues.ValueOf(kSneak));

        std::uint32_t& flags = source->RuntimeBlock()->actorFlags;
        // A NaN on either side is not greater.
        if (sourceBase->actorValues.ValueOf(kSneak) > targetBase->actorValues.ValueOf(kSneak)) {
            RE::FlagsSet(flags, RE::ActorRuntimeBlock::kHiddenFromStealthMeter);
            kit::LogInfo("Hiding actor: {} on stealth meter", sourceName);
        } else if (RE::FlagsTest(flags, RE::ActorRuntimeBlock::kHiddenFromStealthMeter) &&
                   (sourceBase->baseDataFlags & RE::TESNPC::kNoStealthMeterEffect) == 0) {
            RE::FlagsClear(flags, RE::ActorRuntimeBlock::kHiddenFromStealthMeter);
        }
    }
}

// calculateDetection's path for a check against the player, which the entry
// jumps to with the game's arguments untouched.
extern "C" std::uintptr_t HandleDetectionOfPlayer(RE::Actor* source, RE::Actor* player,
    std::int32_t* detectionValue, std::uintptr_t a4, std::uintptr_t a5, std::uintptr_t a6, std::uintptr_t a7,
    std::uintptr_t a8, std::uintptr_t a9, std::uintptr_t a10)
{
    if (Settings::GetSingleton()->GetRelativeStealthMeter()) {
        ApplyRelativeStealthMeter(source, *player, detectionValue);
    }
    return replacedCalculateDetection.Invoke(source, player, detectionValue, a4, a5, a6, a7, a8, a9, a10);
}
