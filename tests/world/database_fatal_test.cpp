// Loading the Address Library from a file: each problem ends the process
// through the fatal report with its own message.

#include "kit/address/database.h"
#include "kit/address/module.h"

#include "game/address_library.h"
#include "os/os.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
    using kit::AddressDatabase;
    using kit::Runtime;

    constexpr kit::VersionQuad kSe{ 1, 5, 97, 0 };
    constexpr kit::VersionQuad kVr{ 1, 4, 15, 0 };

    // A death test's child runs the test body again from the start. It takes
    // the parent's folder from the environment instead of making its own,
    // which it could not remove, as the report ends it.
    class DatabaseFile : public ::testing::Test
    {
    protected:
        static constexpr const char* kFolderVariable = "QP_DATABASE_TEST_FOLDER";

        void SetUp() override
        {
            GTEST_FLAG_SET(death_test_style, "threadsafe");
            if (const char* inherited = std::getenv(kFolderVariable); inherited != nullptr && *inherited != '\0') {
                folder_ = inherited;
            } else {
                temp_.emplace();
                folder_ = temp_->path();
                kit::os::SetEnvironment(kFolderVariable, folder_.string());
            }
        }

        void TearDown() override
        {
            if (temp_) {
                kit::os::SetEnvironment(kFolderVariable, "");
            }
        }

        std::filesystem::path File(const std::string& name, const std::string& bytes) const
        {
            const auto file = folder_ / name;
            qptest::WriteFile(file, bytes);
            return file;
        }

        std::filesystem::path folder_;

    private:
        std::optional<qptest::TempDir> temp_;
    };

    std::string Binary(std::uint32_t format, std::uint32_t minor, std::uint64_t count, const std::string& entries)
    {
        std::string out;
        const auto  put = [&out](std::uint64_t value, int width) {
            for (int i = 0; i < width; ++i) {
                out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
            }
        };
        put(format, 4);
        put(1, 4);
        put(minor, 4);
        put(97, 4);
        put(0, 4);
        put(8, 4);
        put(count, 8);
        return out + entries;
    }

    void Load(const std::filesystem::path& file, Runtime runtime)
    {
        AddressDatabase database;
        database.Load(file, runtime, runtime == Runtime::VR ? kVr : kSe);
    }

    TEST_F(DatabaseFile, LoadsTheGamesFile)
    {
        const std::vector<game::LibraryEntry> entries{ { 41659, 0x70'3A10 }, { 39568, 0x69'0000 } };
        const auto                            se = folder_ / game::LibraryFileName({ 1, 5, 97, 0 });
        const auto                            vr = folder_ / game::LibraryFileName({ 1, 4, 15, 0 });
        ASSERT_TRUE(game::WriteLibrary(se, { 1, 5, 97, 0 }, entries));
        ASSERT_TRUE(game::WriteLibrary(vr, { 1, 4, 15, 0 }, entries));

        AddressDatabase database;
        database.Load(se, Runtime::SE, kSe);
        EXPECT_EQ(database.size(), 2u);
        EXPECT_EQ(database.Offset(41659), 0x70'3A10u);
        database.Load(vr, Runtime::VR, kVr);
        EXPECT_EQ(database.size(), 2u);
        EXPECT_EQ(database.Offset(39568), 0x69'0000u);
    }

    TEST_F(DatabaseFile, MissingFile)
    {
        EXPECT_EXIT(Load(folder_ / "version-1-5-97-0.bin", Runtime::SE), ::testing::ExitedWithCode(1),
            "Failed to locate an appropriate address library with the path: .*version-1-5-97-0\\.bin\r?\n"
            "This means you are missing the address library for this specific version of the game\\.");
        EXPECT_EXIT(Load(folder_ / "version-1-4-15-0.csv", Runtime::VR), ::testing::ExitedWithCode(1),
            "Required VR Address Library file .*version-1-4-15-0\\.csv does not exist");
    }

    constexpr const char* kCannotOpen =
        "Failed to locate an appropriate address library with the path: .*version-1-.*\r?\n"
        "This means you are missing the address library for this specific version of the game\\.";

    // A path that is there but is not a file cannot be opened as a
    // database: the report of a database that cannot be opened, on VR too.
    TEST_F(DatabaseFile, FolderInPlaceOfTheFile)
    {
        const auto se = folder_ / "version-1-5-97-0.bin";
        const auto vr = folder_ / "version-1-4-15-0.csv";
        std::filesystem::create_directories(se);
        std::filesystem::create_directories(vr);
        EXPECT_EXIT(Load(se, Runtime::SE), ::testing::ExitedWithCode(1), kCannotOpen);
        EXPECT_EXIT(Load(vr, Runtime::VR), ::testing::ExitedWithCode(1), kCannotOpen);
    }

    // A VR file that is there but that the system will not open: not the
    // report of a missing file. On Linux a link to itself (the tests run as
    // root, whom permissions do not stop); on Windows a file that another
    // handle holds without sharing.
    TEST_F(DatabaseFile, VrFileThatCannotBeOpened)
    {
        const auto vr = folder_ / "version-1-4-15-0.csv";
#ifdef _WIN32
        qptest::WriteFile(vr, "1,1.4.15.0\n1,0x10\n");
        // In the death test's child this fails, as the parent holds the file.
        const HANDLE held = CreateFileW(vr.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
            nullptr);
#else
        if (!std::filesystem::is_symlink(vr)) {
            std::filesystem::create_symlink(vr.filename(), vr);
        }
#endif
        EXPECT_EXIT(Load(vr, Runtime::VR), ::testing::ExitedWithCode(1), kCannotOpen);
#ifdef _WIN32
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
#endif
    }

    // A device is not a database file either.
    TEST_F(DatabaseFile, DeviceInPlaceOfTheFile)
    {
#ifdef _WIN32
        const std::filesystem::path device{ "NUL" };
#else
        const std::filesystem::path device{ "/dev/null" };
#endif
        EXPECT_EXIT(Load(device, Runtime::SE), ::testing::ExitedWithCode(1),
            "Failed to locate an appropriate address library with the path: " + device.string() + "\r?\n");
    }

#ifndef _WIN32
    // Opening a FIFO for reading waits for a writer; the load must not. The
    // alarm turns a wait into a death by signal, which the test tells apart.
    TEST_F(DatabaseFile, FifoInPlaceOfTheFile)
    {
        const auto se = folder_ / "version-1-5-97-0.bin";
        const auto vr = folder_ / "version-1-4-15-0.csv";
        for (const auto& path : { se, vr }) {
            if (!std::filesystem::exists(path)) {
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            }
        }
        const auto load = [](const std::filesystem::path& path, Runtime runtime) {
            alarm(10);
            Load(path, runtime);
        };
        EXPECT_EXIT(load(se, Runtime::SE), ::testing::ExitedWithCode(1), kCannotOpen);
        EXPECT_EXIT(load(vr, Runtime::VR), ::testing::ExitedWithCode(1), kCannotOpen);
    }
#endif

    TEST_F(DatabaseFile, EmptyFile)
    {
        const auto file = File("version-1-5-97-0.bin", "");
        EXPECT_EXIT(Load(file, Runtime::SE), ::testing::ExitedWithCode(1), "failed to create shared mapping");
    }

    TEST_F(DatabaseFile, UnsupportedFormat)
    {
        const auto file = File("version-1-5-97-0.bin", Binary(1, 5, 0, ""));
        EXPECT_EXIT(Load(file, Runtime::SE), ::testing::ExitedWithCode(1),
            "Unsupported address library format: 1\r?\nThis means this script extender plugin is incompatible");
    }

    TEST_F(DatabaseFile, VersionMismatch)
    {
        const auto file = File("version-1-5-97-0.bin", Binary(2, 6, 0, ""));
        EXPECT_EXIT(Load(file, Runtime::SE), ::testing::ExitedWithCode(1), "version mismatch");
    }

    TEST_F(DatabaseFile, UnhandledType)
    {
        const auto file = File("version-1-5-97-0.bin", Binary(2, 5, 1, "\x75\x01"));
        EXPECT_EXIT(Load(file, Runtime::SE), ::testing::ExitedWithCode(1), "unhandled type");
    }

    TEST_F(DatabaseFile, Truncated)
    {
        const auto file = File("version-1-5-97-0.bin", Binary(2, 5, 2, "\x11\x10"));
        EXPECT_EXIT(Load(file, Runtime::SE), ::testing::ExitedWithCode(1),
            "Address library .*version-1-5-97-0\\.bin is truncated\\. Please redownload\\.");
    }

    TEST_F(DatabaseFile, VrRowCounts)
    {
        const auto tooMany = File("many.csv", "1,1.4.15.0\n1,0x10\n2,0x20\n");
        EXPECT_EXIT(Load(tooMany, Runtime::VR), ::testing::ExitedWithCode(1),
            "VR Address Library .*many\\.csv tried to exceed 1 allocated entries\\.");
        const auto tooFew = File("few.csv", "3,1.4.15.0\n1,0x10\n");
        EXPECT_EXIT(Load(tooFew, Runtime::VR), ::testing::ExitedWithCode(1),
            "VR Address Library .*few\\.csv loaded only 1 entries but expected 3\\. Please redownload\\.");
    }

    TEST_F(DatabaseFile, VrHeaderIsChecked)
    {
        const auto file = File("version-1-4-15-0.csv", "rows,1.4.15.0\n");
        EXPECT_EXIT(Load(file, Runtime::VR), ::testing::ExitedWithCode(1),
            "Unsupported address library format: rows,1\\.4\\.15\\.0\r?\n");
    }
}
