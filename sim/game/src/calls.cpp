// The game's functions that its routines call at the call sites. Each keeps
// what its last call passed, so the tools around the game can see what a
// call reached.

#include "calls.h"

#include "code.h"

#include <mutex>

namespace game
{
    namespace
    {
        // Held by every function that records a call and by every setter, so a call's count,
        // arguments and answer belong together even when several threads call.
        std::mutex     callLock;
        DetectionCall  detection;
        PickpocketCall pickpocket;
        PickpocketCall displayChance;
        InterfaceCall  interfaceCall;

        // The answers given until a setter replaces them. The two chances differ, so by default
        // the number alone tells which chance function answered.
        std::uintptr_t detectionResult = 0x0DE7EC7;
        std::int32_t   pickpocketResult = 33;
        std::int32_t   displayChanceResult = 27;

        // Pointers are kept as plain numbers; nothing here follows them.
        std::uintptr_t Word(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

        // Keeps what a chance function was called with; its answer.
        std::int32_t RecordChance(PickpocketCall& call, const std::int32_t& result, float thiefSkill, float targetSkill,
            std::uint32_t valueStolen, float weightStolen, void* thief, void* target, std::uintptr_t passThrough,
            void* form) noexcept
        {
            const std::lock_guard hold{ callLock };
            // The count grows over the whole run, while the fields below hold the latest call
            // only.
            ++call.count;
            call.thiefSkill = thiefSkill;
            call.targetSkill = targetSkill;
            call.valueStolen = valueStolen;
            call.weightStolen = weightStolen;
            call.thief = thief;
            call.target = target;
            call.passThrough = passThrough;
            call.form = form;
            // `result` is a reference so that it is read here, under the lock. Passed by value, it
            // would be read before the lock was taken and could race with a setter.
            return result;
        }
    }

    const DetectionCall& LastDetection() { return detection; }

    void SetDetectionResult(std::uintptr_t result)
    {
        // Calls that take the lock after this get the new answer; the setting lasts until the next
        // one.
        const std::lock_guard hold{ callLock };
        detectionResult = result;
    }

    const PickpocketCall& LastPickpocket() { return pickpocket; }

    void SetPickpocketResult(std::int32_t result)
    {
        const std::lock_guard hold{ callLock };
        pickpocketResult = result;
    }

    const PickpocketCall& LastDisplayChance() { return displayChance; }

    void SetDisplayChanceResult(std::int32_t result)
    {
        const std::lock_guard hold{ callLock };
        displayChanceResult = result;
    }

    const InterfaceCall& LastInterface() { return interfaceCall; }

    // Unlike the other records, this one is not filled by a function here: the display routine
    // stores the results of its two calls in it.
    const DisplayResult& LastDisplay() { return GameDisplayResult; }
}

// C linkage gives these names the unmangled form by which the assembly refers to them.
extern "C"
{
    game::DisplayResult GameDisplayResult;

    std::uintptr_t GameCalculateDetection(void* source, void* target, std::int32_t* value, std::uintptr_t a4,
        std::uintptr_t a5, std::uintptr_t a6, std::uintptr_t a7, std::uintptr_t a8, std::uintptr_t a9,
        std::uintptr_t a10) noexcept
    {
        using namespace game;
        const std::lock_guard hold{ callLock };
        ++detection.count;
        detection.arguments[0] = Word(source);
        detection.arguments[1] = Word(target);
        // Keeps the address only; the integer behind `value` is neither read nor changed.
        detection.arguments[2] = Word(value);
        const std::uintptr_t rest[] = { a4, a5, a6, a7, a8, a9, a10 };
        for (std::size_t i = 0; i < 7; ++i) {
            // a4 lands in arguments[3] and a10 in arguments[9], the last element. The loop's 7
            // must stay equal to the length of `rest`.
            detection.arguments[3 + i] = rest[i];
        }
        return detectionResult;
    }

    std::int32_t GamePickpocketChance(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
        float weightStolen, void* thief, void* target, std::uintptr_t passThrough, void* form) noexcept
    {
        using namespace game;
        // Has its own record and answer, apart from those of GameDisplayChance, so a count that
        // rises shows which of the two functions a call site reached.
        return RecordChance(pickpocket, pickpocketResult, thiefSkill, targetSkill, valueStolen, weightStolen, thief,
            target, passThrough, form);
    }

    std::int32_t GameDisplayChance(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
        float weightStolen, void* thief, void* target, std::uintptr_t passThrough, void* form) noexcept
    {
        using namespace game;
        return RecordChance(displayChance, displayChanceResult, thiefSkill, targetSkill, valueStolen, weightStolen,
            thief, target, passThrough, form);
    }

    // Takes thief, target and chance as whole words, so they are stored just as they arrive, with
    // no conversion.
    bool GameSetPickpocketInterface(std::uintptr_t thief, std::uintptr_t target, std::uintptr_t chance,
        bool flag) noexcept
    {
        using namespace game;
        const std::lock_guard hold{ callLock };
        ++interfaceCall.count;
        interfaceCall.arguments[0] = thief;
        interfaceCall.arguments[1] = target;
        interfaceCall.arguments[2] = chance;
        interfaceCall.flag = flag;
        // This answer cannot be set from outside; the display routine keeps it as `shown`.
        return true;
    }
}
