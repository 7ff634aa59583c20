// The session reads the plugin's log back: a regular file only, never more
// than the limit, and whatever sits at the path gives an answer.

#include "log_file.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace
{
    namespace fs = std::filesystem;
    using Status = session::LogText::Status;

    // The same path is rewritten for each case, from an empty file up to 200'000 bytes, so each
    // read has to give what the file holds now.
    TEST(SessionLog, ReadsARegularFileUpToTheLimit)
    {
        qptest::TempDir folder;
        const auto      file = folder.path() / "Quietpaw.log";
        struct Case
        {
            std::size_t size;
            std::size_t limit;
            // True just when size exceeds limit: 16 bytes at limit 16 are a whole file, 17 are cut
            // to 16.
            bool        truncated;
        };
        for (const Case c : { Case{ 0, 16, false }, Case{ 15, 16, false }, Case{ 16, 16, false },
                 Case{ 17, 16, true }, Case{ 200'000, 70'000, true }, Case{ 200'000, 300'000, false } }) {
            SCOPED_TRACE(::testing::Message() << c.size << " bytes, limit " << c.limit);
            std::string bytes(c.size, '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // The letters repeat every 26 bytes (index 26 is 'a' again), so a skipped or
                // repeated piece shows unless its length is a multiple of 26.
                bytes[i] = static_cast<char>('a' + i % 26);
            }
            qptest::WriteFile(file, bytes);
            const auto log = session::ReadLog(file, c.limit);
            EXPECT_EQ(log.status, Status::read);
            // substr stops at the end of the text, so 15 bytes at limit 16 expect all 15.
            EXPECT_EQ(log.text, bytes.substr(0, c.limit));
            EXPECT_EQ(log.truncated, c.truncated);
        }
    }

    TEST(SessionLog, WhatIsNotARegularFileIsNotRead)
    {
        qptest::TempDir folder;
        const auto      log = folder.path() / "Quietpaw.log";
        EXPECT_EQ(session::ReadLog(log, 16).status, Status::missing);
        // A missing parent folder has to give the same answer as a missing file.
        EXPECT_EQ(session::ReadLog(folder.path() / "no folder" / "Quietpaw.log", 16).status, Status::missing);

        // Comes after the check for a missing file, because it takes the same path.
        fs::create_directories(log);
        const auto folderAtPath = session::ReadLog(log, 16);
        EXPECT_EQ(folderAtPath.status, Status::folder);
        EXPECT_TRUE(folderAtPath.text.empty());
        EXPECT_EQ(std::string{ session::Explain(Status::folder) },
            "(a folder is where the log file should be: no log to show)");
    }

    TEST(SessionLog, DevicesAndPipesAreNotRead)
    {
#ifdef _WIN32
        GTEST_SKIP() << "no device or pipe to place at a path here";
#else
        // Reading either would never end, or never begin.
        qptest::TempDir folder;
        const auto      pipe = folder.path() / "Quietpaw.log";
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        const auto link = folder.path() / "zero.log";
        // The link's own name is harmless; its target, an endless device, has to decide the
        // status.
        fs::create_symlink("/dev/zero", link);
        // Reading /dev/null would give an empty text at once, so for it only the status shows that
        // it was refused.
        for (const fs::path& path : { pipe, link, fs::path{ "/dev/zero" }, fs::path{ "/dev/null" } }) {
            SCOPED_TRACE(path.string());
            const auto log = session::ReadLog(path, 1024);
            EXPECT_EQ(log.status, Status::notAFile);
            EXPECT_TRUE(log.text.empty());
        }
        EXPECT_EQ(std::string{ session::Explain(Status::notAFile) },
            "(the log's path is a device or a pipe, not a file: not read)");
#endif
    }
}
