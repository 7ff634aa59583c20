#pragma once
// The game's events and event sources, and the sink interface through which
// they reach the plugin (docs/GAME_LAYOUT.md).

#include "kit/re/objects.h"

#include <cstddef>
#include <cstdint>

namespace RE
{
    // What a sink answers: 1 ends the notification, anything else lets it go on.
    enum class EventControl : std::uint32_t
    {
        Continue = 0,
        Stop = 1,
    };

    // The game's array; its storage comes from the game's heap.
    template <class T>
    struct BSTArray
    {
        T*            data;
        std::uint32_t capacity;
        std::uint32_t pad0C;
        std::uint32_t size;
        std::uint32_t pad14;

        bool Contains(const T& value) const noexcept
        {
            for (std::uint32_t i = 0; i < size; ++i) {
                if (data[i] == value) {
                    return true;
                }
            }
            return false;
        }
        void Append(const T& value);
        void Remove(const T& value) noexcept;
    };

    namespace detail
    {
        void* GameAllocate(std::size_t size);
        void  GameDeallocate(void* block);
    }

    template <class T>
    void BSTArray<T>::Append(const T& value)
    {
        if (size == capacity) {
            const std::uint32_t grown = capacity ? capacity * 2 : 8;
            auto*               block = static_cast<T*>(detail::GameAllocate(sizeof(T) * grown));
            for (std::uint32_t i = 0; i < size; ++i) {
                block[i] = data[i];
            }
            detail::GameDeallocate(data);
            data = block;
            capacity = grown;
        }
        data[size++] = value;
    }

    template <class T>
    void BSTArray<T>::Remove(const T& value) noexcept
    {
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < size; ++i) {
            if (data[i] != value) {
                data[kept++] = data[i];
            }
        }
        size = kept;
    }

    // The game's spin lock: re-entrant for its owner.
    struct SpinLock
    {
        void Lock() noexcept;
        void Unlock() noexcept;

        std::uint32_t owner;  // thread ID
        std::uint32_t count;  // holds
    };
    static_assert(offsetof(SpinLock, count) == 4);

    template <class T>
    class EventSource;

    // A sink's table is the game's: entry 0 its destructor (one entry, as the
    // game's compiler lays it out), entry 1 ProcessEvent. A C++ virtual
    // destructor would take two entries here, so the destructor stays
    // non-virtual and entry 0 is a function of its own in its place.
    template <class T>
    class BSTEventSink
    {
    public:
        static constexpr std::size_t kDestructorEntry = 0;
        static constexpr std::size_t kProcessEventEntry = 1;

        // Entry 0, the game's "destroy, and delete when bit 0 of the flags is
        // set". The game calls it only for sinks that it owns; a kit sink is
        // owned by its plugin, so it ends nothing and gives the sink back.
        virtual BSTEventSink* DestroyedByGame(std::uint32_t) noexcept { return this; }
        // Entry 1.
        virtual EventControl ProcessEvent(const T* event, EventSource<T>* source) = 0;

    protected:
        constexpr BSTEventSink() noexcept = default;
        ~BSTEventSink() {}  // not trivial: its owner's static instance registers it at exit
        BSTEventSink(const BSTEventSink&) = default;
        BSTEventSink& operator=(const BSTEventSink&) = default;
    };

    template <class T>
    class EventSource
    {
    public:
        // Registers a sink, once; while the source notifies, it waits among
        // the pending adds until the notification ends.
        void AddSink(BSTEventSink<T>* sink)
        {
            if (!sink) {
                return;
            }
            lock.Lock();
            auto& list = notifying ? pendingAdd : sinks;
            if (!list.Contains(sink)) {
                list.Append(sink);
            }
            pendingRemove.Remove(sink);
            lock.Unlock();
        }

        BSTArray<BSTEventSink<T>*> sinks;          // 0x00
        BSTArray<BSTEventSink<T>*> pendingAdd;     // 0x18
        BSTArray<BSTEventSink<T>*> pendingRemove;  // 0x30
        SpinLock                   lock;           // 0x48
        std::uint8_t               notifying;      // 0x50
        std::uint8_t               pad51[7];
    };

    struct TESCombatEvent
    {
        TESObjectREFR* actor;   // 0x00
        TESObjectREFR* target;  // 0x08
        std::uint32_t  state;   // 0x10
    };
    static_assert(offsetof(TESCombatEvent, state) == 0x10);

    struct TESOpenCloseEvent
    {
        TESObjectREFR* opened;  // 0x00
        TESObjectREFR* actor;   // 0x08
    };
    static_assert(offsetof(TESOpenCloseEvent, actor) == 0x08);

    static_assert(offsetof(EventSource<TESCombatEvent>, pendingAdd) == 0x18);
    static_assert(offsetof(EventSource<TESCombatEvent>, pendingRemove) == 0x30);
    static_assert(offsetof(EventSource<TESCombatEvent>, lock) == 0x48);
    static_assert(offsetof(EventSource<TESCombatEvent>, notifying) == 0x50);
    static_assert(offsetof(BSTArray<void*>, size) == 0x10);

    // The game's holder of its script event sources.
    class ScriptEventHub
    {
    public:
        static constexpr std::size_t kCombatSource = 0x2C0;
        static constexpr std::size_t kOpenCloseSource = 0x8F0;

        static ScriptEventHub* Instance();

        template <class T>
        static EventSource<T>* SourceFor(ScriptEventHub* hub) noexcept;

        template <class T>
        static void AddSink(ScriptEventHub* hub, BSTEventSink<T>* sink)
        {
            if (auto* source = SourceFor<T>(hub)) {
                source->AddSink(sink);
            }
        }
    };

    template <>
    inline EventSource<TESCombatEvent>* ScriptEventHub::SourceFor<TESCombatEvent>(ScriptEventHub* hub) noexcept
    {
        return hub ? reinterpret_cast<EventSource<TESCombatEvent>*>(reinterpret_cast<std::byte*>(hub) + kCombatSource)
                   : nullptr;
    }

    template <>
    inline EventSource<TESOpenCloseEvent>* ScriptEventHub::SourceFor<TESOpenCloseEvent>(ScriptEventHub* hub) noexcept
    {
        return hub ? reinterpret_cast<EventSource<TESOpenCloseEvent>*>(reinterpret_cast<std::byte*>(hub) +
                                                                          kOpenCloseSource)
                   : nullptr;
    }

    // The game's lock inside a combat group, taken and released by game functions.
    struct GameReadWriteLock
    {
        void LockExclusive();
        void UnlockExclusive();

        std::uint32_t writer;
        std::uint32_t count;
    };

    class ActorCombatGroup
    {
    public:
        std::byte          pad00[0x20];
        BSTArray<void*>    members;       // 0x20
        std::byte          pad38[0xE0];
        float              searchRadius;  // 0x118
        std::byte          pad11C[0x44];
        GameReadWriteLock  lock;          // 0x160
    };
    static_assert(offsetof(ActorCombatGroup, members) == 0x20);
    static_assert(offsetof(ActorCombatGroup, searchRadius) == 0x118);
    static_assert(offsetof(ActorCombatGroup, lock) == 0x160);

    // Game calls on actors and their AI processes.
    ActorCombatGroup* CurrentCombatGroup(Actor* actor);
    void RaiseDetectionEvent(ActorAIProcess* process, Actor* actor, const NiPoint3& position, std::int32_t soundLevel,
        TESObjectREFR* reference);
}
