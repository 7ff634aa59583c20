// Patches over memory whose page protection cannot be opened: the kit's
// writes leave it as it was and say so, and the call-site installers store
// nothing and write no info line for such a site while the load goes on.

#include "hooks/detection.h"
#include "hooks/hooks.h"
#include "hooks/pickpocket.h"
#include "settings/settings.h"

#include "game/address_library.h"
#include "host/host.h"
#include "kit/hook/trampoline.h"
#include "kit/host/init.h"
#include "support.h"
#include "unwritable_memory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
    // A trampoline block and read-only bytes in this program's data.
    alignas(64) std::byte blockArea[64];
    const unsigned char readOnly[16] = { 1, 2, 3, 4, 5, 6, 7, 8 };

    bool Holds(std::uintptr_t memory, const void* bytes, std::size_t size)
    {
        return std::memcmp(reinterpret_cast<const void*>(memory), bytes, size) == 0;
    }

    // Where the 5-byte call at `site` leads.
    std::uintptr_t CalleeOf(std::uintptr_t site)
    {
        // The displacement is unaligned, signed and counted from the end of the 5-byte call. For a
        // site at 0x5010 and -0x1234 the callee is 0x5015 - 0x1234 = 0x3DE1. The widening to
        // intptr_t carries the sign; without it a backward call would come out 4 GiB too high.
        std::int32_t displacement;
        std::memcpy(&displacement, reinterpret_cast<const void*>(site + 1), sizeof displacement);
        return site + 5 + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(displacement));
    }

    // Where a 14-byte stub jumps; 0 when the bytes are not a stub.
    std::uintptr_t StubDestination(std::uintptr_t stub)
    {
        // An indirect jump with displacement 0 reads its target from the eight bytes right behind
        // it: 6 bytes of instruction and 8 of address make 14.
        constexpr std::array<unsigned char, 6> jump{ 0xFF, 0x25, 0, 0, 0, 0 };
        if (!Holds(stub, jump.data(), jump.size())) {
            return 0;
        }
        std::uintptr_t destination;
        std::memcpy(&destination, reinterpret_cast<const void*>(stub + 6), sizeof destination);
        return destination;
    }

    template <class Function>
    std::uintptr_t AddressOf(Function* function)
    {
        return reinterpret_cast<std::uintptr_t>(function);
    }

    TEST(UnwritablePatch, ProtectedWriteTellsWhetherItWrote)
    {
        const std::array<unsigned char, 8> original{ 0x48, 0x89, 0x5C, 0x24, 0x08, 0xE8, 0x00, 0x10 };
        // The write at +3 covers bytes 3 to 7 and so ends exactly at the end of these eight bytes.
        qptest::UnwritableMemory           view{ reinterpret_cast<std::uintptr_t>(blockArea), original.data(),
            original.size() };
        ASSERT_NE(view.address(), 0u);
        const unsigned char bytes[] = { 0xE8, 0x10, 0x20, 0x30, 0x40 };

        struct Case
        {
            const char*       what;
            std::uintptr_t    address;
            kit::WriteOutcome outcome;
        };
        const Case cases[] = {
            { "read-only data", reinterpret_cast<std::uintptr_t>(readOnly) + 3, kit::WriteOutcome::written },
            { "a read-only view of a file", view.address() + 3, kit::WriteOutcome::notOpened },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::uint32_t error = 0;
            EXPECT_EQ(kit::ProtectedWrite(c.address, bytes, sizeof bytes, error), c.outcome);
            if (c.outcome == kit::WriteOutcome::written) {
                EXPECT_TRUE(Holds(c.address, bytes, sizeof bytes));
                // Through volatile: the compiler knows the constant's bytes.
                const volatile unsigned char* now = readOnly;
                // The bytes on both sides of the written range, 2 and 8, keep their values of 3
                // and 0.
                EXPECT_EQ(now[2], 3);
                EXPECT_EQ(now[8], 0);
            } else {
                EXPECT_EQ(error, view.RefusalCode());
                // Needed beside the comparison above, which two zeros would also satisfy.
                EXPECT_NE(error, 0u);
                EXPECT_TRUE(Holds(view.address(), original.data(), original.size()));
            }
        }
    }

    TEST(UnwritablePatch, CallSiteIsLeftAsItWasWithOneErrorLine)
    {
        // A routine whose call at +0x10 leads below it.
        std::array<unsigned char, 32> routine{};
        routine[0x10] = 0xE8;
        const std::int32_t displacement = -0x1234;
        std::memcpy(routine.data() + 0x11, &displacement, sizeof displacement);
        qptest::UnwritableMemory view{ reinterpret_cast<std::uintptr_t>(blockArea), routine.data(), routine.size() };
        ASSERT_NE(view.address(), 0u);
        const std::uintptr_t site = view.address() + 0x10;

        kit::Trampoline trampoline{ "Test Trampoline" };
        trampoline.SetBlock(blockArea, 16, false);
        qptest::CapturedLog log;
        EXPECT_EQ(kit::PatchCallSite(trampoline, site, 0x1122334455667788), std::nullopt);
        // The stub is taken from the trampoline before the site is written, so the usage line
        // comes even though the patch is refused and nothing is returned. 14 of 16 bytes are
        // 87.50%.
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{ "debug|Test Trampoline => 14B / 16B (87.50%)",
                                   qptest::RefusedLine("call site", site, view.RefusalCode()) }));
        EXPECT_TRUE(Holds(view.address(), routine.data(), routine.size()));
    }

    TEST(UnwritablePatch, TableSlotIsLeftAsItWasWithOneErrorLine)
    {
        const std::array<std::uintptr_t, 3> table{ 0x1000, 0x2000, 0x3000 };
        qptest::UnwritableMemory view{ reinterpret_cast<std::uintptr_t>(blockArea), table.data(), sizeof table };
        ASSERT_NE(view.address(), 0u);

        qptest::CapturedLog log;
        EXPECT_EQ(kit::ReplaceVirtualSlot(view.address(), 1, 0x1122334455667788), std::nullopt);
        // Slot 1 of a table with 8-byte entries lies at +8, the address the line must name.
        EXPECT_EQ(log.Lines(),
            std::vector<std::string>{ qptest::RefusedLine("table slot", view.address() + 8, view.RefusalCode()) });
        EXPECT_TRUE(Holds(view.address(), table.data(), sizeof table));
    }

    // The Special Edition's routines that hold the call sites, and the bytes
    // up to the end of their last site.
    struct Routine
    {
        std::uint64_t id;
        // Covers the last call in full: its offset plus the five bytes of the instruction, 0x526 +
        // 5 = 0x52B for detection.
        std::size_t   span;

        // Google Test finds this by argument-dependent lookup and prints the identifier instead of
        // the raw bytes in a failure.
        friend void PrintTo(const Routine& routine, std::ostream* out) { *out << routine.id; }
    };
    constexpr Routine kDetection{ 41659, 0x526 + 5 };
    constexpr Routine kPickpocket{ 39568, 0x128 + 5 };
    constexpr Routine kDisplay{ 50201, 0x2B6 + 5 };

    // One routine's copy lies in unwritable memory near the game, and the
    // database leads there; the other routines are the game's own.
    class UnwritableSite : public ::testing::TestWithParam<Routine>
    {};

    INSTANTIATE_TEST_SUITE_P(Routines, UnwritableSite, ::testing::Values(kDetection, kPickpocket, kDisplay),
        [](const ::testing::TestParamInfo<Routine>& param) {
            return param.param.id == kDetection.id ? "Detection" : param.param.id == kPickpocket.id ? "Pickpocket"
                                                                                                     : "Display";
        });

    TEST_P(UnwritableSite, InstallerStoresNothingAndWritesNoInfoLineAndTheLoadGoesOn)
    {
        const Routine   locked = GetParam();
        qptest::TempDir root;
        host::Host      host;
        // No database is written here; the test makes its own below, with one entry led to the
        // copy.
        const auto*     game = qptest::StartGameFolder(root.path(), "se", false);
        ASSERT_NE(game, nullptr);
        const std::uintptr_t base = game->ImageBase();

        // Filled for the locked routine alone; the game's original of it stays where it is,
        // untouched by the installers.
        std::optional<qptest::UnwritableMemory> copy;
        std::map<std::uint64_t, std::uintptr_t> routines;
        std::vector<game::LibraryEntry>         entries{
            { 508778, reinterpret_cast<std::uintptr_t>(game->FolderName()) - base } };
        for (const Routine& routine : { kDetection, kPickpocket, kDisplay }) {
            std::uintptr_t at = game->SiteAddress(routine.id, 0);
            ASSERT_NE(at, 0u);
            if (routine.id == locked.id) {
                // The copy is byte for byte, so its relative calls keep their displacements and
                // lead elsewhere than the original's. The test compares these addresses and does
                // not run the copy.
                copy.emplace(base, reinterpret_cast<const void*>(at), routine.span);
                ASSERT_NE(copy->address(), 0u);
                at = copy->address();
            }
            routines[routine.id] = at;
            // The database holds offsets from the image base, not addresses.
            entries.push_back({ routine.id, at - base });
        }
        const game::FileVersion version{ game->fileVersion[0], game->fileVersion[1], game->fileVersion[2],
            game->fileVersion[3] };
        const auto plugins = root.path() / "Game" / "Data" / "SKSE" / "Plugins";
        // Has to be written before Init, which ends the process when the database for the game's
        // version is missing.
        ASSERT_TRUE(game::WriteLibrary(plugins / game::LibraryFileName(version), version, entries));
        kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host.Interface()));
        qptest::WriteFile(plugins / "Quietpaw.ini", "[Gameplay]\nHidePickpocketChance = true\n");
        LoadSettings(Settings::GetSingleton());

        struct Site
        {
            const char*    info;  // the installer's line; null: none
            std::uint64_t  routine;
            std::uint32_t  offset;
            std::uintptr_t hook;
        };
        // In the order of the installers' calls below; the index is used for the expected lines
        // and for the stored targets. The display routine holds two sites, so locking it refuses
        // both 2 and 3.
        const Site sites[] = {
            { "info|Installed detection hook.", kDetection.id, 0x526, AddressOf(&calculateDetection) },
            { "info|Installed pickpocket hook.", kPickpocket.id, 0x128, AddressOf(&calculatePickpocketChance) },
            { nullptr, kDisplay.id, 0x213, AddressOf(&calculatePickpocketChance) },
            { "info|Installed pickpocket Gfx hook", kDisplay.id, 0x2B6, AddressOf(&setPickpocketUI) },
        };
        std::uintptr_t address[4];
        std::uintptr_t before[4];
        for (std::size_t i = 0; i < 4; ++i) {
            address[i] = routines[sites[i].routine] + sites[i].offset;
            // Read before patching, as a patched call no longer shows the game's function.
            before[i] = CalleeOf(address[i]);
        }
        const auto isLocked = [&](std::size_t i) { return sites[i].routine == locked.id; };

        qptest::CapturedLog log;
        // The pickpocket hook has to precede the display hook, which is installed only if the
        // former has stored a target.
        InstallDetectionHook();
        InstallPickpocketHook();
        InstallPickpocketDisplayHook();
        InstallPickpocketGfxHook();

        // Without the pickpocket hook's target the display site keeps the game's call.
        const bool               noDisplay = locked.id == kPickpocket.id;
        // Every installer reserves afresh, so each pair of lines starts at 0B: 14 bytes for
        // detection, 16 for the others. A stub takes 14, which fills the first size and 87.50% of
        // the second.
        const std::string        empty14 = "debug|Default Trampoline => 0B / 14B (00.00%)";
        const std::string        full14 = "debug|Default Trampoline => 14B / 14B (100.00%)";
        const std::string        empty16 = "debug|Default Trampoline => 0B / 16B (00.00%)";
        const std::string        used16 = "debug|Default Trampoline => 14B / 16B (87.50%)";
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < 4; ++i) {
            if (i == 2 && noDisplay) {
                continue;
            }
            lines.push_back(i == 0 ? empty14 : empty16);
            lines.push_back(i == 0 ? full14 : used16);
            // The two usage lines precede this for a locked site too. The error then takes the
            // info line's place; a patched display site adds nothing, its info being null.
            if (isLocked(i)) {
                lines.push_back(qptest::RefusedLine("call site", address[i], copy->RefusalCode()));
            } else if (sites[i].info) {
                lines.push_back(sites[i].info);
            }
        }
        EXPECT_EQ(log.Lines(), lines);

        // A refused site leaves its stored target at 0. The display site, index 2, has no stored
        // target of its own and is left out.
        const auto storedOrZero = [&](std::size_t i) { return isLocked(i) ? 0u : before[i]; };
        EXPECT_EQ(replacedCalculateDetection.address(), storedOrZero(0));
        EXPECT_EQ(replacedCalculatePickpocketChance.address(), storedOrZero(1));
        EXPECT_EQ(replacedSetPickpocketUI.address(), storedOrZero(3));
        // The game's own routine serves as the reference, since the database led the installers to
        // the copy instead.
        EXPECT_TRUE(
            Holds(copy->address(), reinterpret_cast<const void*>(game->SiteAddress(locked.id, 0)), locked.span));
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            if (isLocked(i) || (i == 2 && noDisplay)) {
                EXPECT_EQ(CalleeOf(address[i]), before[i]);
            } else {
                // A patched call reaches its hook in two steps, first the stub near the site, then
                // the jump's destination.
                EXPECT_EQ(StubDestination(CalleeOf(address[i])), sites[i].hook);
            }
        }

        // A display call that the hook would hand on reaches a function: the
        // pickpocket hook's stored target when the display site is patched,
        // else the display routine's own.
        game->SetPickpocketResult(-7);
        // Different answers tell the two game functions apart: -7 comes from the pickpocket one
        // and -9 from the display's own.
        game->SetDisplayChanceResult(-9);
        // True for the locked detection routine alone. With pickpocket locked the display hook is
        // skipped; with display locked the game's original runs unpatched, so both give -9.
        const bool          displayPatched = !noDisplay && !isLocked(2);
        const std::uint32_t pickpocketCalls = game->LastPickpocket().count;
        const std::uint32_t displayCalls = game->LastDisplayChance().count;
        EXPECT_EQ(game->displayRoutine(40.0f, 25.5f, 12, 3.0f, nullptr, nullptr, 0x77, nullptr),
            displayPatched ? -7 : -9);
        EXPECT_EQ(game->LastPickpocket().count, pickpocketCalls + (displayPatched ? 1 : 0));
        EXPECT_EQ(game->LastDisplayChance().count, displayCalls + (displayPatched ? 0 : 1));
    }
}
