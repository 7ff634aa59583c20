#pragma once
// The game's objects, byte for byte as the game lays them out
// (docs/GAME_LAYOUT.md). Bytes the layout does not name are padding; what
// only the scene keeps lies past every documented offset.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace game
{
    // A virtual table as read: the addresses of the functions in its slots.
    using Slot = std::uintptr_t;

    struct NameComponent;
    struct BaseActorValues;
    struct Actor;

    // A slot the game never fills: a call through it ends the process.
    [[noreturn]] void UnusedSlot() noexcept;

    // One entry of the game's own tables: a function's address, kept in the
    // function's own pointer type so that a whole table is constant data,
    // read-only from the moment the image is loaded.
    union TableEntry
    {
        constexpr TableEntry() noexcept : unused(&UnusedSlot) {}
        constexpr TableEntry(const char* (*function)(const NameComponent*)) noexcept : name(function) {}
        constexpr TableEntry(float (*function)(const BaseActorValues*, std::uint32_t)) noexcept : value(function) {}
        constexpr TableEntry(void* (*function)(const Actor*)) noexcept : ofActor(function) {}
        constexpr TableEntry(std::uintptr_t (*function)(void*, std::uintptr_t, std::uintptr_t)) noexcept
            : graph(function)
        {}

        void (*unused)() noexcept;
        const char* (*name)(const NameComponent*);
        float (*value)(const BaseActorValues*, std::uint32_t);
        void* (*ofActor)(const Actor*);
        std::uintptr_t (*graph)(void*, std::uintptr_t, std::uintptr_t);
    };
    static_assert(sizeof(TableEntry) == sizeof(Slot));

    // A table of `Size` entries, unused but for the ones given.
    template <std::size_t Size>
    constexpr std::array<TableEntry, Size> MakeTable(std::initializer_list<std::pair<std::size_t, TableEntry>> filled)
    {
        std::array<TableEntry, Size> table{};
        for (const auto& [index, entry] : filled) {
            table.at(index) = entry;
        }
        return table;
    }

    enum FormType : std::uint8_t
    {
        kActivator = 24,
        kContainer = 28,
        kDoor = 29,
        kNpc = 43,
        kActor = 62,
    };

    inline constexpr std::uint32_t kPlayerFormId = 0x14;

    struct Form
    {
        const TableEntry* table;
        std::byte         pad08[0x0C];
        std::uint32_t     formId;
        std::byte         pad18[0x02];
        std::uint8_t      formType;
        std::byte         pad1B[0x05];
    };
    static_assert(offsetof(Form, table) == 0x00);
    static_assert(offsetof(Form, formId) == 0x14);
    static_assert(offsetof(Form, formType) == 0x1A);
    static_assert(sizeof(Form) == 0x20);

    // Slot 5 of its table gives the name.
    struct NameComponent
    {
        const TableEntry* table;
        const char*       name;
    };
    inline constexpr std::size_t kNameSlot = 5;

    // Slot 1 of its table is ValueOf(self, index).
    struct BaseActorValues
    {
        const TableEntry* table;
        float             sneak;
        std::byte         pad0C[0x04];
    };
    inline constexpr std::size_t  kValueOfSlot = 1;
    inline constexpr std::uint32_t kSneakValue = 15;

    // An activator, container or door: a form with its name at +0x30.
    struct NamedForm
    {
        Form          form;
        std::byte     pad20[0x10];
        NameComponent name;
    };
    static_assert(offsetof(NamedForm, form) == 0x00);
    static_assert(offsetof(NamedForm, name) == 0x30);

    // An NPC record (form type 43).
    struct Npc
    {
        Form            form;
        std::byte       pad20[0x18];
        std::uint32_t   baseDataFlags;
        std::byte       pad3C[0x9C];
        NameComponent   name;
        BaseActorValues values;
    };
    static_assert(offsetof(Npc, form) == 0x00);
    static_assert(offsetof(Npc, baseDataFlags) == 0x38);
    static_assert(offsetof(Npc, name) == 0xD8);
    static_assert(offsetof(Npc, values) == 0xE8);
    inline constexpr std::uint32_t kNoStealthMeterEffect = 0x40;

    struct MiddleHighData
    {
        std::byte     pad000[0x208];
        std::uint32_t furnitureHandle;
        std::byte     pad20C[0x04];
    };
    static_assert(offsetof(MiddleHighData, furnitureHandle) == 0x208);

    struct HighData
    {
        std::byte pad000[0x3A8];
        float     highDataFloat;
        std::byte pad3AC[0x04];
    };
    static_assert(offsetof(HighData, highDataFloat) == 0x3A8);

    struct Process
    {
        std::byte       pad000[0x08];
        MiddleHighData* middleHigh;
        HighData*       high;
        std::byte       pad018[0x11F];
        std::uint8_t    level;  // 0: high level
    };
    static_assert(offsetof(Process, middleHigh) == 0x08);
    static_assert(offsetof(Process, high) == 0x10);
    static_assert(offsetof(Process, level) == 0x137);

    struct RuntimeBlock
    {
        std::byte     pad000[0x10];
        Process*      process;
        std::byte     pad018[0x104];
        std::uint32_t actorFlags;
    };
    static_assert(offsetof(RuntimeBlock, process) == 0x10);
    static_assert(offsetof(RuntimeBlock, actorFlags) == 0x11C);
    inline constexpr std::uint32_t kHiddenFromStealthMeter = 0x4000000;

    // What the scene decides about an actor, beside the game's layout.
    struct SceneState
    {
        bool        inScene;      // SceneQuery gives non-null
        bool        running;      // RunningCheck answers true
        const void* sees;         // the one reference SightCheck finds it sees
        void*       combatGroup;  // what CurrentCombatGroup gives
    };

    // A placed actor (form type 62). Its runtime block sits at +0xE0 below
    // game version 1.6.629 and at +0xE8 from it on, within `blockArea`.
    struct Actor
    {
        Form       form;
        std::byte  pad20[0x20];
        Form*      base;
        std::byte  pad48[0x0C];
        float      position[3];
        std::byte  pad60[0x80];
        alignas(8) std::byte blockArea[0x08 + sizeof(RuntimeBlock)];
        SceneState scene;
    };
    static_assert(offsetof(Actor, form) == 0x00);
    static_assert(offsetof(Actor, base) == 0x40);
    static_assert(offsetof(Actor, position) == 0x54);
    static_assert(offsetof(Actor, blockArea) == 0xE0);
    inline constexpr std::size_t kBlockBelow629 = 0xE0;
    inline constexpr std::size_t kBlockFrom629 = 0xE8;

    // The reference's table: slot 74 is SceneQuery(self).
    inline constexpr std::size_t kSceneQuerySlot = 74;

    // A placed reference that is not an actor.
    struct Reference
    {
        Form      form;
        std::byte pad20[0x20];
        Form*     base;
        std::byte pad48[0x0C];
        float     position[3];
    };
    static_assert(offsetof(Reference, base) == 0x40);
    static_assert(offsetof(Reference, position) == 0x54);
    inline constexpr std::uint8_t kReferenceFormType = 61;

    // An actor's table: CurrentCombatGroup(self) at entry 212, or 214 on VR.
    inline constexpr std::size_t kCurrentCombatGroupSlot = 212;
    inline constexpr std::size_t kVrCurrentCombatGroupSlot = 214;

    // The game's array: its data comes from the game's heap.
    template <class T>
    struct BSTArray
    {
        T*            data;
        std::uint32_t capacity;
        std::byte     pad0C[0x04];
        std::uint32_t size;
        std::byte     pad14[0x04];
    };
    static_assert(offsetof(BSTArray<void*>, data) == 0x00);
    static_assert(offsetof(BSTArray<void*>, capacity) == 0x08);
    static_assert(offsetof(BSTArray<void*>, size) == 0x10);
    static_assert(sizeof(BSTArray<void*>) == 0x18);

    // Held by the thread whose ID is `owner`, `count` times.
    struct SpinLock
    {
        std::uint32_t owner;
        std::uint32_t count;
    };
    static_assert(offsetof(SpinLock, owner) == 0x00);
    static_assert(offsetof(SpinLock, count) == 0x04);
    static_assert(sizeof(SpinLock) == 0x08);

    struct EventSource
    {
        BSTArray<void*> sinks;
        BSTArray<void*> pendingAdds;
        BSTArray<void*> pendingRemoves;
        SpinLock        lock;
        std::uint8_t    notifying;
        std::byte       pad51[0x07];
    };
    static_assert(offsetof(EventSource, sinks) == 0x00);
    static_assert(offsetof(EventSource, pendingAdds) == 0x18);
    static_assert(offsetof(EventSource, pendingRemoves) == 0x30);
    static_assert(offsetof(EventSource, lock) == 0x48);
    static_assert(offsetof(EventSource, notifying) == 0x50);

    struct ScriptEventHub
    {
        std::byte   pad000[0x2C0];
        EventSource combat;
        std::byte   pad318[0x5D8];
        EventSource openClose;
    };
    static_assert(offsetof(ScriptEventHub, combat) == 0x2C0);
    static_assert(offsetof(ScriptEventHub, openClose) == 0x8F0);

    // A sink's table: entry 0 its destructor, entry 1 ProcessEvent(sink,
    // event, source).
    inline constexpr std::size_t kProcessEventEntry = 1;
    inline constexpr std::uint32_t kEventStop = 1;

    struct CombatEvent
    {
        void*         actor;
        void*         target;
        std::uint32_t state;
        std::byte     pad14[0x04];
    };
    static_assert(offsetof(CombatEvent, actor) == 0x00);
    static_assert(offsetof(CombatEvent, target) == 0x08);
    static_assert(offsetof(CombatEvent, state) == 0x10);

    struct OpenCloseEvent
    {
        void* opened;
        void* actor;
    };
    static_assert(offsetof(OpenCloseEvent, opened) == 0x00);
    static_assert(offsetof(OpenCloseEvent, actor) == 0x08);

    // Held exclusively by the thread whose ID is `writer`, `count` times.
    struct GameReadWriteLock
    {
        std::uint32_t writer;
        std::uint32_t count;
    };
    static_assert(sizeof(GameReadWriteLock) == 0x08);

    struct CombatGroup
    {
        std::byte         pad000[0x20];
        BSTArray<void*>   members;
        std::byte         pad038[0xE0];
        float             searchRadius;
        std::byte         pad11C[0x44];
        GameReadWriteLock lock;
        std::uint32_t     locksTaken;  // the scene's: exclusive locks taken so far
    };
    static_assert(offsetof(CombatGroup, members) == 0x20);
    static_assert(offsetof(CombatGroup, members) + offsetof(BSTArray<void*>, size) == 0x30);
    static_assert(offsetof(CombatGroup, searchRadius) == 0x118);
    static_assert(offsetof(CombatGroup, lock) == 0x160);
}
