// The game's code and tables are read-only from the moment its image is
// loaded, in every game version: a plain write faults, a protected write
// changes them and leaves them read-only again.

#include "graphhandler/graphhandler.h"

#include "game/client.h"
#include "host/host.h"
#include "kit/hook/trampoline.h"
#include "kit/host/init.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    std::uintptr_t ReadWord(std::uintptr_t address)
    {
        std::uintptr_t word;
        std::memcpy(&word, reinterpret_cast<const void*>(address), sizeof word);
        return word;
    }

    unsigned char ReadByte(std::uintptr_t address) { return *reinterpret_cast<const volatile unsigned char*>(address); }

    // A store without the page protection opened: it must fault.
    void PlainWrite(std::uintptr_t address, unsigned char byte)
    {
        *reinterpret_cast<volatile unsigned char*>(address) = byte;
    }

    constexpr std::uintptr_t kVrTableOffset = 0x16E2BD8;

    class ReadOnlyGame : public ::testing::TestWithParam<const char*>
    {
    protected:
        void SetUp() override
        {
            std::string error;
            game_ = game::LoadGame(game::VariantExecutable(GetParam()), &error);
            ASSERT_NE(game_, nullptr) << error;
        }

        struct Place
        {
            std::string    what;
            std::uintptr_t address;
            bool           again = false;  // shown read-only again after the protected write
        };

        // Each call site's bytes and a slot of each kind of the game's tables.
        std::vector<Place> Places() const
        {
            std::vector<Place> places;
            const char* const sites[] = { "detection site", "pickpocket site", "display chance site",
                "display interface site" };
            for (std::uint32_t kind = 0; kind < game::kSiteKinds; ++kind) {
                const auto site = game_->RunningCallSite(static_cast<game::SiteKind>(kind)).address;
                places.push_back({ sites[kind], site + kind % 5, kind == 0 });  // a byte of each call
            }
            places.push_back({ "player graph table, slot 1", game_->PlayerGraphTable() + 8, true });
            void* actor = game_->CreateActor({});
            const std::uintptr_t base = ReadWord(reinterpret_cast<std::uintptr_t>(actor) + 0x40);
            places.push_back({ "actor table, slot 74", ReadWord(reinterpret_cast<std::uintptr_t>(actor)) + 74 * 8 });
            places.push_back({ "form table, slot 0", ReadWord(base) });
            places.push_back({ "name table, slot 5", ReadWord(base + 0xD8) + 5 * 8 });
            places.push_back({ "actor value table, slot 1", ReadWord(base + 0xE8) + 8 });
            return places;
        }

        const game::GameInterface* game_ = nullptr;
    };

    INSTANTIATE_TEST_SUITE_P(Versions, ReadOnlyGame, ::testing::Values("se", "ae", "ae353", "ae629", "vr"),
        [](const ::testing::TestParamInfo<const char*>& param) { return std::string{ param.param }; });

    TEST_P(ReadOnlyGame, PlainWritesFaultAndAProtectedWriteChangesTheBytes)
    {
        if (std::string{ GetParam() } == "vr") {
            EXPECT_EQ(game_->PlayerGraphTable(), game_->ImageBase() + kVrTableOffset);
        }
        for (const Place& place : Places()) {
            SCOPED_TRACE(place.what);
            const unsigned char before = ReadByte(place.address);
            const unsigned char changed = static_cast<unsigned char>(before ^ 0xA5);
            EXPECT_DEATH(PlainWrite(place.address, changed), "");
            EXPECT_EQ(ReadByte(place.address), before);

            std::uint32_t error = 0;
            EXPECT_EQ(kit::ProtectedWrite(place.address, &changed, 1, error), kit::WriteOutcome::written);
            EXPECT_EQ(ReadByte(place.address), changed);
            EXPECT_EQ(kit::ProtectedWrite(place.address, &before, 1, error), kit::WriteOutcome::written);
            EXPECT_EQ(ReadByte(place.address), before);
            if (place.again) {
                EXPECT_DEATH(PlainWrite(place.address, changed), "");
            }
        }
    }

    // VR's table at its fixed offset is filled as the image loads: a hook
    // put in before the game ever calls through it finds the game's entry,
    // and stays.
    TEST(VrPlayerGraphTable, InPlaceFromLoadSoAHookInstalledFirstStays)
    {
        qptest::TempDir root;
        host::Host      host;
        const auto*     game = qptest::StartGameFolder(root.path(), "vr");
        ASSERT_NE(game, nullptr);
        const std::uintptr_t table = game->ImageBase() + kVrTableOffset;
        // The Special Edition's table (by its identifier) holds the game's own entries.
        const std::uintptr_t gameEntry = ReadWord(game->SiteAddress(261918, 8));
        EXPECT_EQ(ReadWord(table + 8), gameEntry);
        EXPECT_EQ(ReadWord(table), ReadWord(game->SiteAddress(261918, 0)));

        kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host.Interface()));
        InstallHooks();
        EXPECT_EQ(replacedProcessPlayerGraphEvent.address(), gameEntry);
        const auto hook = reinterpret_cast<std::uintptr_t>(&ProcessPlayerGraphEvent);
        EXPECT_EQ(ReadWord(table + 8), hook);

        game->SetGraphResult(0x5151);
        const auto calls = game->LastGraphCall().count;
        EXPECT_EQ(game->CallPlayerGraph(4, 5), 0x5151u);
        EXPECT_EQ(game->LastGraphCall().count, calls + 1);
        EXPECT_EQ(game->PlayerGraphTable(), table);
        EXPECT_EQ(ReadWord(table + 8), hook) << "the hook stays in the slot";
    }
}
