#include "hooks/pickpocket.h"

#include "settings/settings.h"

#include "kit/log/log.h"

#include <cmath>
#include <cstdint>
#include <limits>

constinit kit::CallTarget<decltype(calculatePickpocketChance)> replacedCalculatePickpocketChance{};
constinit kit::CallTarget<decltype(setPickpocketUI)>           replacedSetPickpocketUI{};

namespace
{
    constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kHighest = std::numeric_limits<std::int32_t>::max();

    // Truncates toward zero; NaN, infinities and values beyond the 32-bit
    // range give the lowest value.
    std::int32_t T(float x) noexcept
    {
        if (!(x >= -2147483648.0f && x < 2147483648.0f)) {
            return kLowest;
        }
        return static_cast<std::int32_t>(x);
    }

    float F(std::int32_t c) noexcept { return static_cast<float>(c); }

    // c + term, held at the 32-bit limits.
    std::int32_t Add(std::int32_t c, std::int32_t term) noexcept
    {
        const std::int64_t sum = std::int64_t{ c } + term;
        return sum < kLowest ? kLowest : sum > kHighest ? kHighest : static_cast<std::int32_t>(sum);
    }

    const char* NameOf(const RE::TESForm* form) noexcept { return form ? form->DisplayName() : ""; }
}

std::int32_t AlternatePickpocketChance(float thiefSkill, float targetSkill, float weightStolen, RE::Actor& thief,
    RE::Actor& target)
{
    std::int32_t c = Add(50, T(thiefSkill - targetSkill));
    c = T(std::fabs(F(c) - weightStolen));

    // Each test runs on every pass, in this order.
    if (target.FurnitureInUse()) {
        c = Add(c, 10);
    }
    if (target.reference.SceneQuery()) {
        c = Add(c, 10);
    }
    bool seen = false;
    if (target.SightCheck(&thief.reference, &seen)) {
        c = Add(c, 10);
    }
    if (target.RunningCheck()) {
        c = Add(c, -5);
    }
    if (thief.RunningCheck()) {
        c = Add(c, -5);
    }

    const RE::ActorAIProcess* thiefProcess = thief.RuntimeBlock()->process;
    if (thiefProcess && thiefProcess->AtHighLevel()) {
        const RE::ActorAIProcess* targetProcess = target.RuntimeBlock()->process;
        if (targetProcess && targetProcess->AtHighLevel() && thiefProcess->high && targetProcess->high) {
            const float d = thiefProcess->high->highDataFloat - targetProcess->high->highDataFloat;
            c = T(F(c) + d);
        }
    }

    if (c < 0) {
        c = 0;
    }
    if (c > 100) {
        c = 100;
    }
    return c;
}

std::int32_t calculatePickpocketChance(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
    float weightStolen, RE::Actor* thief, RE::Actor* target, std::uintptr_t passThrough, RE::TESForm* form)
{
    // Without a target the formula has nothing to read: the game's own then.
    if (Settings::GetSingleton()->GetAlternatePickpocketScaling() && thief && target) {
        return AlternatePickpocketChance(thiefSkill, targetSkill, weightStolen, *thief, *target);
    }

    kit::LogInfo("Pickpocket detected. thiefSkill {} targetSkill {} valueStolen {} weightStolen {}", thiefSkill,
        targetSkill, valueStolen, weightStolen);
    kit::LogInfo("Character name {}", NameOf(thief ? thief->reference.BaseForm() : nullptr));
    const RE::TESNPC* targetBase = target ? target->BaseNpc() : nullptr;
    kit::LogInfo("target {} form {}", NameOf(targetBase ? &targetBase->form : nullptr), NameOf(form));
    return replacedCalculatePickpocketChance.Invoke(thiefSkill, targetSkill, valueStolen, weightStolen, thief, target,
        passThrough, form);
}

bool setPickpocketUI(std::uintptr_t, std::uintptr_t, std::uintptr_t, bool)
{
    kit::LogInfo("Pickpocket Chance Hidden");
    return true;
}
