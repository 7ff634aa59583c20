#include "hooks/detection.h"

#include "settings/settings.h"

#include "kit/log/log.h"

constinit kit::CallTarget<decltype(calculateDetection)> replacedCalculateDetection{};

namespace
{
    constexpr std::uint32_t kSneak = 15;
}

std::uintptr_t HandleDetectionOfPlayer(RE::Actor* source, RE::Actor* player, std::int32_t* detectionValue,
    std::uintptr_t a4, std::uintptr_t a5, std::uintptr_t a6, std::uintptr_t a7, std::uintptr_t a8, std::uintptr_t a9,
    std::uintptr_t a10);

namespace
{
    // A detection check against the player: the source goes off the stealth
    // meter when its base Sneak is the higher.
    void ApplyRelativeStealthMeter(RE::Actor* source, RE::Actor& player, std::int32_t detectionValue)
    {
        const RE::TESNPC* sourceBase = source ? source->BaseNpc() : nullptr;
        const RE::TESNPC* targetBase = player.BaseNpc();
        if (!sourceBase || !targetBase) {
            return;
        }
        const char* sourceName = sourceBase->form.DisplayName();
        kit::LogInfo("Calculated detection: source {} target {} val {}", sourceName, targetBase->form.DisplayName(),
            detectionValue);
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

// The handled call, out of the hook's own body: a check the hook does not
// handle then costs the game only the tests and a jump.
std::uintptr_t HandleDetectionOfPlayer(RE::Actor* source, RE::Actor* player, std::int32_t* detectionValue,
    std::uintptr_t a4, std::uintptr_t a5, std::uintptr_t a6, std::uintptr_t a7, std::uintptr_t a8, std::uintptr_t a9,
    std::uintptr_t a10)
{
    ApplyRelativeStealthMeter(source, *player, *detectionValue);
    return replacedCalculateDetection.Invoke(source, player, detectionValue, a4, a5, a6, a7, a8, a9, a10);
}

std::uintptr_t calculateDetection(RE::Actor* source, RE::Actor* target, std::int32_t* detectionValue,
    std::uintptr_t a4, std::uintptr_t a5, std::uintptr_t a6, std::uintptr_t a7, std::uintptr_t a8, std::uintptr_t a9,
    std::uintptr_t a10)
{
    if (target && target->reference.IsThePlayer() && Settings::GetSingleton()->GetRelativeStealthMeter()) {
        return HandleDetectionOfPlayer(source, target, detectionValue, a4, a5, a6, a7, a8, a9, a10);
    }
    return replacedCalculateDetection.Invoke(source, target, detectionValue, a4, a5, a6, a7, a8, a9, a10);
}
