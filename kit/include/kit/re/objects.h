#pragma once
// The game's objects that the plugin reads and changes, laid out as in the
// running game (docs/GAME_LAYOUT.md). Every offset is pinned below.

#include "kit/address/id.h"
#include "kit/re/slots.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace RE
{
    enum class FormType : std::uint8_t
    {
        Activator = 24,
        Container = 28,
        Door = 29,
        NPC = 43,
        ActorCharacter = 62,
    };

    struct NiPoint3
    {
        float x;
        float y;
        float z;
    };

    // A handle to a game object; 0 is empty.
    struct BSPointerHandle
    {
        std::uint32_t value;

        explicit operator bool() const noexcept { return value != 0; }
    };

    class Actor;
    class TESNPC;

    class TESForm
    {
    public:
        FormType    TypeCode() const noexcept { return formType; }
        Actor*      ToActor() noexcept;
        // The name the form's name component gives; "" when it has none.
        const char* DisplayName() const noexcept;

        const void*   table;        // 0x00
        std::byte     pad08[0x0C];
        std::uint32_t formID;       // 0x14
        std::byte     pad18[0x02];
        FormType      formType;     // 0x1A
        std::byte     pad1B[0x05];
    };
    static_assert(offsetof(TESForm, formID) == 0x14);
    static_assert(offsetof(TESForm, formType) == 0x1A);
    static_assert(sizeof(TESForm) == 0x20);

    class TESObjectREFR
    {
    public:
        static constexpr std::uint32_t kPlayerFormId = 0x14;
        static constexpr std::size_t   kSceneQuerySlot = 74;

        bool     IsThePlayer() const noexcept { return form.formID == kPlayerFormId; }
        TESForm* BaseForm() const noexcept { return baseObject; }
        void     WorldPosition(NiPoint3& point) const noexcept { point = position; }
        // The game's scene query (slot 74 of the reference's table).
        void*    SceneQuery() const { return CallSlot<void*>(this, kSceneQuerySlot); }

        TESForm   form;          // 0x00
        std::byte pad20[0x20];
        TESForm*  baseObject;    // 0x40
        std::byte pad48[0x0C];
        NiPoint3  position;      // 0x54
    };
    static_assert(offsetof(TESObjectREFR, baseObject) == 0x40);
    static_assert(offsetof(TESObjectREFR, position) == 0x54);

    // The sub-object of an NPC record that answers for its actor values.
    class BaseActorValues
    {
    public:
        static constexpr std::size_t kValueOfSlot = 1;

        float ValueOf(std::uint32_t index) const;

        const void* table;
    };

    // A form's name component: slot 5 of its table gives the name.
    class NameComponent
    {
    public:
        static constexpr std::size_t kNameSlot = 5;

        const char* Name() const;

        const void* table;
        const void* data;
    };

    class TESNPC
    {
    public:
        static constexpr std::uint32_t kNoStealthMeterEffect = 0x40;

        TESForm         form;             // 0x00
        std::byte       pad20[0x18];
        std::uint32_t   baseDataFlags;    // 0x38
        std::byte       pad3C[0x9C];
        NameComponent   fullName;         // 0xD8
        BaseActorValues actorValues;      // 0xE8
    };
    static_assert(offsetof(TESNPC, baseDataFlags) == 0x38);
    static_assert(offsetof(TESNPC, fullName) == 0xD8);
    static_assert(offsetof(TESNPC, actorValues) == 0xE8);

    // An activator, container or door: its name component follows the bound object.
    class TESBoundNamedObject
    {
    public:
        TESForm       form;        // 0x00
        std::byte     pad20[0x10];
        NameComponent fullName;    // 0x30
    };
    static_assert(offsetof(TESBoundNamedObject, fullName) == 0x30);

    class ActorAIProcess;

    class MiddleHighProcessData
    {
    public:
        std::byte       pad00[0x208];
        BSPointerHandle furnitureHandle;  // 0x208
    };
    static_assert(offsetof(MiddleHighProcessData, furnitureHandle) == 0x208);

    class HighProcessData
    {
    public:
        std::byte pad00[0x3A8];
        float     highDataFloat;  // 0x3A8
    };
    static_assert(offsetof(HighProcessData, highDataFloat) == 0x3A8);

    class ActorAIProcess
    {
    public:
        BSPointerHandle FurnitureInUse() const noexcept
        {
            return middleHigh ? middleHigh->furnitureHandle : BSPointerHandle{ 0 };
        }
        bool AtHighLevel() const noexcept { return processLevel == 0; }

        std::byte              pad00[0x08];
        MiddleHighProcessData* middleHigh;    // 0x08
        HighProcessData*       high;          // 0x10
        std::byte              pad18[0x11F];
        std::uint8_t           processLevel;  // 0x137
    };
    static_assert(offsetof(ActorAIProcess, middleHigh) == 0x08);
    static_assert(offsetof(ActorAIProcess, high) == 0x10);
    static_assert(offsetof(ActorAIProcess, processLevel) == 0x137);

    class ActorRuntimeBlock
    {
    public:
        static constexpr std::uint32_t kHiddenFromStealthMeter = 0x4000000;

        std::byte       pad00[0x10];
        ActorAIProcess* process;      // 0x10
        std::byte       pad18[0x104];
        std::uint32_t   actorFlags;   // 0x11C
    };
    static_assert(offsetof(ActorRuntimeBlock, process) == 0x10);
    static_assert(offsetof(ActorRuntimeBlock, actorFlags) == 0x11C);

    namespace detail
    {
        // The runtime block's offset in the running game: 0 until the first
        // lookup takes it from the game's version.
        inline constinit std::atomic<std::size_t> runtimeBlockOffset{ 0 };
        std::size_t ResolveRuntimeBlockOffset() noexcept;
    }

    class Actor
    {
    public:
        // The block starts 0xE0 bytes in below game version 1.6.629, 0xE8 from it on.
        static constexpr std::size_t kRuntimeBlockBefore1_6_629 = 0xE0;
        static constexpr std::size_t kRuntimeBlockFrom1_6_629 = 0xE8;

        ActorRuntimeBlock* RuntimeBlock() noexcept
        {
            std::size_t offset = detail::runtimeBlockOffset.load(std::memory_order_relaxed);
            if (offset == 0) [[unlikely]] {
                offset = detail::ResolveRuntimeBlockOffset();
            }
            return reinterpret_cast<ActorRuntimeBlock*>(reinterpret_cast<std::byte*>(this) + offset);
        }

        // The base object when it is an NPC record, else null.
        TESNPC* BaseNpc() const noexcept;

        BSPointerHandle FurnitureInUse() noexcept
        {
            const ActorAIProcess* process = RuntimeBlock()->process;
            return process ? process->FurnitureInUse() : BSPointerHandle{ 0 };
        }

        // Game functions by identifier.
        bool SightCheck(TESObjectREFR* other, bool* seen)
        {
            return kit::GameCall<kit::GameAddressId{ 53029, 53829 }, bool(Actor*, TESObjectREFR*, bool*)>(
                this, other, seen);
        }
        bool RunningCheck() { return kit::GameCall<kit::GameAddressId{ 36252, 37234 }, bool(Actor*)>(this); }

        TESObjectREFR& AsReference() noexcept { return reference; }

        TESObjectREFR reference;  // 0x00
    };

    // The block's start in the running game.
    inline ActorRuntimeBlock* ActorRuntimeBlockOf(Actor* actor) noexcept { return actor->RuntimeBlock(); }

    // The kit's flag-word operations, on the word in place. Game threads
    // share these words, so each is one atomic operation: a change keeps the
    // other bits as they are at that moment.
    inline bool FlagsTest(std::uint32_t& word, std::uint32_t mask) noexcept
    {
        return (std::atomic_ref<std::uint32_t>{ word }.load(std::memory_order_relaxed) & mask) != 0;
    }
    inline void FlagsSet(std::uint32_t& word, std::uint32_t mask) noexcept
    {
        std::atomic_ref<std::uint32_t>{ word }.fetch_or(mask, std::memory_order_relaxed);
    }
    inline void FlagsClear(std::uint32_t& word, std::uint32_t mask) noexcept
    {
        std::atomic_ref<std::uint32_t>{ word }.fetch_and(~mask, std::memory_order_relaxed);
    }
}
