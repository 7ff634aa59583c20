/*
 * Reaches the game's heap, event hub, read-write lock and detection events through pairs of
 * address identifiers. SpinLock is the exception: its locking is done here, directly on the
 * object's two words, owner and count. Count says whether the lock is held and how deeply, owner
 * which thread holds it, so each Lock needs its own Unlock from the same thread.
 */
#include "kit/re/events.h"

#include "kit/address/id.h"
#include "kit/address/module.h"
#include "kit/re/slots.h"
#include "os/os.h"

#include <atomic>

namespace RE
{
    void* detail::GameAllocate(std::size_t size)
    {
        return kit::GameCall<kit::GameAddressId{ 66859, 68115 }, void*(std::uint64_t)>(std::uint64_t{ size });
    }

    void detail::GameDeallocate(void* block)
    {
        kit::GameCall<kit::GameAddressId{ 66861, 68117 }, void(void*)>(block);
    }

    void SpinLock::Lock() noexcept
    {
        const std::uint32_t self = kit::os::CurrentThreadId();
        std::atomic_ref<std::uint32_t> holds{ count };
        std::atomic_ref<std::uint32_t> holder{ owner };
        // Relaxed loads are enough: a thread stores only its own ID in owner and clears it before
        // the last release, so a match is this thread's own earlier write.
        if (holder.load(std::memory_order_relaxed) == self && holds.load(std::memory_order_relaxed) > 0) {
            holds.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        for (;;) {
            std::uint32_t free = 0;
            // A failed exchange overwrites `free` with the count it saw, so each turn starts again
            // from 0.
            if (holds.compare_exchange_weak(free, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
                holder.store(self, std::memory_order_relaxed);
                return;
            }
            kit::os::YieldThread();
        }
    }

    void SpinLock::Unlock() noexcept
    {
        std::atomic_ref<std::uint32_t> holds{ count };
        if (holds.load(std::memory_order_relaxed) == 1) {
            // Owner is cleared before count: once count is 0 another thread may store its ID,
            // which a later clear would erase.
            std::atomic_ref<std::uint32_t>{ owner }.store(0, std::memory_order_relaxed);
            holds.store(0, std::memory_order_release);
        } else {
            holds.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    ScriptEventHub* ScriptEventHub::Instance()
    {
        return kit::GameCall<kit::GameAddressId{ 14108, 14298 }, ScriptEventHub*()>();
    }

    void GameReadWriteLock::LockExclusive()
    {
        kit::GameCall<kit::GameAddressId{ 66977, 68234 }, void(GameReadWriteLock*)>(this);
    }

    void GameReadWriteLock::UnlockExclusive()
    {
        kit::GameCall<kit::GameAddressId{ 66983, 68240 }, void(GameReadWriteLock*)>(this);
    }

    ActorCombatGroup* CurrentCombatGroup(Actor* actor)
    {
        // The virtual table of the VR runtime has this function two slots later.
        const std::size_t slot = kit::GameModule::Get().runtime == kit::Runtime::VR ? 214 : 212;
        return CallSlot<ActorCombatGroup*>(actor, slot);
    }

    void RaiseDetectionEvent(ActorAIProcess* process, Actor* actor, const NiPoint3& position, std::int32_t soundLevel,
        TESObjectREFR* reference)
    {
        // Resolved at each call.
        const auto raise = kit::GameFunction<void (*)(ActorAIProcess*, Actor*, const NiPoint3&, std::int32_t, TESObjectREFR*)>(
            { 38311, 39286 });
        raise(process, actor, position, soundLevel, reference);
    }
}
