// The game stand-in on its own, in each game version: the calls at the
// routines' call sites, the arguments the routines pass on, the objects laid
// out as the game's, and the identifiers in the database it writes.

#include "game/client.h"
#include "os/os.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    // One test parameter. The name picks the executable to load, anniversary picks which
    // identifier of each pair belongs to the running game, and blockOffset shifts the actor
    // offsets that differ between versions.
    struct Variant
    {
        const char* name;
        bool        anniversary;
        std::size_t blockOffset;  // where an actor's runtime block begins
    };

    // GoogleTest finds this by argument-dependent lookup, so it has to stay in Variant's own
    // namespace. Without it a failing test would print the struct as raw bytes.
    void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

    class GameCode : public ::testing::TestWithParam<Variant>
    {
    protected:
        // A failed ASSERT here ends only SetUp, but GoogleTest then skips the test body, so the
        // bodies can use game_ without checking it for null.
        void SetUp() override
        {
            std::string error;
            game_ = game::LoadGame(game::VariantExecutable(GetParam().name), &error);
            ASSERT_NE(game_, nullptr) << error;
        }

        // Gives the address of a byte inside a routine or table, counted from its start. Tests ask
        // for identifiers of both layouts, whichever version is running.
        std::uintptr_t At(std::uint64_t id, std::uint32_t offset = 0) const { return game_->SiteAddress(id, offset); }

        // The cast is unchecked: Function has to match the routine's real signature, since the
        // call through it sets up arguments and return value by that type alone.
        template <class Function>
        Function RoutineAt(std::uint64_t id) const
        {
            return reinterpret_cast<Function>(At(id));
        }

        // The fixture doesn't release it. Tests that look at call counters compare them with a
        // value read beforehand, so they don't depend on counters starting at zero.
        const game::GameInterface* game_ = nullptr;
    };

    // The two fields vary independently: ae353 uses the anniversary identifiers yet has its actor
    // block at 0xE0, like se and vr. A test must therefore not derive one from the other.
    INSTANTIATE_TEST_SUITE_P(Versions, GameCode,
        ::testing::Values(Variant{ "se", false, 0xE0 }, Variant{ "ae", true, 0xE8 }, Variant{ "ae353", true, 0xE0 },
            Variant{ "ae629", true, 0xE8 }, Variant{ "vr", false, 0xE0 }),
        [](const auto& version) { return std::string{ version.param.name }; });

    using SetInterface = bool (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t, bool);

    // Used as a map key, to check that sites of the same kind agree on their target. The kinds
    // appear in kSites in the order of game::SiteKind, because another test indexes that table by
    // SiteKind's number.
    enum class Callee
    {
        detection,
        pickpocket,
        displayChance,
        setInterface,
    };

    // The offset is in bytes from the routine's start to the call's first byte. In kSites the
    // entries come in pairs, first the non-anniversary site and then the anniversary one; that
    // order has to be kept when entries are added.
    struct Site
    {
        std::uint64_t routine;
        std::uint32_t offset;
        Callee        callee;
    };

    // Both layouts are in every image.
    constexpr Site kSites[] = {
        { 41659, 0x526, Callee::detection },
        { 42742, 0x45C, Callee::detection },
        { 39568, 0x128, Callee::pickpocket },
        { 40654, 0x140, Callee::pickpocket },
        { 50201, 0x213, Callee::displayChance },
        { 51134, 0x21C, Callee::displayChance },
        { 50201, 0x2B6, Callee::setInterface },
        { 51134, 0x2C4, Callee::setInterface },
    };

    // Ten distinct words, each with high bits a 32-bit copy would lose.
    std::uintptr_t Word(unsigned i) { return 0xA5A5'0000'0000'0000u | (std::uintptr_t{ i } << 32) | (0x1111u * i); }

    // Gives Word(i) the type of a pointer argument: Pointer<void>(2) is 0xA5A5000200002222.
    // Nothing lies at such an address, so these values may be passed on and compared but not
    // dereferenced.
    template <class T>
    T* Pointer(unsigned i)
    {
        return reinterpret_cast<T*>(Word(i));
    }

    // Decodes each call by hand instead of asking CallLeadsTo, then calls the decoded address
    // itself. A wrong displacement thus shows even if it leads to some other valid function.
    TEST_P(GameCode, EachSiteIsARelativeCallToTheGamesFunction)
    {
        // Holds the first target seen for each kind. Because emplace leaves an existing entry
        // alone, known below is that first target, and later sites of the kind are compared with
        // it.
        std::map<Callee, std::uintptr_t> callees;
        for (const Site& site : kSites) {
            SCOPED_TRACE(::testing::Message() << site.routine << " + 0x" << std::hex << site.offset);
            const std::uintptr_t address = At(site.routine, site.offset);
            ASSERT_NE(At(site.routine), 0u);
            const auto* bytes = reinterpret_cast<const unsigned char*>(address);
            // 0xE8 is the x86 near relative call: this byte and then a signed four-byte
            // displacement, five bytes in all.
            ASSERT_EQ(bytes[0], 0xE8);
            std::int32_t displacement;
            // Copied because the displacement starts one byte into the instruction and need not be
            // aligned for a 32-bit read.
            std::memcpy(&displacement, bytes + 1, sizeof displacement);
            // The displacement counts from the next instruction, hence the 5. It is widened as a
            // signed number first, so a backward call works: -16 gives address + 5 - 16, which is
            // address - 11.
            const std::uintptr_t callee = address + 5 + static_cast<std::uintptr_t>(std::intptr_t{ displacement });
            const auto known = callees.emplace(site.callee, callee).first;
            EXPECT_EQ(known->second, callee) << "each site of a kind calls the same function";

            // Called straight, the callee records the call.
            switch (site.callee) {
            case Callee::detection: {
                const auto before = game_->LastDetection().count;
                // The made-up pointers rely on the callee only recording its arguments. The last
                // of the ten is the one checked here; another test checks them all through the
                // routines.
                reinterpret_cast<game::DetectionRoutine>(callee)(Pointer<void>(1), Pointer<void>(2),
                    Pointer<std::int32_t>(3), 4, 5, 6, 7, 8, 9, 10);
                EXPECT_EQ(game_->LastDetection().count, before + 1);
                EXPECT_EQ(game_->LastDetection().arguments[9], 10u);
                break;
            }
            case Callee::pickpocket:
            case Callee::displayChance: {
                // Each chance function keeps its own record.
                const bool display = site.callee == Callee::displayChance;
                // These must refer to the game's live records, not to copies: both are bound
                // before the call and read again after it to see which count has moved.
                const game::PickpocketCall& own = display ? game_->LastDisplayChance() : game_->LastPickpocket();
                const game::PickpocketCall& other = display ? game_->LastPickpocket() : game_->LastDisplayChance();
                const auto before = own.count;
                const auto otherBefore = other.count;
                reinterpret_cast<game::PickpocketRoutine>(callee)(1.5f, 2.5f, 3, 4.5f, Pointer<void>(5),
                    Pointer<void>(6), 7, Pointer<void>(8));
                EXPECT_EQ(own.count, before + 1);
                EXPECT_EQ(own.form, Pointer<void>(8));
                EXPECT_EQ(other.count, otherBefore);
                break;
            }
            case Callee::setInterface: {
                const auto before = game_->LastInterface().count;
                // The recorder's return value is checked too, since the display routine calls this
                // same function in the middle of its work.
                EXPECT_TRUE(reinterpret_cast<SetInterface>(callee)(1, 2, 3, true));
                EXPECT_EQ(game_->LastInterface().count, before + 1);
                EXPECT_EQ(game_->LastInterface().arguments[2], 3u);
                break;
            }
            }
        }
        // The map is keyed by kind, so four means that each kind was met. That the two chance
        // functions are different ones is shown above, by the other record's count standing still.
        EXPECT_EQ(callees.size(), 4u);
    }

    TEST_P(GameCode, RunningCallSitesAndWhereTheirCallsLead)
    {
        // Added to an even index below, so false picks the first site of a pair and true the
        // second.
        const std::size_t edition = GetParam().anniversary ? 1 : 0;
        for (std::uint32_t kind = 0; kind < game::kSiteKinds; ++kind) {
            // For kind 2 in an anniversary version the index is 2 * 2 + 1 = 5, the site at 51134 +
            // 0x21C.
            const Site&          expected = kSites[2 * kind + edition];  // each kind in both layouts, in order
            const game::CallSite site = game_->RunningCallSite(static_cast<game::SiteKind>(kind));
            SCOPED_TRACE(::testing::Message() << site.routineId << " + 0x" << std::hex << site.offset);
            EXPECT_EQ(site.routineId, expected.routine);
            EXPECT_EQ(site.offset, expected.offset);
            EXPECT_EQ(site.address, At(expected.routine, expected.offset));
            std::int32_t displacement;
            std::memcpy(&displacement, reinterpret_cast<const void*>(site.address + 1), sizeof displacement);
            // Converting a negative std::int32_t straight to std::uintptr_t also extends its sign,
            // so this is the same sum as in the test above. The result is the call's direct
            // target, as no absolute jump stands there.
            EXPECT_EQ(game_->CallLeadsTo(site.address), site.address + 5 + static_cast<std::uintptr_t>(displacement));
        }
    }

    TEST_P(GameCode, ItsRoutinesAndTablesLieInItsImage)
    {
        // The detection routine's module is the reference for the checks that follow. They compare
        // whole optionals, so an address in no module at all would differ from it as well.
        const auto image = kit::os::ModuleFileAt(reinterpret_cast<std::uintptr_t>(game_->detectionRoutine));
        ASSERT_TRUE(image);
        // Only the file names are compared, so the two paths may name the directory differently.
        EXPECT_EQ(image->filename(), game::VariantExecutable(GetParam().name).filename());
        const auto function = game_->CallLeadsTo(game_->RunningCallSite(game::SiteKind::displayChance).address);
        EXPECT_EQ(kit::os::ModuleFileAt(function), image);
        EXPECT_EQ(kit::os::ModuleFileAt(game_->PlayerGraphTable()), image);
        // The counter-example: a heap address belongs to no module, which shows that ModuleFileAt
        // doesn't simply answer with the game's file for everything.
        const auto heap = std::make_unique<int>(0);
        EXPECT_FALSE(kit::os::ModuleFileAt(reinterpret_cast<std::uintptr_t>(heap.get())));
    }

    // A call of the test's own to an absolute jump, and where it leads.
    alignas(16) unsigned char jumpArea[32];

    // jumpArea is only read as instruction bytes, never run. It keeps its contents from one
    // version to the next, but the last step leaves 0x15 in byte 17, so the first expectation
    // holds again when the next version starts.
    TEST_P(GameCode, CallLeadsThroughAnAbsoluteJump)
    {
        // The displacement counts from the end of the five-byte call, so 11 leads to site + 5 + 11
        // = site + 16, where the jump is written later.
        const std::int32_t displacement = 16 - 5;
        jumpArea[0] = 0xE8;
        std::memcpy(jumpArea + 1, &displacement, sizeof displacement);
        const auto site = reinterpret_cast<std::uintptr_t>(jumpArea);
        EXPECT_EQ(game_->CallLeadsTo(site), site + 16);  // no jump there yet

        // FF 25 with a zero displacement jumps to the address stored in the eight bytes right
        // after it. The jump starts at 16 and is six bytes long, so its destination goes to 22.
        const unsigned char      jump[] = { 0xFF, 0x25, 0, 0, 0, 0 };
        const std::uintptr_t destination = Word(9);
        std::memcpy(jumpArea + 16, jump, sizeof jump);
        std::memcpy(jumpArea + 22, &destination, sizeof destination);
        EXPECT_EQ(game_->CallLeadsTo(site), destination);
        // Only the second byte changes and the destination stays in place behind it, so
        // CallLeadsTo has to look at both bytes before it follows the address.
        jumpArea[17] = 0x15;  // an indirect call, not a jump
        EXPECT_EQ(game_->CallLeadsTo(site), site + 16);
    }

    // Each edition's routine, whatever the running one.
    struct Layout
    {
        // Identifiers of the three hooked routines in one edition, used to run the same checks on
        // both.
        std::uint64_t detection, pickpocket, display;
        bool          anniversary;
    };
    // Tests index this with the variant's anniversary flag, so the non-anniversary entry has to
    // stay first.
    constexpr Layout kLayouts[] = { { 41659, 39568, 50201, false }, { 42742, 40654, 51134, true } };

    // The interface's three routine pointers must be those of the running edition, although the
    // other edition's routines can be looked up in the same image.
    TEST_P(GameCode, TheInterfaceGivesTheRunningLayoutsRoutines)
    {
        const Layout& running = kLayouts[GetParam().anniversary ? 1 : 0];
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(game_->detectionRoutine), At(running.detection));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(game_->pickpocketRoutine), At(running.pickpocket));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(game_->displayRoutine), At(running.display));
    }

    TEST_P(GameCode, DetectionRoutinePassesAllTenArgumentsOn)
    {
        for (const Layout& layout : kLayouts) {
            SCOPED_TRACE(layout.detection);
            // The high half is filled, so a result cut to 32 bits would show. Adding the
            // identifier makes it different for each layout, so the result left from the first
            // pass can't satisfy the second.
            const std::uintptr_t result = 0xC0FF'EE00'0000'0000u + layout.detection;
            game_->SetDetectionResult(result);
            const auto routine = RoutineAt<game::DetectionRoutine>(layout.detection);
            EXPECT_EQ(routine(Pointer<void>(1), Pointer<void>(2), Pointer<std::int32_t>(3), Word(4), Word(5), Word(6),
                          Word(7), Word(8), Word(9), Word(10)),
                result);
            const game::DetectionCall& call = game_->LastDetection();
            // Arguments are numbered from 1 in Word and from 0 in the record, so arguments[9] has
            // to be Word(10).
            for (unsigned i = 0; i < 10; ++i) {
                EXPECT_EQ(call.arguments[i], Word(i + 1)) << "argument " << i + 1;
            }
        }
    }

    // The counterpart of CallWithDistinctArguments: a value changed in one has to be changed in
    // the other. The floats are compared exactly because they are only handed on, not computed
    // with.
    void ExpectPickpocketArguments(const game::PickpocketCall& call)
    {
        EXPECT_EQ(call.thiefSkill, 12.25f);
        EXPECT_EQ(call.targetSkill, -87.5f);
        EXPECT_EQ(call.valueStolen, 0xFEED'F00Du);
        EXPECT_EQ(call.weightStolen, 3.0e-3f);
        EXPECT_EQ(call.thief, Pointer<void>(5));
        EXPECT_EQ(call.target, Pointer<void>(6));
        EXPECT_EQ(call.passThrough, Word(7));
        EXPECT_EQ(call.form, Pointer<void>(8));
    }

    // No two arguments are alike, so a swapped pair can't go unnoticed. The pickpocket and display
    // tests share it, as both routine types take the same list.
    std::int32_t CallWithDistinctArguments(game::PickpocketRoutine routine)
    {
        return routine(12.25f, -87.5f, 0xFEED'F00Du, 3.0e-3f, Pointer<void>(5), Pointer<void>(6), Word(7),
            Pointer<void>(8));
    }

    TEST_P(GameCode, PickpocketRoutinePassesAllEightArgumentsOn)
    {
        for (const Layout& layout : kLayouts) {
            SCOPED_TRACE(layout.pickpocket);
            // The result is negative and differs by layout: 39568 gives -60432 and 40654 gives
            // -59346. The identifier is cast before subtracting because it is an unsigned 64-bit
            // number.
            const auto result = static_cast<std::int32_t>(layout.pickpocket) - 100'000;
            game_->SetPickpocketResult(result);
            const auto before = game_->LastPickpocket().count;
            EXPECT_EQ(CallWithDistinctArguments(RoutineAt<game::PickpocketRoutine>(layout.pickpocket)), result);
            EXPECT_EQ(game_->LastPickpocket().count, before + 1);
            ExpectPickpocketArguments(game_->LastPickpocket());
        }
    }

    // Follows one call of the display routine through its two inner calls: its chance function
    // first, then the interface function, which receives that chance as its third argument.
    TEST_P(GameCode, DisplayRoutineTakesTheChanceThenSetsTheInterface)
    {
        for (const Layout& layout : kLayouts) {
            SCOPED_TRACE(layout.display);
            // Negative, so a chance widened without its sign shows.
            const std::int32_t chance = -static_cast<std::int32_t>(layout.display);
            game_->SetDisplayChanceResult(chance);
            // The other chance function is set to answer one more, so a display routine that
            // called it by mistake would return -50200 instead of -50201.
            game_->SetPickpocketResult(chance + 1);
            const auto interfaceCalls = game_->LastInterface().count;
            const auto pickpocketCalls = game_->LastPickpocket().count;
            EXPECT_EQ(CallWithDistinctArguments(RoutineAt<game::DisplayRoutine>(layout.display)), chance);
            ExpectPickpocketArguments(game_->LastDisplayChance());
            EXPECT_EQ(game_->LastPickpocket().count, pickpocketCalls) << "the display has a chance function of its own";

            const game::InterfaceCall& set = game_->LastInterface();
            EXPECT_EQ(set.count, interfaceCalls + 1);
            EXPECT_EQ(set.arguments[0], Word(5));
            EXPECT_EQ(set.arguments[1], Word(6));
            // The interface takes the chance in a 64-bit slot. For -50201 that has to be
            // 0xFFFFFFFFFFFF3BE7; widened without the sign it would be 0x00000000FFFF3BE7.
            EXPECT_EQ(set.arguments[2], static_cast<std::uintptr_t>(std::intptr_t{ chance }));
            EXPECT_TRUE(set.flag);
            // What the routine did with the chance after setting the interface is recorded apart
            // from the interface call, so it is checked on its own.
            EXPECT_EQ(game_->LastDisplay().chance, chance);
            EXPECT_TRUE(game_->LastDisplay().shown);
        }
    }

    // The objects, read at the game's offsets.
    template <class T>
    T Read(const void* object, std::size_t offset)
    {
        // The bytes are copied, so neither a class for the object nor an offset aligned for T is
        // needed. T has to be trivially copyable, and its size decides how much is read.
        T value;
        std::memcpy(&value, static_cast<const unsigned char*>(object) + offset, sizeof value);
        return value;
    }

    // Calls slot `slot` of the table at `offset` in the object, with the
    // sub-object as its first argument.
    template <class Result, class... Arguments>
    Result CallSlot(const void* object, std::size_t offset, std::size_t slot, Arguments... arguments)
    {
        // The offset leads to a component inside the object, whose first word points to that
        // component's own table. The function gets the component's address as self, not the whole
        // object's.
        const void* self = static_cast<const unsigned char*>(object) + offset;
        const auto* table = Read<const std::uintptr_t*>(self, 0);
        // The argument types deduced from the call become part of the function type. Callers
        // therefore write std::uint32_t{ 15 } and not just 15, to match the parameter exactly.
        return reinterpret_cast<Result (*)(const void*, Arguments...)>(table[slot])(self, arguments...);
    }

    // A std::string can't be built from a null pointer, so a null name is turned into text. The
    // expected names in the actor cases use the same text.
    std::string NameAt(const void* form, std::size_t offset)
    {
        const char* name = CallSlot<const char*>(form, offset, 5);
        return name ? name : "(null)";
    }

    // Three actors cover the layout: one with everything set, one with no process, and one whose
    // process lacks both data blocks. Each is read back at raw offsets and compared with the spec
    // it was made from.
    TEST_P(GameCode, ActorsAreLaidOutAsTheGamesAre)
    {
        struct Case
        {
            game::ActorSpec spec;
            const char*     name;  // what the base record's name component gives
        };
        game::ActorSpec hidden;
        hidden.name = "Guard";
        hidden.sneak = 64.5f;
        hidden.noStealthMeterEffect = true;
        hidden.highLevel = true;
        hidden.highDataFloat = -2.5f;
        hidden.furnitureHandle = 0x00ABCDEF;
        hidden.inScene = true;
        game::ActorSpec bare;
        bare.name = nullptr;
        // This case leaves the loop early, because the checks after the process pointer need a
        // process to read.
        bare.hasProcess = false;
        game::ActorSpec noData;
        // With no name component the name set below must not come through, which is why the table
        // expects "(null)" for this actor.
        noData.nameComponent = false;
        noData.name = "Unnamed";
        noData.hasHighData = false;
        noData.hasMiddleHighData = false;
        const Case cases[] = { { hidden, "Guard" }, { bare, "(null)" }, { noData, "(null)" } };

        // Starts with the player's ID, so the actors and bases made here are also checked against
        // it: seven IDs in all.
        std::vector<std::uint32_t> formIds{ Read<std::uint32_t>(game_->Player(), 0x14) };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const game::ActorSpec& spec = c.spec;
            void* actor = game_->CreateActor(spec);
            ASSERT_NE(actor, nullptr);
            EXPECT_EQ(Read<std::uint8_t>(actor, 0x1A), 62);
            formIds.push_back(Read<std::uint32_t>(actor, 0x14));
            EXPECT_EQ((CallSlot<void*>(actor, 0, 74) != nullptr), spec.inScene);

            const auto* base = Read<const void*>(actor, 0x40);
            ASSERT_NE(base, nullptr);
            EXPECT_EQ(Read<std::uint8_t>(base, 0x1A), 43);
            formIds.push_back(Read<std::uint32_t>(base, 0x14));
            // Only bit 0x40 is compared, so other flags in the same word don't matter.
            EXPECT_EQ(Read<std::uint32_t>(base, 0x38) & 0x40u, spec.noStealthMeterEffect ? 0x40u : 0u);
            EXPECT_EQ(NameAt(base, 0xD8), c.name);
            EXPECT_EQ(CallSlot<float>(base, 0xE8, 1, std::uint32_t{ 15 }), spec.sneak);
            // Asking for 14 as well shows that the function looks at its argument and doesn't
            // return the sneak value for everything.
            EXPECT_EQ(CallSlot<float>(base, 0xE8, 1, std::uint32_t{ 14 }), 0.0f);

            // Offsets inside the block are the same in each version; only its start moves. With
            // 0xE8 the flags are at 0x204 and the process pointer at 0xF8; with 0xE0 they are at
            // 0x1FC and 0xF0.
            const std::size_t block = GetParam().blockOffset;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(game_->ActorFlags(actor)),
                reinterpret_cast<std::uintptr_t>(actor) + block + 0x11C);
            const auto* process = Read<const void*>(actor, block + 0x10);
            // Checks both directions: a process has to be there when the spec asks for one and
            // null when it doesn't. The two data blocks below are checked the same way.
            ASSERT_EQ(process != nullptr, spec.hasProcess);
            if (!process) {
                continue;
            }
            // The byte is zero for the high level, so the comparison is with zero and not with
            // one.
            EXPECT_EQ(Read<std::uint8_t>(process, 0x137) == 0, spec.highLevel);
            const auto* middleHigh = Read<const void*>(process, 0x08);
            const auto* high = Read<const void*>(process, 0x10);
            ASSERT_EQ(middleHigh != nullptr, spec.hasMiddleHighData);
            ASSERT_EQ(high != nullptr, spec.hasHighData);
            if (middleHigh) {
                EXPECT_EQ(Read<std::uint32_t>(middleHigh, 0x208), spec.furnitureHandle);
            }
            if (high) {
                EXPECT_EQ(Read<float>(high, 0x3A8), spec.highDataFloat);
            }
        }
        // Sorting puts equal IDs next to each other, which is the only place adjacent_find looks.
        std::sort(formIds.begin(), formIds.end());
        EXPECT_EQ(std::adjacent_find(formIds.begin(), formIds.end()), formIds.end()) << "form IDs are unique";
    }

    TEST_P(GameCode, PlayerItemsAndOtherBases)
    {
        void* player = game_->Player();
        EXPECT_EQ(game_->Player(), player);
        // The two 0x14 are unrelated: the first is the offset of the form ID, the second is the
        // player's ID itself.
        EXPECT_EQ(Read<std::uint32_t>(player, 0x14), 0x14u);
        EXPECT_EQ(Read<std::uint8_t>(player, 0x1A), 62);
        game_->SetPlayerSneak(37.0f);
        // The new value is read through the player's base record, by the same slot and index that
        // give an actor's sneak.
        EXPECT_EQ(CallSlot<float>(Read<const void*>(player, 0x40), 0xE8, 1, std::uint32_t{ 15 }), 37.0f);
        EXPECT_NE(Read<const void*>(player, GetParam().blockOffset + 0x10), nullptr);

        void* item = game_->CreateItem("Gold Ring");
        EXPECT_EQ(Read<std::uint8_t>(item, 0x1A), 24);
        EXPECT_EQ(NameAt(item, 0x30), "Gold Ring");

        game::ActorSpec byDoor;
        byDoor.name = "Door";
        // With a base of another kind the name component is at 0x30, as it is for an item, and not
        // at 0xD8.
        byDoor.baseIsNpc = false;
        const void* door = Read<const void*>(game_->CreateActor(byDoor), 0x40);
        EXPECT_EQ(Read<std::uint8_t>(door, 0x1A), 29);
        EXPECT_EQ(NameAt(door, 0x30), "Door");

        game::ActorSpec noBase;
        // The actor itself is still made; only the pointer to its base is null.
        noBase.hasBase = false;
        EXPECT_EQ(Read<const void*>(game_->CreateActor(noBase), 0x40), nullptr);
    }

    // Calls both checks through their identifiers. The answers come from the specs the actors were
    // made with, and each call has to be counted, including those with null actors.
    TEST_P(GameCode, SightAndRunningChecksAnswerFromTheSceneAndCount)
    {
        const bool ae = GetParam().anniversary;
        const auto sight = RoutineAt<bool (*)(void*, void*, bool*)>(ae ? 53829 : 53029);
        const auto running = RoutineAt<bool (*)(void*)>(ae ? 37234 : 36252);
        void* neither = game_->CreateActor({});
        game::ActorSpec seesAndRuns;
        // The field holds the one actor that is seen, so that actor has to be created first.
        seesAndRuns.sees = neither;
        seesAndRuns.running = true;
        void* both = game_->CreateActor(seesAndRuns);
        const auto sightChecks = game_->SightChecks();
        const auto runningChecks = game_->RunningChecks();

        // Who sees whom: only the one reference, and only that way round.
        struct Sight
        {
            void* actor;
            void* other;
            bool  sees;
        };
        const Sight sights[] = { { both, neither, true }, { neither, both, false }, { both, nullptr, false },
            { both, both, false }, { both, game_->Player(), false }, { nullptr, neither, false },
            { neither, nullptr, false } };
        for (const Sight& s : sights) {
            // Starts as the opposite of the expected answer, so a check that returned properly but
            // never wrote to out would fail.
            bool out = !s.sees;
            EXPECT_EQ(sight(s.actor, s.other, &out), s.sees);
            EXPECT_EQ(out, s.sees);
        }
        // The out pointer may be null; the answer is then given by the return value alone, and the
        // call still counts.
        EXPECT_TRUE(sight(both, neither, nullptr));
        EXPECT_TRUE(running(both));
        EXPECT_FALSE(running(neither));
        EXPECT_FALSE(running(game_->Player()));
        // Seven calls from the table and the one with a null out pointer make eight.
        EXPECT_EQ(game_->SightChecks(), sightChecks + std::size(sights) + 1);
        EXPECT_EQ(game_->RunningChecks(), runningChecks + 3);
    }

    // The database's entries, read back from either form.
    std::map<std::uint64_t, std::uint64_t> ReadDatabase(const std::string& bytes, bool csv)
    {
        std::map<std::uint64_t, std::uint64_t> entries;
        if (csv) {
            std::istringstream lines{ bytes };
            std::string        line;
            // Drops the heading line, which is not an entry.
            std::getline(lines, line);
            while (std::getline(lines, line)) {
                const auto comma = line.find(',');
                // The identifier is decimal and the offset hexadecimal: "41659,1a2b" is read as
                // 41659 at 0x1A2B.
                entries[std::stoull(line.substr(0, comma))] = std::stoull(line.substr(comma + 1), nullptr, 16);
            }
            return entries;
        }
        std::size_t at = 24;  // the entry count, after the header's version words
        // Reads a little-endian number and moves on. Each byte is made unsigned first, or one
        // above 0x7F would fill the higher bits with ones. A file that ends too early makes
        // bytes.at throw instead of being read past its end.
        const auto  take = [&](unsigned width) {
            std::uint64_t value = 0;
            for (unsigned i = 0; i < width; ++i) {
                value |= std::uint64_t{ static_cast<unsigned char>(bytes.at(at + i)) } << (8 * i);
            }
            at += width;
            return value;
        };
        const std::uint64_t count = take(8);
        std::uint64_t       id = 0, offset = 0;
        for (std::uint64_t n = 0; n < count; ++n) {
            // One byte says how both numbers are stored: the low half for the identifier, the high
            // half for the offset. With 0xC1 and then a byte 0x02, the identifier is the previous
            // one plus 1 and the offset is the previous one minus 2 * 8 = 16.
            const auto type = static_cast<unsigned>(take(1));
            const unsigned idCode = type & 0x0F, offsetCode = type >> 4;
            // Code 0 stores the full identifier and 1 means the next one. From 2 on, a step is
            // stored in 1, 2, 4 and so on bytes and added to the previous identifier.
            id = idCode == 0 ? take(8) : idCode == 1 ? id + 1 : id + take(1u << (idCode - 2));
            // The top bit of the offset's code only says that the step is counted in units of
            // eight; the lower three bits give its direction and width.
            const unsigned plain = offsetCode & 7;
            const std::uint64_t scale = offsetCode >= 8 ? 8 : 1;
            if (offsetCode == 0) {
                offset = take(8);
            } else if (plain <= 3) {
                offset += take(1u << (plain - 1)) * scale;
            } else {
                offset -= take(1u << (plain - 4)) * scale;
            }
            // A repeated identifier would collapse into one entry here, and the count checked by
            // the test would then come out short.
            entries.emplace(id, offset);
        }
        return entries;
    }

    // Takes function pointers as well as object pointers, since Thing may be deduced as a function
    // type. The table of expected entries needs both.
    template <class Thing>
    std::uintptr_t address(Thing* thing)
    {
        return reinterpret_cast<std::uintptr_t>(thing);
    }

    TEST_P(GameCode, DatabaseHoldsTheRunningEditionsIdentifiers)
    {
        qptest::TempDir folder;
        const char*     written = game_->WriteAddressLibrary(folder.path().string().c_str(), 5);
        ASSERT_NE(written, nullptr);
        const auto entries =
            ReadDatabase(qptest::ReadFile(written), std::string{ GetParam().name } == "vr");

        struct Expected
        {
            // The same thing's identifier in each edition. The running edition's must be in the
            // database and the other's must not.
            std::uint64_t  se, ae;
            std::uintptr_t address;
        };
        const Expected expected[] = {
            { 508778, 380738, address(game_->FolderName()) },
            { 41659, 42742, address(game_->detectionRoutine) },
            { 39568, 40654, address(game_->pickpocketRoutine) },
            { 50201, 51134, address(game_->displayRoutine) },
            { 53029, 53829, At(GetParam().anniversary ? 53829 : 53029) },
            { 36252, 37234, At(GetParam().anniversary ? 37234 : 36252) },
            // The player's animation-event table (VR reaches its own by offset, not by this).
            { 261918, 208044, At(GetParam().anniversary ? 208044 : 261918) },
            // The event side: the hub, the group lock, detection events, the heap.
            { 14108, 14298, At(GetParam().anniversary ? 14298 : 14108) },
            { 66977, 68234, At(GetParam().anniversary ? 68234 : 66977) },
            { 66983, 68240, At(GetParam().anniversary ? 68240 : 66983) },
            { 38311, 39286, At(GetParam().anniversary ? 39286 : 38311) },
            { 66859, 68115, At(GetParam().anniversary ? 68115 : 66859) },
            { 66861, 68117, At(GetParam().anniversary ? 68117 : 66861) },
        };
        // The 5 is the count passed to WriteAddressLibrary, which adds that many entries to the 13
        // listed here, making 18.
        EXPECT_EQ(entries.size(), std::size(expected) + 5);
        for (const Expected& e : expected) {
            const std::uint64_t own = GetParam().anniversary ? e.ae : e.se;
            const std::uint64_t other = GetParam().anniversary ? e.se : e.ae;
            ASSERT_TRUE(entries.contains(own)) << own;
            // The database holds offsets from the image's base, so they don't depend on where the
            // image was loaded.
            EXPECT_EQ(entries.at(own), e.address - game_->ImageBase()) << own;
            EXPECT_FALSE(entries.contains(other)) << other;
        }
    }
}
