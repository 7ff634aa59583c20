// The kit's start-up against the game and host stand-ins, in this process.

#include "game/client.h"
#include "host/host.h"
#include "kit/address/id.h"
#include "kit/address/module.h"
#include "kit/host/init.h"
#include "kit/log/directory.h"
#include "os/os.h"
#include "support.h"

#include <gtest/gtest.h>

namespace
{
    namespace fs = std::filesystem;

    // A game folder with a game executable loaded from it; the current
    // directory is the game folder.
    class World : public ::testing::Test
    {
    protected:
        // In the threadsafe style Google Test starts the test program anew for a death test, and
        // the child runs the test body again up to the checked statement. Whatever stands before
        // an EXPECT_EXIT therefore runs in both processes.
        void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

        // Loads the game variant and, unless told not to, writes its database.
        void StartGame(const std::string& variant, bool writeDatabase = true)
        {
            game_ = qptest::StartGameFolder(root_.path(), variant, writeDatabase);
            ASSERT_NE(game_, nullptr);
        }

        // Asks host_ on each call, so a test that has replaced the host gets the new one's
        // interface.
        const kit::host::LoadInterface* Interface() const
        {
            return reinterpret_cast<const kit::host::LoadInterface*>(host_->Interface());
        }

        qptest::TempDir            root_;
        const game::GameInterface* game_ = nullptr;
        std::unique_ptr<host::Host> host_ = std::make_unique<host::Host>();
    };

    TEST_F(World, InitIdentifiesEachRuntimeAndKeepsTheHostsInterfaces)
    {
        // What start-up must report for a variant; "se", for example, is version 1.5.97, so its
        // patch number is 97.
        struct Case
        {
            const char*   variant;
            kit::Runtime  runtime;
            std::uint16_t patch;
        };
        // One process per runtime: start-up runs once.
        for (const Case c : { Case{ "se", kit::Runtime::SE, 97 }, Case{ "ae", kit::Runtime::AE, 1170 },
                 Case{ "vr", kit::Runtime::VR, 15 } }) {
            // The child turns its checks into an exit code, because expectations recorded there do
            // not reach the parent: 0 when all hold, 3 when one does not. Code 3 also differs from
            // the 1 with which a failed start-up ends. The empty pattern accepts any error output.
            EXPECT_EXIT(
                {
                    StartGame(c.variant);
                    kit::Init(Interface());
                    const auto& module = kit::GameModule::Get();
                    const auto& store = kit::HostInterfaceStore::Get();
                    const bool ok = module.runtime == c.runtime && module.version.patch == c.patch &&
                                    module.base == game_->ImageBase() && store.pluginHandle != 0 &&
                                    store.messaging != nullptr && store.trampoline != nullptr &&
                                    kit::HostMessagingInterface() == store.messaging;
                    std::exit(ok ? 0 : 3);
                },
                ::testing::ExitedWithCode(0), "")
                << c.variant;
        }
    }

    TEST_F(World, FolderNameComesFromTheGamesIdentifier)
    {
        StartGame("ae");
        kit::Init(Interface());
        const char* text = reinterpret_cast<const char*>(kit::GameAddressId{ 508778, 380738 }.Address());
        EXPECT_STREQ(text, "Skyrim Special Edition");
        // A pair of zeros resolves to 0 without a lookup failure, whereas an unlisted identifier
        // ends the process.
        EXPECT_EQ(kit::GameAddressId(0, 0).Address(), 0u);
        auto documents = root_.path() / "Docs";
        if (!kit::os::RedirectDocumentsFolder(documents)) {
            documents = kit::os::DocumentsFolder().value();
        }
        EXPECT_EQ(kit::log_directory(), documents / "My Games" / "Skyrim Special Edition" / "SKSE");
    }

    TEST_F(World, DocumentsFolderFallsBackToHomeAndThenToNothing)
    {
        if (!kit::os::RedirectDocumentsFolder(root_.path())) {
            GTEST_SKIP() << "the Documents folder is the user's setting here";
        }
        StartGame("vr");
        kit::Init(Interface());
        // An empty variable counts as unset, so the lookup goes on to Documents below HOME.
        kit::os::SetEnvironment("XDG_DOCUMENTS_DIR", "");
        kit::os::SetEnvironment("HOME", root_.path().string());
        EXPECT_EQ(kit::log_directory(), root_.path() / "Documents" / "My Games" / "Skyrim VR" / "SKSE");
        // With both variables empty there is no folder to build on, and the answer is nullopt, not
        // a relative path.
        kit::os::SetEnvironment("HOME", "");
        EXPECT_EQ(kit::log_directory(), std::nullopt);
    }

    TEST_F(World, NullLoadInterfaceEndsTheProcess)
    {
        // The null check comes first: no game is loaded here, yet the message is about the
        // interface and not about the executable.
        EXPECT_EXIT(kit::Init(nullptr), ::testing::ExitedWithCode(1),
            qptest::BoxPattern("kit/src/host/init.cpp", "interface is null"));
    }

    TEST_F(World, MissingExecutableEndsTheProcess)
    {
        // No StartGame call comes before, so no game executable is loaded. The expected text is a
        // regular expression searched for in the error output, which is why its dots also match
        // other characters.
        EXPECT_EXIT(kit::Init(Interface()), ::testing::ExitedWithCode(1),
            "Failed to obtain module handle for: \"SkyrimSE.exe\".\nYou have likely renamed the executable to "
            "something unexpected. Renaming the executable back to \"SkyrimSE.exe\" may resolve the issue.");
    }

    TEST_F(World, ExecutableWithoutFileVersionEndsTheProcess)
    {
        EXPECT_EXIT(
            {
                StartGame("unversioned");
                kit::Init(Interface());
            },
            ::testing::ExitedWithCode(1),
            "Failed to obtain file version info for: SkyrimSE.exe\nPlease contact the author of this script "
            "extender plugin for further assistance.");
    }

    TEST_F(World, MissingDatabaseEndsTheProcess)
    {
        EXPECT_EXIT(
            {
                StartGame("se", false);
                kit::Init(Interface());
            },
            ::testing::ExitedWithCode(1),
            "Failed to locate an appropriate address library with the path: "
            "Data/SKSE/Plugins/version-1-5-97-0.bin\nThis means you are missing");
        EXPECT_EXIT(
            {
                StartGame("vr", false);
                kit::Init(Interface());
            },
            ::testing::ExitedWithCode(1),
            "Required VR Address Library file Data/SKSE/Plugins/version-1-4-15-0.csv does not exist");
    }

    TEST_F(World, NewerInterfaceDefinitionsWarnAndStayInUse)
    {
        // Ends the first host before the second is made; assigning directly would have both alive
        // for a moment, because make_unique runs before the old pointer is released.
        host_.reset();
        host::HostOptions options;
        options.messagingVersion = 2;
        options.trampolineVersion = 9;
        host_ = std::make_unique<host::Host>(options);
        StartGame("se");
        // Capturing starts after the game is loaded, so the count covers Init's output.
        testing::internal::CaptureStdout();
        kit::Init(Interface());
        const auto console = testing::internal::GetCapturedStdout();
        std::size_t warnings = 0;
        for (auto at = console.find("interface definition is out of date"); at != std::string::npos;
             at = console.find("interface definition is out of date", at + 1)) {
            ++warnings;
        }
        EXPECT_EQ(warnings, 2u) << console;
        EXPECT_NE(kit::HostMessagingInterface(), nullptr);
        EXPECT_NE(kit::HostInterfaceStore::Get().trampoline, nullptr);
    }

    TEST_F(World, MissingIdentifierEndsTheProcessAtItsFirstResolution)
    {
        // Both calls stand outside the checked statement: start-up must succeed, and the exit must
        // come from the lookup itself. The child repeats them before it reaches that statement.
        StartGame("se");
        kit::Init(Interface());
        EXPECT_EXIT(kit::GameAddressId(123456789, 0).Address(), ::testing::ExitedWithCode(1),
            "Failed to find the id within the address library: 123456789\nThis means this script extender plugin "
            "is incompatible with the address library for this version of the game, and thus does not support it.");
    }
}
