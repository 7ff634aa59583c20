#pragma once
// Small helpers shared by the test tiers.

#include "game/interface.h"

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qptest
{
    // A fresh folder, removed with the object.
    class TempDir
    {
    public:
        TempDir();
        ~TempDir();
        TempDir(const TempDir&) = delete;
        TempDir& operator=(const TempDir&) = delete;

        const std::filesystem::path& path() const noexcept { return path_; }

    private:
        std::filesystem::path path_;
    };

    // Makes a logger whose lines (message only) are kept in memory the
    // default logger, and puts the previous one back afterwards.
    class CapturedLog
    {
    public:
        CapturedLog();
        ~CapturedLog();
        CapturedLog(const CapturedLog&) = delete;
        CapturedLog& operator=(const CapturedLog&) = delete;

        // "level|message" per line, in order.
        std::vector<std::string> Lines() const;

    private:
        std::shared_ptr<std::ostringstream> stream_;
        std::shared_ptr<spdlog::logger>     previous_;
    };

    std::string ReadFile(const std::filesystem::path& file);
    void        WriteFile(const std::filesystem::path& file, const std::string& bytes);

    // Splits at "\r\n" (the log's line end); a trailing partial line is kept.
    std::vector<std::string> SplitCrLf(const std::string& text);

    // The folder of the running test program.
    std::filesystem::path ProgramFolder();

    // A file of this source tree (`relative` to its root) by the path the
    // compiler was given, as the program's source locations hold it.
    std::string SourceFile(std::string_view relative);

    // A source path as the fatal report's box shows it: what follows the
    // first folder named "src" or "include", or the whole path.
    std::string BoxSourcePath(std::string_view path);

    // A death-test pattern that matches `text` as it is.
    std::string Literally(std::string_view text);

    // The death-test pattern of the box of a fatal report raised in the
    // source file `relative`: ": {path}({line}): " and then `message` (a pattern).
    std::string BoxPattern(std::string_view relative, std::string_view message);

    // Lays out root/Game with the game variant's executable copied in and
    // loaded, writes its database into Data/SKSE/Plugins unless told not to,
    // and makes the game folder the current directory. Null, with a test
    // failure added, when the game does not start.
    const game::GameInterface* StartGameFolder(const std::filesystem::path& root, const std::string& variant,
        bool writeDatabase = true);
}
