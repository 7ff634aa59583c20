#include "hooks/pickpocket.h"

#include "settings/settings.h"

#include "kit/log/log.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <xmmintrin.h>

constinit kit::CallTarget<decltype(calculatePickpocketChance)> replacedCalculatePickpocketChance{};
constinit kit::CallTarget<decltype(setPickpocketUI)>           replacedSetPickpocketUI{};

namespace
{
    constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();

    // Truncates toward zero; NaN, infinities and values beyond the 32-bit
    // range give the lowest value, as the processor's truncating conversion
    // does.
    std::int32_t T(float x) noexcept { return _mm_cvtt_ss2si(_mm_set_ss(x)); }

    float F(std::int32_t c) noexcept { return static_cast<float>(c); }

    const char* NameOf(const RE::TESForm* form) noexcept { return form ? form->DisplayName() : ""; }

    // The alternative formula, for a thief and a target.
    std::int32_t AlternatePickpocketChance(float thiefSkill, float targetSkill, float weightStolen, RE::Actor& thief,
        RE::Actor& target) noexcept
    {
        // T gives at most 2^31 - 128, so no sum before the high-level term
        // passes the 32-bit range above; below it, c is held at the lowest value.
        std::int32_t c = 50 + T(thiefSkill - targetSkill);
        c = T(std::fabs(F(c) - weightStolen));

        // Each test runs on every pass, in this order.
        std::int64_t sum = c;
        if (target.FurnitureInUse()) {
            sum += 10;
        }
        if (target.reference.SceneQuery()) {
            sum += 10;
        }
        bool seen = false;
        if (target.SightCheck(&thief.reference, &seen)) {
            sum += 10;
        }
        if (target.RunningCheck()) {
            sum -= 5;
        }
        if (thief.RunningCheck()) {
            sum -= 5;
        }
        c = sum < kLowest ? kLowest : static_cast<std::int32_t>(sum);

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

    // The game's own chance, with the three lines; out of the hook's body, so
    // the formula path does not pay for its frame.
    [[gnu::noinline]] std::int32_t LoggedGameChance(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
        float weightStolen, RE::Actor* thief, RE::Actor* target, std::uintptr_t passThrough, RE::TESForm* form)
    {
        kit::LogInfo("Pickpocket detected. thiefSkill {} targetSkill {} valueStolen {} weightStolen {}", thiefSkill,
            targetSkill, valueStolen, weightStolen);
        kit::LogInfo("Character name {}", NameOf(thief ? thief->reference.BaseForm() : nullptr));
        const RE::TESNPC* targetBase = target ? target->BaseNpc() : nullptr;
        kit::LogInfo("target {} form {}", NameOf(targetBase ? &targetBase->form : nullptr), NameOf(form));
        return replacedCalculatePickpocketChance.Invoke(thiefSkill, targetSkill, valueStolen, weightStolen, thief,
            target, passThrough, form);
    }
}

std::int32_t calculatePickpocketChance(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
    float weightStolen, RE::Actor* thief, RE::Actor* target, std::uintptr_t passThrough, RE::TESForm* form)
{
    // Without a target the formula has nothing to read: the game's own then.
    if (Settings::GetSingleton()->GetAlternatePickpocketScaling() && thief && target) {
        return AlternatePickpocketChance(thiefSkill, targetSkill, weightStolen, *thief, *target);
    }
    return LoggedGameChance(thiefSkill, targetSkill, valueStolen, weightStolen, thief, target, passThrough, form);
}

bool setPickpocketUI(std::uintptr_t, std::uintptr_t, std::uintptr_t, bool)
{
    kit::LogInfo("Pickpocket Chance Hidden");
    return true;
}
