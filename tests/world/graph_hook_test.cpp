// The player graph hook on the game's own animation-event table.

#include "game/address_library.h"
#include "graphhandler/graphhandler.h"
#include "host/host.h"
#include "kit/address/module.h"
#include "kit/host/init.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    std::uintptr_t Slot(std::uintptr_t table, std::size_t slot)
    {
        std::uintptr_t entry;
        std::memcpy(&entry, reinterpret_cast<const void*>(table + slot * sizeof entry), sizeof entry);
        return entry;
    }

    class PlayerGraphHook : public ::testing::TestWithParam<const char*>
    {
    protected:
        void Start(const char* variant)
        {
            game_ = qptest::StartGameFolder(root_.path(), variant);
            ASSERT_NE(game_, nullptr);
            kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host_.Interface()));
        }

        qptest::TempDir            root_;
        host::Host                 host_;
        const game::GameInterface* game_ = nullptr;
    };

    TEST_P(PlayerGraphHook, PassesEveryCallThroughOnceAndUnchanged)
    {
        Start(GetParam());
        const std::uintptr_t table = game_->PlayerGraphTable();
        const std::uintptr_t gameEntry = Slot(table, 1);
        if (kit::GameModule::Get().runtime == kit::Runtime::VR) {
            EXPECT_EQ(table, game_->ImageBase() + 0x16E2BD8);  // no lookup on VR
        }

        qptest::CapturedLog log;
        InstallHooks();
        EXPECT_EQ(Slot(table, 1), reinterpret_cast<std::uintptr_t>(&ProcessPlayerGraphEvent));
        EXPECT_EQ(replacedProcessPlayerGraphEvent.address(), gameEntry);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{ "info|Hooked Player Graph!" });

        struct Case
        {
            std::uintptr_t second, third, result;
        };
        for (const Case c : { Case{ 0, 0, 0 }, Case{ 0x1234, ~std::uintptr_t{ 0 }, 0xFFFFFFFF00000001 },
                 Case{ 7, 8, 9 } }) {
            game_->SetGraphResult(c.result);
            const auto before = game_->LastGraphCall().count;
            EXPECT_EQ(game_->CallPlayerGraph(c.second, c.third), c.result);
            const auto& seen = game_->LastGraphCall();
            EXPECT_EQ(seen.count, before + 1);
            EXPECT_EQ(seen.second, c.second);
            EXPECT_EQ(seen.third, c.third);
            EXPECT_NE(seen.self, nullptr);
        }
        EXPECT_EQ(log.Lines().size(), 1u);  // nothing per call
    }

    INSTANTIATE_TEST_SUITE_P(Runtimes, PlayerGraphHook, ::testing::Values("se", "ae", "vr"));

    TEST(PlayerGraphHookFailure, MissingTableIdentifierEndsTheProcessBeforeAnyWrite)
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        qptest::TempDir root;
        host::Host      host;
        const auto*     game = qptest::StartGameFolder(root.path(), "se", false);
        ASSERT_NE(game, nullptr);
        // A database with the folder name alone.
        const game::FileVersion version{ 1, 5, 97, 0 };
        const game::LibraryEntry folder{ 508778, reinterpret_cast<std::uintptr_t>(game->FolderName()) -
                                                     game->ImageBase() };
        ASSERT_TRUE(game::WriteLibrary(root.path() / "Game" / "Data" / "SKSE" / "Plugins" /
                                           game::LibraryFileName(version),
            version, { &folder, 1 }));
        kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host.Interface()));
        const auto entry = Slot(game->PlayerGraphTable(), 1);
        EXPECT_EXIT(InstallHooks(), ::testing::ExitedWithCode(1),
            "Failed to find the id within the address library: 261918");
        EXPECT_EQ(Slot(game->PlayerGraphTable(), 1), entry);
        EXPECT_EQ(replacedProcessPlayerGraphEvent.address(), 0u);
    }
}
