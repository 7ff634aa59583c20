/*
 * Gives tests their surroundings and the patterns they match against. A temporary folder and a
 * replacement default logger last as long as the objects that hold them, while file contents go
 * through binary streams, so a CRLF stays two bytes. The pattern helpers form a chain: a relative
 * source path gets the source root in front, is cut to what the box shows, is escaped and is then
 * set into a regular expression. Starting a game folder also changes the current directory of the
 * whole process, and nothing here changes it back.
 */
#include "support.h"

#include "game/client.h"
#include "os/os.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <fstream>
#include <random>
#include <regex>

namespace qptest
{
    TempDir::TempDir()
    {
        // Shared by the whole process and atomic, so two objects made at once on different threads
        // still get different numbers.
        static std::atomic<unsigned> counter{ 0 };
        std::random_device           random;
        for (;;) {
            auto candidate = std::filesystem::temp_directory_path() /
                             ("quietpaw-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
            // False means that the folder was already there, perhaps another process's, so the
            // loop tries a new name; a real failure throws.
            if (std::filesystem::create_directories(candidate)) {
                path_ = candidate;
                return;
            }
        }
    }

    TempDir::~TempDir()
    {
        // With an error code the removal does not throw; an exception leaving a destructor would
        // end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    // The old logger is fetched in the initializer list, before the body replaces it. The sink
    // keeps a reference to the stream, so a logger taken from here must not be used after this
    // object is gone.
    CapturedLog::CapturedLog() : stream_(std::make_shared<std::ostringstream>()), previous_(spdlog::default_logger())
    {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_);
        // An info message "ready" becomes the line "info|ready".
        sink->set_pattern("%l|%v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }

    CapturedLog::~CapturedLog() { spdlog::set_default_logger(previous_); }

    std::vector<std::string> CapturedLog::Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream       in{ stream_->str() };
        for (std::string line; std::getline(in, line);) {
            // The sink ends lines the platform's way, and on Windows getline leaves the '\r' of
            // "\r\n" behind.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
        }
        return lines;
    }

    std::string ReadFile(const std::filesystem::path& file)
    {
        std::ifstream in{ file, std::ios::binary };
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    void WriteFile(const std::filesystem::path& file, const std::string& bytes)
    {
        if (file.has_parent_path()) {
            std::filesystem::create_directories(file.parent_path());
        }
        std::ofstream out{ file, std::ios::binary | std::ios::trunc };
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<std::string> SplitCrLf(const std::string& text)
    {
        std::vector<std::string> lines;
        std::size_t              start = 0;
        for (;;) {
            // "a\r\nb" gives "a" and "b", "a\r\n" gives just "a", and a lone '\n' stays inside its
            // line.
            const auto end = text.find("\r\n", start);
            if (end == std::string::npos) {
                if (start < text.size()) {
                    lines.push_back(text.substr(start));
                }
                return lines;
            }
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
    }

    std::filesystem::path ProgramFolder() { return kit::os::ExecutablePath().parent_path(); }

    std::string SourceFile(std::string_view relative)
    {
        return std::string{ QP_SOURCE_DIR } + "/" + std::string{ relative };
    }

    std::string BoxSourcePath(std::string_view path)
    {
        // Whole folders, the fewest first, then a folder "src" or "include":
        // the rest is what the box shows.
        static const std::regex firstFolder{ R"(^(?:[^/\\]*[/\\])*?(?:src|include)[/\\](.*)$)" };
        // A named copy, because the match holds iterators into the string it searched.
        const std::string       text{ path };
        std::smatch             match;
        return std::regex_match(text, match, firstFolder) ? match[1].str() : text;
    }

    std::string Literally(std::string_view text)
    {
        std::string pattern;
        for (const char c : text) {
            // "a+b.cpp" becomes "a\+b\.cpp".
            if (std::string_view{ ".[]{}()\\*+?^$|" }.find(c) != std::string_view::npos) {
                pattern += '\\';
            }
            pattern += c;
        }
        return pattern;
    }

    std::string BoxPattern(std::string_view relative, std::string_view message)
    {
        return ": " + Literally(BoxSourcePath(SourceFile(relative))) + "\\(.+\\): " + std::string{ message };
    }

    const game::GameInterface* StartGameFolder(const std::filesystem::path& root, const std::string& variant,
        bool writeDatabase)
    {
        const auto folder = root / "Game";
        const auto plugins = folder / "Data" / "SKSE" / "Plugins";
        std::filesystem::create_directories(plugins);
        const auto image = game::VariantExecutable(variant);
        const auto executable = folder / image.filename();
        std::filesystem::copy_file(image, executable, std::filesystem::copy_options::overwrite_existing);
        std::string error;
        const auto* game = game::LoadGame(executable, &error);
        if (!game) {
            ADD_FAILURE() << "the game does not start: " << error;
            return nullptr;
        }
        // The writer is reached through the loaded game, so this has to follow LoadGame.
        if (writeDatabase && !game->WriteAddressLibrary(plugins.string().c_str(), 0)) {
            ADD_FAILURE() << "no database written in " << plugins.string();
            return nullptr;
        }
        // Done last, so a failed start leaves the current directory as it was.
        std::filesystem::current_path(folder);
        return game;
    }
}
