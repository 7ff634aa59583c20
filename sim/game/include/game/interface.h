#pragma once
// What the game stand-in's executable offers the tools around it (the session
// and the tests): set-up and observation, never anything the plugin uses.
// The module exports one function, QuietpawGame_Interface, that returns it.
// Objects are handed out as opaque pointers: their layouts are the game's
// (docs/GAME_LAYOUT.md).

#include <cstdint>

namespace game
{
    // A character to place in the scene.
    struct ActorSpec
    {
        const char* name = "";            // the base NPC record's name; null: a name component that gives null
        bool        nameComponent = true;  // false: the base record's name component table has no name
        float       sneak = 15.0f;          // actor value 15 of the base NPC record
        bool        noStealthMeterEffect = false;
        bool        hasBase = true;        // false: no base object at all
        bool        baseIsNpc = true;      // false: the base object is a door, not an NPC record
        bool        hasProcess = true;     // an AI process in the runtime block
        bool        highLevel = false;     // the process level byte is 0
        bool        hasHighData = true;
        float       highDataFloat = 0.0f;
        bool        hasMiddleHighData = true;
        std::uint32_t furnitureHandle = 0;  // non-zero: sitting in furniture
        bool        inScene = false;       // SceneQuery gives non-null
        const void* sees = nullptr;        // SightCheck(this actor, other) answers true for this reference alone
        bool        running = false;       // RunningCheck answers true
    };

    // The last call that reached one of the game's own functions at a call site.
    struct DetectionCall
    {
        std::uint32_t  count = 0;  // calls so far
        std::uintptr_t arguments[10] = {};
    };

    struct PickpocketCall
    {
        std::uint32_t  count = 0;
        float          thiefSkill = 0, targetSkill = 0;
        std::uint32_t  valueStolen = 0;
        float          weightStolen = 0;
        void*          thief = nullptr;
        void*          target = nullptr;
        std::uintptr_t passThrough = 0;
        void*          form = nullptr;
    };

    struct InterfaceCall
    {
        std::uint32_t  count = 0;
        std::uintptr_t arguments[3] = {};
        bool           flag = false;
    };

    // The call sites of a code layout, in the routines that hold them.
    enum class SiteKind : std::uint32_t
    {
        detection,         // the detection routine's call of the detection function
        pickpocket,        // the pickpocket routine's call of the chance function
        displayChance,     // the pickpocket display routine's call of its own chance function
        displayInterface,  // the display routine's call that sets the pickpocket interface
    };
    inline constexpr std::uint32_t kSiteKinds = 4;

    struct CallSite
    {
        std::uint64_t  routineId;  // the routine's identifier in the running edition
        std::uint32_t  offset;     // from the routine's first byte to the call
        std::uintptr_t address;
    };

    // What the pickpocket display routine saw of its two calls, last time it ran.
    struct DisplayResult
    {
        std::int32_t chance = 0;   // what the call at +0x213 returned
        bool         shown = false;  // what the call at +0x2B6 returned
    };

    // The last call that reached slot 1 of the player's animation-event table.
    struct GraphCall
    {
        std::uint32_t  count = 0;
        void*          self = nullptr;
        std::uintptr_t second = 0;
        std::uintptr_t third = 0;
    };

    // A detection event that an AI process raised, as it was raised.
    struct NoiseEvent
    {
        void*        process;
        void*        actor;
        float        x, y, z;
        std::int32_t soundLevel;
        void*        reference;
    };

    // The routines that hold the call sites, as the game calls them. The
    // detection routine passes its ten arguments on; its result is the callee's.
    using DetectionRoutine = std::uintptr_t (*)(void* source, void* target, std::int32_t* value, std::uintptr_t a4,
        std::uintptr_t a5, std::uintptr_t a6, std::uintptr_t a7, std::uintptr_t a8, std::uintptr_t a9,
        std::uintptr_t a10);
    using PickpocketRoutine = std::int32_t (*)(float thiefSkill, float targetSkill, std::uint32_t valueStolen,
        float weightStolen, void* thief, void* target, std::uintptr_t passThrough, void* form);
    // Calls its own chance function at +0x213 with its arguments, then sets
    // the interface at +0x2B6 with (thief, target, chance, true); returns the
    // chance.
    using DisplayRoutine = PickpocketRoutine;

    struct GameInterface
    {
        static constexpr std::uint32_t kVersion = 6;

        std::uint32_t interfaceVersion;
        std::uint16_t fileVersion[4];  // the version this executable is stamped with
        const char*   executableName;  // "SkyrimSE.exe" or "SkyrimVR.exe"

        // Where the executable's image starts.
        std::uintptr_t (*ImageBase)();

        // The text the game keeps at its folder-name identifier.
        const char* (*FolderName)();

        // Writes this version's Address Library database into the folder
        // (Data/SKSE/Plugins of a game folder), with `fillerEntries`
        // identifiers of no meaning beside the game's own. Returns the file's
        // path, or null when it cannot be written. The text lives until the
        // next call.
        const char* (*WriteAddressLibrary)(const char* pluginsFolder, std::uint64_t fillerEntries);

        // The scene. Objects live until the process ends.
        void* (*Player)();                           // the player's actor, form ID 0x14
        void* (*CreateActor)(const ActorSpec& spec); // a placed actor with its base record
        void (*SetPlayerSneak)(float sneak);
        std::uint32_t* (*ActorFlags)(void* actor);   // the actor's actorFlags word
        void* (*CreateItem)(const char* name);       // a form to steal (a form with a name)

        // The routines of the running runtime's code layout.
        DetectionRoutine  detectionRoutine;
        PickpocketRoutine pickpocketRoutine;
        DisplayRoutine    displayRoutine;

        // The call sites: routine address + offset of either edition's routines.
        std::uintptr_t (*SiteAddress)(std::uint64_t routineId, std::uint32_t offset);
        // A call site of the running layout, and where the 5-byte call at a
        // site now leads: its callee, or where the 14-byte absolute jump
        // (FF 25 00000000 and the address) found there goes.
        CallSite (*RunningCallSite)(SiteKind site);
        std::uintptr_t (*CallLeadsTo)(std::uintptr_t site);

        // What the game's own functions at the sites were last called with,
        // and what they answer.
        const DetectionCall& (*LastDetection)();
        void (*SetDetectionResult)(std::uintptr_t result);
        const PickpocketCall& (*LastPickpocket)();
        void (*SetPickpocketResult)(std::int32_t result);
        const PickpocketCall& (*LastDisplayChance)();  // the display routine's own chance function
        void (*SetDisplayChanceResult)(std::int32_t result);
        const InterfaceCall& (*LastInterface)();
        const DisplayResult& (*LastDisplay)();

        // How often the game functions reached by identifier ran.
        std::uint32_t (*SightChecks)();
        std::uint32_t (*RunningChecks)();
        // How often any game function or virtual slot that the plugin can
        // reach ran (names, actor values, scene queries, combat groups, locks,
        // detection events, the hub, the heap, sight and running checks).
        std::uint32_t (*GameCalls)();

        // The player character's animation-event table of the running edition,
        // a call through its slot 1 (as the game makes it, on the player's
        // graph object), and what the game's own function there saw.
        std::uintptr_t (*PlayerGraphTable)();
        std::uintptr_t (*CallPlayerGraph)(std::uintptr_t second, std::uintptr_t third);
        const GraphCall& (*LastGraphCall)();
        void (*SetGraphResult)(std::uintptr_t result);

        // A placed reference (not an actor) at the position, whose base object
        // has the form type: 24, 28 and 29 with a name component; 0: no base.
        void* (*CreateReference)(std::uint8_t baseFormType, float x, float y, float z);

        // Combat groups: `members` entries in the member array; the group an
        // actor's CurrentCombatGroup gives (null: none); its search radius;
        // whether the calling thread holds its lock, and how often it was
        // taken exclusively.
        void* (*CreateCombatGroup)(std::uint32_t members);
        void (*SetCombatGroup)(void* actor, void* group);
        float (*SearchRadius)(void* group);
        void (*SetSearchRadius)(void* group, float radius);
        bool (*GroupLockedByCaller)(void* group);
        std::uint32_t (*GroupLocks)(void* group);

        // Events, built and sent through the hub's sources on the calling
        // thread; any thread may send. The pointers may be null.
        void (*SendCombatEvent)(void* actor, std::uint32_t state);
        void (*SendOpenCloseEvent)(void* opened, void* actor);

        // The detection events raised so far, in the order they were raised.
        std::uint32_t (*NoiseCount)();
        NoiseEvent (*Noise)(std::uint32_t index);

        // The hub: ScriptEventHub::Instance gives null while missing; how
        // often it was called; its two sources (laid out as the game's).
        void (*SetHubMissing)(bool missing);
        std::uint32_t (*HubInstanceCalls)();
        void* (*CombatSource)();
        void* (*OpenCloseSource)();
    };

    using InterfaceFunction = const GameInterface* (*)();
    inline constexpr const char* kInterfaceExport = "QuietpawGame_Interface";
}
