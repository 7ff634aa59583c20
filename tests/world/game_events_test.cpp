// The game stand-in's event side on its own, in each game version: the hub's
// sources notifying sinks of our own (added by writing the sources' arrays as
// the game lays them out), their SpinLock, the combat group's lock, the
// detection events that AI processes record and the actor's combat group.

#include "game/client.h"
#include "os/os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
    // One test parameter: which executable to load, which identifier of each pair to use, and the
    // two places where the actor layouts differ, one in the object and one in its table.
    struct Variant
    {
        const char*   name;
        bool          anniversary;
        std::size_t   blockOffset;        // where an actor's runtime block begins
        std::size_t   combatGroupEntry;   // CurrentCombatGroup in the actor's table
    };

    // Has to stay in Variant's namespace, where GoogleTest looks for it to name the parameter in
    // its messages.
    void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

    template <class T>
    T Read(const void* object, std::size_t offset)
    {
        // A plain copy, for words that no other thread is changing at that moment. The locks'
        // words go through Load instead.
        T value;
        std::memcpy(&value, static_cast<const unsigned char*>(object) + offset, sizeof value);
        return value;
    }

    // A word that other threads change atomically (a lock's owner and count),
    // read atomically as the game reads it.
    template <class T>
    T Load(const void* object, std::size_t offset)
    {
        // std::atomic_ref needs a reference that isn't const, hence the cast; only a load follows.
        // Unlike Read, it needs an address aligned for T, which the lock words' offsets give.
        auto* bytes = const_cast<unsigned char*>(static_cast<const unsigned char*>(object));
        return std::atomic_ref<T>{ *reinterpret_cast<T*>(bytes + offset) }.load();
    }

    template <class T>
    void Write(void* object, std::size_t offset, T value)
    {
        // The size of T decides how many bytes are overwritten, so counts have to be passed as
        // std::uint32_t, or the neighbouring word would be changed too.
        std::memcpy(static_cast<unsigned char*>(object) + offset, &value, sizeof value);
    }

    // A source's arrays and lock, at the game's offsets.
    constexpr std::size_t kSinks = 0x00, kPendingAdds = 0x18, kPendingRemoves = 0x30;
    // Each of the three arrays takes 0x18 bytes: the block's address at +0x00, its capacity at
    // +0x08 and its size at +0x10. They fill 0x00 to 0x47, and the lock follows directly.
    constexpr std::size_t kLockOwner = 0x48, kLockCount = 0x4C, kNotifying = 0x50;

    // A test sink: its first word points to a table whose entry 1 is
    // ProcessEvent; each call is recorded, runs the sink's action and returns
    // the sink's result.
    struct Sink
    {
        // Has to stay the first member, because the game takes a sink's first word as the pointer
        // to its table.
        const std::uintptr_t*  table;
        // The sink's index in the fixture's sinks_, which is also what Delivered lists.
        int                    id;
        // Returned to the source after the action. A 1 ends the walk over the sinks; 0 and 2 let
        // it go on.
        std::uint32_t          result = 0;
        // May be empty. It runs in the middle of a notification, with the source's lock held by
        // the calling thread, so it can change the source's pending arrays or send a nested event.
        std::function<void()> action;
    };

    // What a sink saw of a delivery, read during the call: an event lives
    // only while it is sent.
    struct Delivery
    {
        int           sink;
        const void*   event;
        const void*   fields[2];  // the event's two pointers, at +0x00 and +0x08
        std::uint32_t state;      // a combat event's state, at +0x10
        void*         source;
        bool          notifying;
        // The source's lock as it was during the call. The count is 1 in a plain notification and
        // 2 in one nested inside another.
        std::uint32_t lockOwner, lockCount;
        std::uint32_t thread;  // the system ID of the thread it was delivered on
    };

    // Each source has a lock of its own, so two threads can deliver events of different sources at
    // the same time. This lock keeps their records from colliding.
    std::mutex            deliveriesLock;
    std::vector<Delivery> deliveries;
    // Set by SetUp before anything is sent. ProcessEvent compares with it to know whether the
    // event has a state at +0x10 to read.
    void*                 combatSource = nullptr;

    // Called by the game through the sink's table. It records the delivery first and acts
    // afterwards, so a nested event's records come after the outer one's.
    std::uint32_t ProcessEvent(Sink* self, const void* event, void* source)
    {
        {
            // Held only in this inner block. An action may send another event that leads back here
            // on the same thread, and a std::mutex can't be locked twice by one thread.
            const std::lock_guard hold{ deliveriesLock };
            deliveries.push_back({ self->id, event, { Read<const void*>(event, 0x00), Read<const void*>(event, 0x08) },
                source == combatSource ? Read<std::uint32_t>(event, 0x10) : 0u, source, Read<std::uint8_t>(source, kNotifying) != 0,
                Load<std::uint32_t>(source, kLockOwner), Load<std::uint32_t>(source, kLockCount),
                kit::os::CurrentThreadId() });
        }
        if (self->action) {
            self->action();
        }
        return self->result;
    }

    // Fills the table's first entry. A source that called the wrong entry would stop the test
    // program at once instead of going on unnoticed.
    [[noreturn]] void Unused() { std::abort(); }

    // Entry 1 is the one that sources call, with the sink itself as the first argument. The order
    // of the two entries is therefore part of the layout.
    const std::uintptr_t kSinkTable[] = { reinterpret_cast<std::uintptr_t>(&Unused),
        reinterpret_cast<std::uintptr_t>(&ProcessEvent) };

    // Copies the sink numbers in order of delivery, under the lock. A test can compare the whole
    // list at once, and its length tells where the next records will start.
    std::vector<int> Delivered()
    {
        const std::lock_guard hold{ deliveriesLock };
        std::vector<int> ids;
        for (const Delivery& d : deliveries) {
            ids.push_back(d.sink);
        }
        return ids;
    }

    // Loads the game, empties what earlier tests may have left in its sources, and gives the tests
    // the means to add sinks by writing into the sources' arrays.
    class GameEvents : public ::testing::TestWithParam<Variant>
    {
    protected:
        void SetUp() override
        {
            std::string error;
            game_ = game::LoadGame(game::VariantExecutable(GetParam().name), &error);
            ASSERT_NE(game_, nullptr) << error;
            const bool ae = GetParam().anniversary;
            allocate_ = reinterpret_cast<Allocate>(At(ae ? 68115 : 66859));
            deallocate_ = reinterpret_cast<Deallocate>(At(ae ? 68117 : 66861));
            combatSource = game_->CombatSource();
            for (void* source : { game_->CombatSource(), game_->OpenCloseSource() }) {
                for (std::size_t array : { kSinks, kPendingAdds, kPendingRemoves }) {
                    // Only the sizes are reset; blocks and capacities stay for reuse. Sinks of an
                    // earlier test went away with its fixture, so their addresses must not be
                    // walked again.
                    Write<std::uint32_t>(source, array + 0x10, 0);
                }
            }
            const std::lock_guard hold{ deliveriesLock };
            // The list is shared by all tests in the program, so each one has to start it empty
            // for its sink numbers and indexes to fit.
            deliveries.clear();
        }

        std::uintptr_t At(std::uint64_t id) const { return game_->SiteAddress(id, 0); }

        Sink& MakeSink(std::uint32_t result = 0)
        {
            // The number is taken before the sink is added, so the first one is 0. Each sink is
            // allocated on its own, because the game keeps its address and the vector may move its
            // elements as it grows.
            sinks_.push_back(std::make_unique<Sink>(Sink{ kSinkTable, static_cast<int>(sinks_.size()), result, {} }));
            return *sinks_.back();
        }

        // Appends to one of a source's arrays as the game does: a full block
        // is replaced by a larger one from the game's heap.
        void Append(void* source, std::size_t array, const void* entry)
        {
            // From here on the offsets are those inside one array. Append takes no lock, so tests
            // call it before sending or from a sink's action, where the thread already holds the
            // source's lock.
            void* at = static_cast<unsigned char*>(source) + array;
            auto*               data = Read<const void**>(at, 0x00);
            const std::uint32_t capacity = Read<std::uint32_t>(at, 0x08);
            const std::uint32_t size = Read<std::uint32_t>(at, 0x10);
            if (size == capacity) {
                // From an empty array the capacity goes 0, 1, 3, 7. The + 1 is what gets it off
                // zero.
                const std::uint32_t grown = capacity * 2 + 1;
                // The block has to come from the game's own heap, since the game may later grow or
                // free the array itself.
                auto* block = static_cast<const void**>(allocate_(grown * sizeof(void*)));
                ASSERT_NE(block, nullptr);
                // With no entries yet there may be no old block, and memcpy must not be given a
                // null pointer even for zero bytes.
                if (size != 0) {
                    std::memcpy(block, data, size * sizeof(void*));
                }
                // Comes after the copy, as the old entries are still read from this block above.
                deallocate_(data);
                data = block;
                Write(at, 0x00, data);
                Write(at, 0x08, grown);
            }
            data[size] = entry;
            // The size is in entries, not bytes, and is raised only once the new entry is in
            // place.
            Write<std::uint32_t>(at, 0x10, size + 1);
        }

        // Copies the pointers out, so a list taken inside an action still shows that moment after
        // the game has changed the array.
        std::vector<const void*> Entries(const void* source, std::size_t array) const
        {
            const auto* at = static_cast<const unsigned char*>(source) + array;
            const auto* data = Read<const void* const*>(at, 0x00);
            return std::vector<const void*>(data, data + Read<std::uint32_t>(at, 0x10));
        }

        using Allocate = void* (*)(std::uint64_t);
        using Deallocate = void (*)(void*);

        // Tests reach the rest of the game through it, including At, which turns an identifier
        // into an address.
        const game::GameInterface*         game_ = nullptr;
        Allocate                           allocate_ = nullptr;
        Deallocate                         deallocate_ = nullptr;
        // Owns the sinks for the length of one test. The game's arrays hold plain addresses of
        // them, so they have to outlive the last event sent.
        std::vector<std::unique_ptr<Sink>> sinks_;
    };

    INSTANTIATE_TEST_SUITE_P(Versions, GameEvents,
        ::testing::Values(Variant{ "se", false, 0xE0, 212 }, Variant{ "ae", true, 0xE8, 212 },
            Variant{ "ae353", true, 0xE0, 212 }, Variant{ "vr", false, 0xE0, 214 }),
        [](const auto& version) { return std::string{ version.param.name }; });

    // Sends one event through each source to three sinks, then checks what each sink saw and that
    // the source is back at rest: lock free, flag cleared, sinks unchanged.
    TEST_P(GameEvents, EachSourceNotifiesItsSinksInOrderWithItsEvent)
    {
        void* actor = game_->CreateActor({});
        void* door = game_->CreateReference(29, 1, 2, 3);
        struct Case
        {
            void*                 source;
            std::function<void()> send;
            const void*           fields[2];  // what the event holds
            std::uint32_t         state;
        };
        // The send functions refer to actor and door by reference, so they may only run while this
        // test's variables exist. A combat event sent this way has a null second pointer.
        const Case cases[] = {
            { game_->CombatSource(), [&] { game_->SendCombatEvent(actor, 2); }, { actor, nullptr }, 2 },
            { game_->OpenCloseSource(), [&] { game_->SendOpenCloseEvent(door, actor); },
                { door, actor }, 0 },
        };
        // Both sources are parts of one hub, so their distance is fixed at 0x8F0 - 0x2C0 = 0x630
        // bytes.
        EXPECT_EQ(static_cast<unsigned char*>(game_->OpenCloseSource()) - static_cast<unsigned char*>(game_->CombatSource()),
            0x8F0 - 0x2C0);
        for (const Case& c : cases) {
            std::vector<const void*> added;
            for (int i = 0; i < 3; ++i) {
                Sink& sink = MakeSink();
                Append(c.source, kSinks, &sink);  // past the first block: the array grows
                added.push_back(&sink);
            }
            // The list isn't cleared between cases: the second one starts at index 3.
            const auto first = Delivered().size();
            c.send();
            const auto ids = Delivered();
            ASSERT_EQ(ids.size(), first + 3);
            for (std::size_t i = 0; i < 3; ++i) {
                const Delivery& d = deliveries[first + i];
                // The number leads back to the sink, which has to be the one added at this place.
                EXPECT_EQ(&*sinks_[static_cast<std::size_t>(d.sink)], added[i]);
                EXPECT_EQ(d.source, c.source);
                EXPECT_EQ(d.event, deliveries[first].event) << "one event for every sink";
                EXPECT_EQ(d.fields[0], c.fields[0]);
                EXPECT_EQ(d.fields[1], c.fields[1]);
                EXPECT_EQ(d.state, c.state);
            }
            EXPECT_EQ(Entries(c.source, kSinks), added);
            // Once the send has returned the flag must be cleared, or the source would look as if
            // it were still notifying.
            EXPECT_EQ(Read<std::uint8_t>(c.source, kNotifying), 0);
            EXPECT_EQ(Load<std::uint32_t>(c.source, kLockCount), 0u);
            EXPECT_EQ(Load<std::uint32_t>(c.source, kLockOwner), 0u);
        }
        // Null pointers are sent as they are.
        game_->SendOpenCloseEvent(nullptr, nullptr);
        EXPECT_EQ(deliveries.back().fields[1], nullptr);
    }

    // The third of four sinks returns 1, so it is still called but the fourth is not. The 2 before
    // it shows that only exactly 1 ends the walk, not every result other than zero.
    TEST_P(GameEvents, OnlyAResultOfOneEndsTheWalk)
    {
        void* source = game_->CombatSource();
        for (const std::uint32_t result : { 0u, 2u, 1u, 0u }) {
            Append(source, kSinks, &MakeSink(result));
        }
        game_->SendCombatEvent(nullptr, 0);
        EXPECT_EQ(Delivered(), (std::vector<int>{ 0, 1, 2 }));
    }

    TEST_P(GameEvents, SinksAddedWhileNotifyingJoinAtTheNextNotification)
    {
        void* source = game_->OpenCloseSource();
        Sink& adder = MakeSink();
        Sink& other = MakeSink();
        Sink& late = MakeSink();
        Append(source, kSinks, &adder);
        Append(source, kSinks, &other);
        bool added = false;
        adder.action = [&] {
            // The action runs at each notification, but the sinks may be put in the pending array
            // only the first time; exchange gives the old value and sets the new one in one step.
            if (std::exchange(added, true)) {
                return;
            }
            Append(source, kPendingAdds, &late);
            Append(source, kPendingAdds, &other);  // already a sink: not added twice
        };
        game_->SendOpenCloseEvent(nullptr, nullptr);
        EXPECT_EQ(Delivered(), (std::vector<int>{ 0, 1 }));
        EXPECT_TRUE(deliveries[0].notifying);
        // Both are still waiting, the duplicate included, so sorting out sinks that are already
        // there happens later, when the pending ones are taken in.
        EXPECT_EQ(Entries(source, kPendingAdds), (std::vector<const void*>{ &late, &other }));

        game_->SendOpenCloseEvent(nullptr, nullptr);
        // The list goes on from the first event: 0, 1 and then 0, 1, 2. The late sink comes after
        // those that were there before it.
        EXPECT_EQ(Delivered(), (std::vector<int>{ 0, 1, 0, 1, 2 }));
        EXPECT_EQ(Entries(source, kSinks), (std::vector<const void*>{ &adder, &other, &late }));
        EXPECT_TRUE(Entries(source, kPendingAdds).empty());
    }

    // The first sink marks the second for removal and sends a nested event. Neither walk may then
    // call the second, but it may leave the array only when the outer walk is over.
    TEST_P(GameEvents, PendingRemovesAreSkippedAndTakenOutWhenTheOutermostNotificationEnds)
    {
        void* source = game_->CombatSource();
        Sink& remover = MakeSink();
        Sink& removed = MakeSink();
        Sink& last = MakeSink();
        for (Sink* sink : { &remover, &removed, &last }) {
            Append(source, kSinks, sink);
        }
        std::vector<const void*> afterNested;
        bool removing = false;
        remover.action = [&] {
            // The nested event calls this same action again. Without this check each call would
            // send another event, without end.
            if (std::exchange(removing, true)) {
                return;
            }
            Append(source, kPendingRemoves, &removed);
            game_->SendCombatEvent(nullptr, 1);  // nested, on the same thread
            // Still holds all three: taking an entry out here would shift the array under the
            // outer walk.
            afterNested = Entries(source, kSinks);
            EXPECT_NE(Read<std::uint8_t>(source, kNotifying), 0) << "the outer notification's flag is restored";
        };
        game_->SendCombatEvent(nullptr, 2);
        // The remover records the outer event and, inside its action, the nested one. The nested
        // walk then skips to sink 2, and the outer walk does the same afterwards.
        EXPECT_EQ(Delivered(), (std::vector<int>{ 0, 0, 2, 2 }));  // outer, nested, nested, outer
        EXPECT_EQ(afterNested, (std::vector<const void*>{ &remover, &removed, &last }));
        EXPECT_EQ(deliveries[1].lockCount, 2u) << "the nested notification takes the lock again";
        EXPECT_EQ(Entries(source, kSinks), (std::vector<const void*>{ &remover, &last }));
        EXPECT_TRUE(Entries(source, kPendingRemoves).empty());
    }

    // Parks one sender inside a sink, lets a second one try, and checks that the second gets
    // nowhere until the first has left.
    TEST_P(GameEvents, TheNotifyingThreadHoldsTheSourcesLock)
    {
        void* source = game_->CombatSource();
        std::atomic<bool> held{ false }, inside{ false }, release{ false };
        Sink& holder = MakeSink();
        holder.action = [&] {
            // Only the first thread to get here waits; the second sender's call returns at once,
            // or the test would need a second release.
            if (held.exchange(true)) {
                return;
            }
            inside = true;
            while (!release) {
                std::this_thread::yield();
            }
        };
        Append(source, kSinks, &holder);
        std::thread sender{ [&] { game_->SendCombatEvent(nullptr, 2); } };
        // The second sender may start only when the first is inside the sink, for otherwise it
        // could take the lock first.
        while (!inside) {
            std::this_thread::yield();
        }
        // A second sender waits on the lock until the first is done.
        std::atomic<bool> secondDone{ false };
        std::thread       second{ [&] {
            game_->SendCombatEvent(nullptr, 3);
            secondDone = true;
        } };
        // Gives the second sender time to reach the lock. However the threads are scheduled, it
        // can't be done while the first one is held in the sink.
        for (int i = 0; i < 1000; ++i) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(secondDone);
        // A waiting thread doesn't add to the count; only the holder does.
        EXPECT_EQ(Load<std::uint32_t>(source, kLockCount), 1u);
        release = true;
        sender.join();
        second.join();
        // Both threads are joined, so the list can be read here without its lock.
        ASSERT_EQ(deliveries.size(), 2u);
        for (const Delivery& d : deliveries) {
            EXPECT_EQ(d.lockOwner, d.thread);
            EXPECT_NE(d.lockOwner, kit::os::CurrentThreadId());
            EXPECT_EQ(d.lockCount, 1u);
        }
        // Both threads were alive at the same time, so the system can't have given them the same
        // ID.
        EXPECT_NE(deliveries[0].thread, deliveries[1].thread);
        EXPECT_EQ(deliveries[1].state, 3u);
        EXPECT_EQ(Load<std::uint32_t>(source, kLockOwner), 0u);
        EXPECT_EQ(Load<std::uint32_t>(source, kLockCount), 0u);
    }

    // One sink is registered with both sources. The odd threads send combat events and the even
    // ones open and close events, 400 of each, so both sources are used at once and each is also
    // contended for by two threads.
    TEST_P(GameEvents, ManyThreadsSendAtOnceAndEveryEventGetsThrough)
    {
        Sink& sink = MakeSink();
        Append(game_->CombatSource(), kSinks, &sink);
        Append(game_->OpenCloseSource(), kSinks, &sink);
        constexpr int kThreads = 4, kEach = 200;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    if (t % 2) {
                        game_->SendCombatEvent(nullptr, 2);
                    } else {
                        game_->SendOpenCloseEvent(nullptr, nullptr);
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(deliveries.size(), std::size_t{ kThreads * kEach });
        for (const Delivery& d : deliveries) {
            // In every delivery the lock is held exactly once, by the thread that delivers. ASSERT
            // stops at the first record that breaks this instead of reporting up to 800.
            ASSERT_EQ(d.lockCount, 1u);
            ASSERT_EQ(d.lockOwner, d.thread);
        }
    }

    TEST_P(GameEvents, TheGroupLockExcludesOtherThreads)
    {
        const bool ae = GetParam().anniversary;
        using LockFunction = void (*)(void*);
        const auto lockExclusive = reinterpret_cast<LockFunction>(At(ae ? 68234 : 66977));
        const auto unlockExclusive = reinterpret_cast<LockFunction>(At(ae ? 68240 : 66983));
        void* group = game_->CreateCombatGroup(5);
        EXPECT_EQ(Read<std::uint32_t>(group, 0x30), 5u);
        game_->SetSearchRadius(group, 12.5f);
        EXPECT_EQ(Load<float>(group, 0x118), 12.5f);
        // The lock is part of the group, at 0x160, with its owner at +0x00 and its count at +0x04.
        void* lock = static_cast<unsigned char*>(group) + 0x160;

        lockExclusive(lock);
        EXPECT_TRUE(game_->GroupLockedByCaller(group));
        EXPECT_EQ(Load<std::uint32_t>(lock, 0x00), kit::os::CurrentThreadId());
        EXPECT_EQ(Load<std::uint32_t>(lock, 0x04), 1u);
        std::atomic<bool> otherHolds{ false };
        // Starts as true so that the other thread has to change it. A plain bool will do, as it is
        // read only after the join.
        bool              otherSawHeld = true;
        std::thread       other{ [&] {
            // Asked while this test's thread holds the lock: the answer is about the calling
            // thread, not about whether the lock is taken.
            otherSawHeld = game_->GroupLockedByCaller(group);
            lockExclusive(lock);
            otherHolds = true;
            unlockExclusive(lock);
        } };
        for (int i = 0; i < 1000; ++i) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(otherHolds);
        // Has to come before the join, since the other thread is waiting for this lock and
        // couldn't end.
        unlockExclusive(lock);
        EXPECT_FALSE(game_->GroupLockedByCaller(group));
        other.join();
        EXPECT_FALSE(otherSawHeld);
        EXPECT_TRUE(otherHolds);
        // Counts each time the lock was taken on this group: once by this thread and once by the
        // other.
        EXPECT_EQ(game_->GroupLocks(group), 2u);
        EXPECT_EQ(Load<std::uint32_t>(lock, 0x04), 0u);
        EXPECT_EQ(Load<std::uint32_t>(lock, 0x00), 0u);
        EXPECT_EQ(game_->SearchRadius(group), 12.5f);
    }

    TEST_P(GameEvents, RaiseDetectionEventRecordsEachCallInOrder)
    {
        using Raise = void (*)(void*, void*, const float*, std::int32_t, void*);
        // The identifier depends on the edition; the signature is the same for both.
        const auto raise = reinterpret_cast<Raise>(At(GetParam().anniversary ? 39286 : 38311));
        void* actor = game_->CreateActor({});
        void* process = Read<void*>(actor, GetParam().blockOffset + 0x10);
        ASSERT_NE(process, nullptr);
        void*       reference = game_->CreateReference(28, 0, 0, 0);
        const float at[3] = { 1.5f, -2.25f, 1e6f };
        // The record may already hold earlier calls, so the new ones are found by index from here.
        const auto  before = game_->NoiseCount();
        raise(process, actor, at, 100, actor);
        // Process and actor are swapped and the level is negative, which shows that the values are
        // recorded as given, without being interpreted.
        raise(actor, process, at, -7, reference);
        ASSERT_EQ(game_->NoiseCount(), before + 2);
        const game::NoiseEvent first = game_->Noise(before);
        EXPECT_EQ(first.process, process);
        EXPECT_EQ(first.actor, actor);
        EXPECT_EQ(first.x, 1.5f);
        EXPECT_EQ(first.y, -2.25f);
        EXPECT_EQ(first.z, 1e6f);
        EXPECT_EQ(first.soundLevel, 100);
        EXPECT_EQ(first.reference, actor);
        const game::NoiseEvent second = game_->Noise(before + 1);
        EXPECT_EQ(second.process, actor);
        EXPECT_EQ(second.soundLevel, -7);
        EXPECT_EQ(second.reference, reference);
    }

    TEST_P(GameEvents, CurrentCombatGroupIsTheActorsTableEntry)
    {
        void* actor = game_->CreateActor({});
        const auto* table = Read<const std::uintptr_t*>(actor, 0);
        // The entry's number differs by version, 214 in VR and 212 in the others. Calling a
        // neighbouring entry would run a function of another type.
        const auto  current = reinterpret_cast<void* (*)(void*)>(table[GetParam().combatGroupEntry]);
        EXPECT_EQ(current(actor), nullptr);
        void* group = game_->CreateCombatGroup(0);
        EXPECT_EQ(Read<std::uint32_t>(group, 0x30), 0u);
        game_->SetCombatGroup(actor, group);
        EXPECT_EQ(current(actor), group);
        // The group was set on one actor only, so the player must still have none.
        EXPECT_EQ(current(game_->Player()), nullptr);
    }

    TEST_P(GameEvents, ReferencesHaveTheBaseOfTheirFormType)
    {
        // The last type, 0, stands for a reference without a base; the others each expect a base
        // of that same type.
        for (const std::uint8_t type : { std::uint8_t{ 24 }, std::uint8_t{ 28 }, std::uint8_t{ 29 },
                 std::uint8_t{ 43 }, std::uint8_t{ 62 }, std::uint8_t{ 0 } }) {
            SCOPED_TRACE(int{ type });
            void* reference = game_->CreateReference(type, 4, 5, 6);
            // The reference's own type is not 62 even when its base has that type, so the two
            // bytes must not be confused.
            EXPECT_NE(Read<std::uint8_t>(reference, 0x1A), 62);
            EXPECT_EQ(Read<float>(reference, 0x54), 4.0f);
            EXPECT_EQ(Read<float>(reference, 0x5C), 6.0f);
            const auto* base = Read<const void*>(reference, 0x40);
            ASSERT_EQ(base == nullptr, type == 0);
            if (!base) {
                continue;
            }
            EXPECT_EQ(Read<std::uint8_t>(base, 0x1A), type);
            // For these three types the name component is at 0x30 of the base, and its table's
            // slot 5 gives the name.
            if (type == 24 || type == 28 || type == 29) {
                const void* name = static_cast<const unsigned char*>(base) + 0x30;
                const auto* nameTable = Read<const std::uintptr_t*>(name, 0);
                EXPECT_NE(reinterpret_cast<const char* (*)(const void*)>(nameTable[5])(name), nullptr);
            }
        }
    }

    // Calls the hub's accessor directly, and checks that it gives null only while the switch is on
    // and the same hub again afterwards.
    TEST_P(GameEvents, TheHubIsMissingWhileTheTestSaysSo)
    {
        const auto instance = reinterpret_cast<void* (*)()>(At(GetParam().anniversary ? 14298 : 14108));
        const auto calls = game_->HubInstanceCalls();
        void*      hub = instance();
        EXPECT_EQ(static_cast<unsigned char*>(hub) + 0x2C0, game_->CombatSource());
        EXPECT_EQ(static_cast<unsigned char*>(hub) + 0x8F0, game_->OpenCloseSource());
        game_->SetHubMissing(true);
        EXPECT_EQ(instance(), nullptr);
        // The switch is kept in the game, not in the fixture, so it has to be turned back. The
        // EXPECT above doesn't end the test when it fails, so this line is still reached.
        game_->SetHubMissing(false);
        EXPECT_EQ(instance(), hub);
        // The call that returned null is counted like the other two.
        EXPECT_EQ(game_->HubInstanceCalls(), calls + 3);
    }
}
