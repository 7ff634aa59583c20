// The game's event side: the hub's sources notify their sinks under their
// SpinLock, combat groups are guarded by their GameReadWriteLock, and AI
// processes keep the detection events raised on them.

#include "events.h"

#include "code.h"
#include "objects.h"
#include "scene.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace game
{
    namespace
    {
        // A lock held by one thread, re-entrantly: the count goes from 0 to 1
        // by compare-and-exchange, then the holder stores its thread ID; the
        // last release clears the ID and sets the count from 1 back to 0.
        void TakeOwned(std::uint32_t& ownerWord, std::uint32_t& countWord) noexcept
        {
            // Atomic views let the plain words of SpinLock and GameReadWriteLock be shared between
            // threads while the structs keep their fixed byte layout.
            const std::atomic_ref<std::uint32_t> owner{ ownerWord };
            const std::atomic_ref<std::uint32_t> count{ countWord };
            const std::uint32_t                  self = GameCurrentThreadId();
            // Relaxed loads are enough here: only the calling thread stores its own ID in the
            // owner word, so a match with a non-zero count means this thread already holds the
            // lock. A second take raises the count to 2 and then needs two releases.
            if (owner.load(std::memory_order_relaxed) == self && count.load(std::memory_order_relaxed) != 0) {
                count.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            for (;;) {
                // A failed exchange writes the count it found into `expected`, so it must start at
                // 0 on each pass; otherwise a later pass could match a held count and take a lock
                // that another thread owns.
                std::uint32_t expected = 0;
                if (count.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
                    break;
                }
                std::this_thread::yield();
            }
            owner.store(self, std::memory_order_relaxed);
        }

        void ReleaseOwned(std::uint32_t& ownerWord, std::uint32_t& countWord) noexcept
        {
            const std::atomic_ref<std::uint32_t> owner{ ownerWord };
            const std::atomic_ref<std::uint32_t> count{ countWord };
            if (owner.load(std::memory_order_relaxed) != GameCurrentThreadId() ||
                count.load(std::memory_order_relaxed) == 0) {
                std::abort();  // released by a thread that does not hold it
            }
            if (count.load(std::memory_order_relaxed) > 1) {
                count.fetch_sub(1, std::memory_order_relaxed);
                return;
            }
            // The ID is cleared while the count is still 1, so no other thread can get in yet. In
            // the opposite order, a new holder could store its ID and have it overwritten with 0.
            // The release exchange below pairs with the acquire in TakeOwned, which makes writes
            // done under the lock visible to the next holder.
            owner.store(0, std::memory_order_relaxed);
            std::uint32_t one = 1;
            count.compare_exchange_strong(one, 0, std::memory_order_release, std::memory_order_relaxed);
        }

        class SpinLockHold
        {
        public:
            explicit SpinLockHold(SpinLock& lock) noexcept : lock_(lock) { TakeOwned(lock_.owner, lock_.count); }
            ~SpinLockHold() { ReleaseOwned(lock_.owner, lock_.count); }
            SpinLockHold(const SpinLockHold&) = delete;
            SpinLockHold& operator=(const SpinLockHold&) = delete;

        private:
            SpinLock& lock_;
        };

        bool Holds(const BSTArray<void*>& array, const void* entry) noexcept
        {
            for (std::uint32_t i = 0; i < array.size; ++i) {
                if (array.data[i] == entry) {
                    return true;
                }
            }
            return false;
        }

        // Grows the block from the game's heap when it is full; a failed
        // allocation ends the process, as it does in the game.
        void Append(BSTArray<void*>& array, void* entry) noexcept
        {
            if (array.size == array.capacity) {
                // Capacity goes 0, 4, 8, 16 and so on. The blocks come from Allocate and
                // Deallocate, so growing an array also passes through their CountGameCall.
                const std::uint32_t capacity = array.capacity < 4 ? 4 : array.capacity * 2;
                auto* data = static_cast<void**>(Allocate(std::uint64_t{ capacity } * sizeof(void*)));
                if (!data) {
                    std::abort();
                }
                if (array.size != 0) {
                    std::memcpy(data, array.data, array.size * sizeof(void*));
                }
                // The old block is freed only after its entries are copied. On first growth it is
                // null, which free accepts.
                Deallocate(array.data);
                array.data = data;
                array.capacity = capacity;
            }
            array.data[array.size++] = entry;
        }

        // Compacts in place and keeps the order of the remaining entries: erasing B from A, B, C,
        // B leaves A, C with size 2. The capacity stays as it was, and an absent entry changes
        // nothing.
        void Erase(BSTArray<void*>& array, const void* entry) noexcept
        {
            std::uint32_t kept = 0;
            for (std::uint32_t i = 0; i < array.size; ++i) {
                if (array.data[i] != entry) {
                    array.data[kept++] = array.data[i];
                }
            }
            array.size = kept;
        }

        using ProcessEvent = std::uint32_t (*)(void* sink, const void* event, void* source);

        // Calls the sinks in array order with the source's lock held throughout. The lock is
        // re-entrant, so a sink may send another event through the same source on the same thread;
        // other threads wait until the outermost call ends.
        void Notify(EventSource& source, const void* event) noexcept
        {
            const SpinLockHold hold{ source.lock };
            const std::uint8_t wasNotifying = source.notifying;
            source.notifying = 1;
            // Only the outermost call merges pending adds, since a nested one runs while an outer
            // loop is still walking the sinks. A sink queued during a notification is therefore
            // first called by the next outermost one. Entries already present are not added twice.
            if (!wasNotifying) {
                for (std::uint32_t i = 0; i < source.pendingAdds.size; ++i) {
                    if (!Holds(source.sinks, source.pendingAdds.data[i])) {
                        Append(source.sinks, source.pendingAdds.data[i]);
                    }
                }
                source.pendingAdds.size = 0;
            }
            // Size and data are read afresh on each pass, so the loop follows the array if a
            // sink's handler changes it.
            for (std::uint32_t i = 0; i < source.sinks.size; ++i) {
                void* sink = source.sinks.data[i];
                // A sink queued for removal gets no further events, even though it stays in the
                // array until the outermost call finishes.
                if (Holds(source.pendingRemoves, sink)) {
                    continue;
                }
                const Slot* table;
                // The first word of a sink is the address of its function table; entry 1 of that
                // table is called with the sink, the event and the source.
                std::memcpy(&table, sink, sizeof table);
                if (reinterpret_cast<ProcessEvent>(table[kProcessEventEntry])(sink, event, &source) == kEventStop) {
                    break;
                }
            }
            // Restoring the earlier value, rather than writing 0, keeps the flag set for an outer
            // call when a nested one returns. A stop result only leaves the loop, so this line and
            // the removals below still run.
            source.notifying = wasNotifying;
            if (!wasNotifying) {
                for (std::uint32_t i = 0; i < source.pendingRemoves.size; ++i) {
                    Erase(source.sinks, source.pendingRemoves.data[i]);
                }
                source.pendingRemoves.size = 0;
            }
        }

        // Zero-initialised, so its sources start with empty arrays, unlocked and not notifying.
        ScriptEventHub            hub{};
        std::atomic<bool>         hubMissing{ false };
        std::atomic<std::uint32_t> hubInstanceCalls{ 0 };

        std::mutex              noiseLock;
        std::vector<NoiseEvent> noises;

        std::mutex              groupLock;
        std::deque<CombatGroup> groups;

        CombatGroup& GroupOf(void* group) { return *static_cast<CombatGroup*>(group); }

        // Steps back from the lock to the group around it, 0x160 bytes earlier. The argument must
        // therefore point to the `lock` member of a CombatGroup; a free-standing lock would give a
        // wrong address.
        CombatGroup& GroupOfLock(void* lock)
        {
            return *reinterpret_cast<CombatGroup*>(static_cast<std::byte*>(lock) - offsetof(CombatGroup, lock));
        }
    }

    void* ScriptEventHubInstance() noexcept
    {
        CountGameCall();
        // Counted before the missing check, so calls that get null are counted too.
        hubInstanceCalls.fetch_add(1);
        return hubMissing ? nullptr : &hub;
    }

    void LockExclusive(void* lock) noexcept
    {
        CountGameCall();
        CombatGroup& group = GroupOfLock(lock);
        TakeOwned(group.lock.writer, group.lock.count);
        // Counts nested takes as well: two LockExclusive calls on one thread add 2.
        // UnlockExclusive leaves the total alone.
        std::atomic_ref{ group.locksTaken }.fetch_add(1);
    }

    void UnlockExclusive(void* lock) noexcept
    {
        CountGameCall();
        CombatGroup& group = GroupOfLock(lock);
        ReleaseOwned(group.lock.writer, group.lock.count);
    }

    void RaiseDetectionEvent(void* process, void* actor, const float* position, std::int32_t soundLevel,
        void* reference) noexcept
    {
        CountGameCall();
        // The coordinates stay at 0, 0, 0 when `position` is null.
        NoiseEvent noise{ process, actor, 0.0f, 0.0f, 0.0f, soundLevel, reference };
        if (position) {
            noise.x = position[0];
            noise.y = position[1];
            noise.z = position[2];
        }
        try {
            const std::lock_guard hold{ noiseLock };
            noises.push_back(noise);
        } catch (...) {
            std::abort();
        }
    }

    void* Allocate(std::uint64_t size) noexcept
    {
        CountGameCall();
        // malloc may return null for a size of 0, so at least one byte is requested and null means
        // failure alone.
        return std::malloc(size == 0 ? 1 : size);
    }

    void Deallocate(void* block) noexcept
    {
        CountGameCall();
        std::free(block);
    }

    void* CreateCombatGroup(std::uint32_t members)
    {
        try {
            const std::lock_guard hold{ groupLock };
            // Adding at the end of a deque does not move its existing elements, so group pointers
            // handed out earlier stay valid.
            CombatGroup& group = groups.emplace_back();
            for (std::uint32_t i = 0; i < members; ++i) {
                // The members are null entries; they give the array its size, not actors to
                // follow.
                Append(group.members, nullptr);
            }
            return &group;
        } catch (...) {
            return nullptr;
        }
    }

    float SearchRadius(void* group)
    {
        const std::atomic_ref<float> radius{ GroupOf(group).searchRadius };
        return radius.load();
    }

    void SetSearchRadius(void* group, float radius)
    {
        const std::atomic_ref<float> value{ GroupOf(group).searchRadius };
        value.store(radius);
    }

    bool GroupLockedByCaller(void* group)
    {
        GameReadWriteLock& lock = GroupOf(group).lock;
        // True only for the holding thread; a lock held by another thread gives false.
        return std::atomic_ref{ lock.count }.load() != 0 && std::atomic_ref{ lock.writer }.load() == GameCurrentThreadId();
    }

    std::uint32_t GroupLocks(void* group) { return std::atomic_ref{ GroupOf(group).locksTaken }.load(); }

    void SendCombatEvent(void* actor, std::uint32_t state)
    {
        // The target is null, and the event lives on this stack frame, so a sink may use its
        // address only during the call. Sending goes to the hub directly and works even while
        // SetHubMissing hides it.
        const CombatEvent event{ actor, nullptr, state, {} };
        Notify(hub.combat, &event);
    }

    void SendOpenCloseEvent(void* opened, void* actor)
    {
        const OpenCloseEvent event{ opened, actor };
        Notify(hub.openClose, &event);
    }

    std::uint32_t NoiseCount()
    {
        const std::lock_guard hold{ noiseLock };
        return static_cast<std::uint32_t>(noises.size());
    }

    NoiseEvent Noise(std::uint32_t index)
    {
        const std::lock_guard hold{ noiseLock };
        // Returns a copy, so the caller's event is unaffected when the vector grows. An index past
        // the end gives a zeroed event.
        return index < noises.size() ? noises[index] : NoiseEvent{};
    }

    void SetHubMissing(bool missing) { hubMissing = missing; }

    std::uint32_t HubInstanceCalls() { return hubInstanceCalls; }

    void* CombatSource() { return &hub.combat; }

    void* OpenCloseSource() { return &hub.openClose; }
}
