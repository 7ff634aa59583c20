// The scene's objects, laid out as the game's (objects.h), with tables of the
// game's own for their virtual slots, and the game functions that answer
// from them.

#include "scene.h"

#include "objects.h"
#include "variant.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <string>

namespace game
{
    namespace
    {
        std::atomic<std::uint32_t> gameCalls{ 0 };

        // May return null: KeepName stores null for a form that was made without a name.
        const char* NameOf(const NameComponent* self)
        {
            CountGameCall();
            return self->name;
        }
        // Fills the name slot of NPCs made without a name component, so a caller gets null even
        // where the spec gave a name and MakeBase stored it.
        const char* NoName(const NameComponent*)
        {
            CountGameCall();
            return nullptr;
        }

        // Only kSneakValue has a number behind it; each other index reads 0, so a caller cannot
        // tell an unknown value from a zero one.
        float ValueOf(const BaseActorValues* self, std::uint32_t index)
        {
            CountGameCall();
            return index == kSneakValue ? self->sneak : 0.0f;
        }

        // What SceneQuery hands back for an actor in a scene.
        std::uintptr_t sceneMarker = 0;

        // The answer is only a yes or no in pointer form: an actor in a scene gives the marker's
        // address, others give null. Nothing here reads what the marker holds.
        void* SceneQuery(const Actor* self)
        {
            CountGameCall();
            return self->scene.inScene ? &sceneMarker : nullptr;
        }

        // Null until SetCombatGroup stores a group, since MakeActor starts the field empty.
        void* CurrentCombatGroup(const Actor* self)
        {
            CountGameCall();
            return self->scene.combatGroup;
        }

        // The game's tables, constant data in the image's read-only part.
        constinit const auto formTable = MakeTable<8>({});
        constinit const auto nameTable = MakeTable<8>({ { kNameSlot, &NameOf } });
        constinit const auto noNameTable = MakeTable<8>({ { kNameSlot, &NoName } });
        constinit const auto valuesTable = MakeTable<4>({ { kValueOfSlot, &ValueOf } });
        constinit const auto referenceTable = MakeTable<0x80>({});
        // VR has CurrentCombatGroup two entries further on.
        constinit const auto actorTable =
            MakeTable<0x100>({ { kSceneQuerySlot, &SceneQuery }, { kCurrentCombatGroupSlot, &CurrentCombatGroup } });
        constinit const auto vrActorTable =
            MakeTable<0x100>({ { kSceneQuerySlot, &SceneQuery }, { kVrCurrentCombatGroupSlot, &CurrentCombatGroup } });

        const TableEntry* ActorTable()
        {
            // Both tables hold the same two functions and differ in where CurrentCombatGroup sits,
            // so the choice has to match the edition whose slot numbers the caller uses.
            return RunningEdition() == Edition::vr ? vrActorTable.data() : actorTable.data();
        }

        // Where the runtime block begins in an actor of the running version.
        std::size_t BlockOffset()
        {
            // Arrays compare number by number from the left: 1.5.97 and 1.6.353 come before
            // 1.6.629, while 1.6.1170 comes after it. The build number plays no part.
            const std::array<std::uint16_t, 3> version{ kFileVersion[0], kFileVersion[1], kFileVersion[2] };
            const std::array<std::uint16_t, 3> from{ 1, 6, 629 };
            return version < from ? kBlockBelow629 : kBlockFrom629;
        }

        RuntimeBlock& BlockOf(Actor& actor)
        {
            // The offset counts from the start of the actor, but the pointer starts at blockArea,
            // so the area's own offset is taken off first. MakeActor places the block with the
            // same sum, and the two must stay alike. The launder is needed because the block was
            // created by placement new inside raw storage.
            return *std::launder(
                reinterpret_cast<RuntimeBlock*>(actor.blockArea + (BlockOffset() - offsetof(Actor, blockArea))));
        }

        constexpr std::uint32_t kPlayerBaseFormId = 0x7;

        // Every object lives until the process ends.
        struct Scene
        {
            // Held while objects are made and while the player's Sneak or a combat group is set.
            // The virtual slots and the two checks read without it.
            std::mutex                 lock;
            // Deques, because emplace_back at the end leaves references to earlier elements valid.
            // Forms, names and processes point at each other by address, and callers keep the raw
            // pointers, so a vector that moves its elements would break them.
            std::deque<std::string>    names;
            std::deque<Npc>            npcs;
            std::deque<NamedForm>      namedForms;
            std::deque<MiddleHighData> middleHighData;
            std::deque<HighData>       highData;
            std::deque<Process>        processes;
            std::deque<Actor>          actors;
            std::deque<Reference>      references;
            std::deque<Form>           forms;
            // The next free identifier. Each maker takes it with a post-increment under the lock,
            // so no two objects get the same one.
            std::uint32_t              nextFormId = 0xFF000800;
            Actor*                     player = nullptr;
            Npc*                       playerBase = nullptr;
        };

        Scene& TheScene()
        {
            // Allocated and never deleted, so no destructor runs at exit and pointers handed out
            // stay good until the process is gone.
            static Scene* const scene = new Scene;
            return *scene;
        }

        void InitForm(Form& form, const TableEntry* table, std::uint32_t formId, FormType type)
        {
            form.table = table;
            form.formId = formId;
            form.formType = type;
        }

        // Copies the name into the scene, so the caller's string may go away after the call. Null
        // stays null and takes no entry.
        const char* KeepName(Scene& scene, const char* name)
        {
            return name ? scene.names.emplace_back(name).c_str() : nullptr;
        }

        // Gives the actor one of three bases: none at all, a named door as a base that is not an
        // NPC, or an NPC with flags, name and values. The caller gets the form inside the larger
        // object, which the scene owns.
        Form* MakeBase(Scene& scene, const ActorSpec& spec, std::uint32_t formId)
        {
            if (!spec.hasBase) {
                return nullptr;
            }
            if (!spec.baseIsNpc) {
                NamedForm& door = scene.namedForms.emplace_back();
                InitForm(door.form, formTable.data(), formId, kDoor);
                door.name = { nameTable.data(), KeepName(scene, spec.name) };
                return &door.form;
            }
            Npc& npc = scene.npcs.emplace_back();
            InitForm(npc.form, formTable.data(), formId, kNpc);
            npc.baseDataFlags = spec.noStealthMeterEffect ? kNoStealthMeterEffect : 0;
            // The table decides whether the NPC answers with its name; the text is stored either
            // way.
            npc.name = { spec.nameComponent ? nameTable.data() : noNameTable.data(), KeepName(scene, spec.name) };
            npc.values.table = valuesTable.data();
            npc.values.sneak = spec.sneak;
            return &npc.form;
        }

        // Null when the spec wants no process. The middle-high and high data are separate objects,
        // attached only when asked for, so each level of pointer can be missing on its own.
        Process* MakeProcess(Scene& scene, const ActorSpec& spec)
        {
            if (!spec.hasProcess) {
                return nullptr;
            }
            Process& process = scene.processes.emplace_back();
            process.level = spec.highLevel ? 0 : 1;
            if (spec.hasMiddleHighData) {
                process.middleHigh = &scene.middleHighData.emplace_back();
                process.middleHigh->furnitureHandle = spec.furnitureHandle;
            }
            if (spec.hasHighData) {
                process.high = &scene.highData.emplace_back();
                process.high->highDataFloat = spec.highDataFloat;
            }
            return &process;
        }

        // Builds the actor and what hangs from it; the caller must hold the scene's lock. If a
        // step throws, the half-made actor stays in the deque, but no pointer to it is returned.
        Actor& MakeActor(Scene& scene, const ActorSpec& spec, std::uint32_t formId, std::uint32_t baseFormId)
        {
            Actor& actor = scene.actors.emplace_back();
            InitForm(actor.form, ActorTable(), formId, kActor);
            actor.base = MakeBase(scene, spec, baseFormId);
            // The block has to exist before its process is set below, and it goes where BlockOf
            // will look for it in the running version.
            RuntimeBlock& block = *new (actor.blockArea + (BlockOffset() - offsetof(Actor, blockArea))) RuntimeBlock{};
            block.process = MakeProcess(scene, spec);
            actor.scene = { spec.inScene, spec.running, spec.sees, nullptr };
            return actor;
        }

        // Made on first use, under the scene's lock.
        Actor& PlayerLocked(Scene& scene)
        {
            // The pointer is set only after MakeActor has succeeded, so a failed attempt leaves it
            // null and the next call tries again.
            if (!scene.player) {
                ActorSpec spec;
                spec.name = "Player";
                spec.highLevel = true;
                scene.player = &MakeActor(scene, spec, kPlayerFormId, kPlayerBaseFormId);
                // This cast relies on the default spec giving an NPC as the base, with the form at
                // the very start of Npc.
                scene.playerBase = reinterpret_cast<Npc*>(scene.player->base);
            }
            return *scene.player;
        }

        std::atomic<std::uint32_t> sightChecks{ 0 };
        std::atomic<std::uint32_t> runningChecks{ 0 };
    }

    void* Player()
    {
        Scene& scene = TheScene();
        try {
            const std::lock_guard hold{ scene.lock };
            return &PlayerLocked(scene);
        } catch (...) {
            return nullptr;
        }
    }

    // Returns null on failure instead of letting an exception out to the caller, as the other
    // makers here do.
    void* CreateActor(const ActorSpec& spec)
    {
        Scene& scene = TheScene();
        try {
            const std::lock_guard hold{ scene.lock };
            // An actor uses up two identifiers, its own and then its base's: the first actor gets
            // 0xFF000800 and its base 0xFF000801. The second is spent even when the spec has no
            // base.
            const std::uint32_t formId = scene.nextFormId++;
            return &MakeActor(scene, spec, formId, scene.nextFormId++);
        } catch (...) {
            return nullptr;
        }
    }

    void SetPlayerSneak(float sneak)
    {
        Scene& scene = TheScene();
        try {
            const std::lock_guard hold{ scene.lock };
            // Makes the player if there is none yet, which also fills playerBase for the next
            // line.
            PlayerLocked(scene);
            scene.playerBase->values.sneak = sneak;
        } catch (...) {
        }
    }

    // The pointer leads into the actor itself, so a caller's write changes the actor and a later
    // read shows what others wrote. The actor must not be null.
    std::uint32_t* ActorFlags(void* actor) { return &BlockOf(*static_cast<Actor*>(actor)).actorFlags; }

    void* CreateItem(const char* name)
    {
        Scene& scene = TheScene();
        try {
            const std::lock_guard hold{ scene.lock };
            NamedForm& item = scene.namedForms.emplace_back();
            InitForm(item.form, formTable.data(), scene.nextFormId++, kActivator);
            item.name = { nameTable.data(), KeepName(scene, name) };
            return &item.form;
        } catch (...) {
            return nullptr;
        }
    }

    // Makes a reference and, unless the type is 0, a base of that type. Doors, containers and
    // activators get a named base, NPCs one without a name, and other types a bare form.
    void* CreateReference(std::uint8_t baseFormType, float x, float y, float z)
    {
        Scene& scene = TheScene();
        try {
            const std::lock_guard hold{ scene.lock };
            Reference& reference = scene.references.emplace_back();
            InitForm(reference.form, referenceTable.data(), scene.nextFormId++, FormType{ kReferenceFormType });
            reference.position[0] = x;
            reference.position[1] = y;
            reference.position[2] = z;
            // Taken before the switch, so a reference always uses two identifiers, even when type
            // 0 leaves it without a base.
            const std::uint32_t baseId = scene.nextFormId++;
            const auto          type = FormType{ baseFormType };
            switch (baseFormType) {
            case 0:
                break;
            case kActivator:
            case kContainer:
            case kDoor: {
                NamedForm& base = scene.namedForms.emplace_back();
                InitForm(base.form, formTable.data(), baseId, type);
                // String literals last as long as the process, so these names need no copy through
                // KeepName. A door picks index 2.
                const char* const names[] = { "Activator", "Container", "Door" };
                base.name = { nameTable.data(),
                    names[baseFormType == kActivator ? 0 : baseFormType == kContainer ? 1 : 2] };
                reference.base = &base.form;
                break;
            }
            case kNpc: {
                Npc& base = scene.npcs.emplace_back();
                InitForm(base.form, formTable.data(), baseId, type);
                base.name = { noNameTable.data(), nullptr };
                base.values.table = valuesTable.data();
                reference.base = &base.form;
                break;
            }
            default: {
                Form& base = scene.forms.emplace_back();
                InitForm(base, formTable.data(), baseId, type);
                reference.base = &base;
                break;
            }
            }
            return &reference.form;
        } catch (...) {
            return nullptr;
        }
    }

    void SetCombatGroup(void* actor, void* group)
    {
        Scene& scene = TheScene();
        const std::lock_guard hold{ scene.lock };
        static_cast<Actor*>(actor)->scene.combatGroup = group;
    }

    // Relaxed order is enough: the number is a tally and no other data is published through it.
    void CountGameCall() noexcept { gameCalls.fetch_add(1, std::memory_order_relaxed); }

    // The sight and running checks keep counts of their own.
    std::uint32_t GameCalls() { return gameCalls.load() + sightChecks.load() + runningChecks.load(); }

    // Who sees whom: the actor sees the other reference only when that is the
    // one reference it was set to see.
    bool SightCheck(void* actor, void* other, bool* out) noexcept
    {
        ++sightChecks;
        // A null actor sees nothing. The null test in the next line keeps an actor with no target
        // from seeing a null reference, as two nulls would compare equal.
        const void* seen = actor ? static_cast<const Actor*>(actor)->scene.sees : nullptr;
        const bool  sees = seen != nullptr && seen == other;
        // The caller may pass null here and use the return value alone.
        if (out) {
            *out = sees;
        }
        return sees;
    }

    bool RunningCheck(void* actor) noexcept
    {
        ++runningChecks;
        return actor != nullptr && static_cast<const Actor*>(actor)->scene.running;
    }

    std::uint32_t SightChecks() { return sightChecks; }
    std::uint32_t RunningChecks() { return runningChecks; }

    // Ends the process at once, so a call that lands here cannot go on with a made-up answer.
    [[noreturn]] void UnusedSlot() noexcept { std::abort(); }
}
