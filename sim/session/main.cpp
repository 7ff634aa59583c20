// quietpaw-sim: the game with the script extender, in one process. Lays out a
// game folder and a Documents folder, loads the plugin through the host,
// delivers the host's messages and prints what happened and the plugin's log.

#include "game/client.h"
#include "host/host.h"
#include "log_file.h"
#include "os/os.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <system_error>

namespace
{
    namespace fs = std::filesystem;

    // What the command line asked for. An empty settings or dir path means that the option was not
    // given, and the code below branches on that.
    struct Options
    {
        // One of se, ae and vr; Parse turns other values away.
        std::string runtime = "se";
        fs::path    settings;
        fs::path    dir;
        bool        single = false;  // one round in this process
    };

    void Usage(std::ostream& out)
    {
        out << "usage: quietpaw-sim [--runtime se|ae|vr] [--settings FILE] [--dir DIR]\n"
               "  --runtime   the game to run: Special Edition (se, default), Anniversary Edition (ae) or VR (vr)\n"
               "  --settings  a Quietpaw.ini to place in Data/SKSE/Plugins (none: the built-in values)\n"
               "  --dir       where to lay out the game and Documents folders (default: a fresh temporary folder)\n"
               "Without --settings it plays two rounds, each a game process of its own: the built-in values, then\n"
               "the game's own pickpocket formula with the chance hidden from the menu.\n";
    }

    // Reads the arguments from left to right, so a repeated option keeps its last value. After a
    // false return the reason is already on stderr, and main adds the usage text.
    bool Parse(int argc, char** argv, Options& options)
    {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--help" || arg == "-h") {
                Usage(std::cout);
                std::exit(0);
            }
            if (arg == "--single") {
                options.single = true;
                continue;
            }
            // The flags that stand alone are handled above, so whatever gets here must be followed
            // by a value. The value is taken as it is, even when it starts with a dash.
            if (i + 1 >= argc) {
                std::cerr << "quietpaw-sim: " << arg << " needs a value\n";
                return false;
            }
            const std::string value = argv[++i];
            // Option and value are tested together, so a runtime that is not known falls through
            // to the last branch, which prints both.
            if (arg == "--runtime" && (value == "se" || value == "ae" || value == "vr")) {
                options.runtime = value;
            } else if (arg == "--settings") {
                options.settings = value;
            } else if (arg == "--dir") {
                options.dir = value;
            } else {
                std::cerr << "quietpaw-sim: unknown option or value: " << arg << " " << value << "\n";
                return false;
            }
        }
        return true;
    }

    fs::path FreshFolder()
    {
        std::random_device random;
        for (;;) {
            auto candidate = fs::temp_directory_path() / ("quietpaw-sim-" + std::to_string(random()));
            // True only when this call made the folder. A name that is already taken gives false
            // and another draw, so two sessions never share a folder; a real failure throws and
            // ends the loop.
            if (fs::create_directories(candidate)) {
                return candidate;
            }
        }
    }

    const char* RuntimeName(const std::string& runtime)
    {
        return runtime == "ae" ? "Anniversary Edition" : runtime == "vr" ? "VR" : "Special Edition";
    }

    const char* MessageName(std::uint32_t type)
    {
        switch (type) {
        case 0:
            return "post-load";
        case 1:
            return "post-post-load";
        case 2:
            return "input loaded";
        case 3:
            return "new game";
        default:
            return "message";
        }
    }

    const char* YesNo(bool value) { return value ? "yes" : "no"; }

    std::string Hex(std::uint64_t value)
    {
        // Sixteen digits hold the largest 64-bit value, and one more character ends the string.
        char text[17];
        std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
        return text;
    }

    // More than a session ever writes; a larger file is shown up to here.
    constexpr std::size_t kLogLimit = 4 * 1024 * 1024;

    // The file name of the module that holds `address`, or why there is none.
    std::string ModuleName(std::uintptr_t address)
    {
        const auto file = kit::os::ModuleFileAt(address);
        return file ? file->filename().string() : "no module (address 0x" + Hex(address) + ")";
    }

    // Asks whether both paths name the same file on disk, so a different spelling of the path
    // still matches. No module at the address, or an error in the comparison, counts as no.
    bool InModule(std::uintptr_t address, const fs::path& module)
    {
        const auto      file = kit::os::ModuleFileAt(address);
        std::error_code ignored;
        return file && fs::equivalent(*file, module, ignored);
    }

    // Where each place that the plugin patches now leads, read from the game's
    // own code and table. False when a hook that should be there is not.
    bool ReportHooks(const game::GameInterface& game, const fs::path& plugin, bool gfxHookLogged)
    {
        std::cout << "\nhooks, as the game's code now leads:\n";
        const std::string pluginName = plugin.filename().string();
        bool              inPlace = true;
        // Prints where one place leads and has three outcomes: into the plugin, which is fine
        // whether expected or not; elsewhere though a hook was expected, which clears inPlace; or
        // elsewhere as it should be. One missing hook is enough to make the whole report false,
        // but the remaining places are still printed.
        const auto        report = [&](const std::string& what, std::uintptr_t leadsTo, bool expected) {
            std::cout << "  " << what << ": ";
            if (InModule(leadsTo, plugin)) {
                std::cout << "into " << pluginName << "\n";
            } else if (expected) {
                std::cout << "into " << ModuleName(leadsTo) << ", not " << pluginName << ": THE HOOK IS NOT IN PLACE\n";
                inPlace = false;
            } else {
                std::cout << "the game's own, in " << ModuleName(leadsTo)
                          << " (not hooked: HidePickpocketChance is off, the log names no Gfx hook)\n";
            }
        };

        std::uintptr_t entry;
        // Slot 1 lies one pointer past the start of the table. Copying the bytes reads the entry
        // as it stands now, with whatever the plugin wrote there.
        std::memcpy(&entry, reinterpret_cast<const void*>(game.PlayerGraphTable() + sizeof entry), sizeof entry);
        report("player animation events, the table's slot 1", entry, true);
        // Three of the call sites must be hooked in any session. The last depends on a setting, so
        // its expectation comes from what the plugin's log says it installed.
        const struct
        {
            game::SiteKind kind;
            const char*    what;
            bool           expected;
        } sites[] = {
            { game::SiteKind::detection, "detection check", true },
            { game::SiteKind::pickpocket, "pickpocket chance", true },
            { game::SiteKind::displayChance, "pickpocket menu, its chance", true },
            { game::SiteKind::displayInterface, "pickpocket menu, showing the chance", gfxHookLogged },
        };
        for (const auto& site : sites) {
            const game::CallSite at = game.RunningCallSite(site.kind);
            // The routine and offset only make up the label, where an offset of 26 prints as 0x1A;
            // the address is what gets followed.
            report(std::string{ site.what } + " (routine " + std::to_string(at.routineId) + " + 0x" +
                       Hex(at.offset) + ")",
                game.CallLeadsTo(at.address), site.expected);
        }
        return inPlace;
    }

    // One bit, number 26, in the word that ActorFlags points to. PlayScene sets it beforehand for
    // some watchers and reads it after the detection call.
    constexpr std::uint32_t kHiddenFromStealthMeter = 0x4000000;

    // The scene: every patched site once, with what the game observed.
    void PlayScene(const game::GameInterface& game)
    {
        std::cout << "\nscene:\n";
        // The detection lines below print Sneak 50 as fixed text, so the two must change together.
        game.SetPlayerSneak(50.0f);
        void* player = game.Player();

        struct Watcher
        {
            const char* name;
            float       sneak;
            bool        noStealthMeterEffect;
            bool        hiddenBefore;
        };
        // One watcher is more skilled than the player's 50 and two are less, one of those with the
        // no-effect flag. The first starts with the bit clear and the others with it set, so a
        // change in either direction shows in the output.
        const Watcher watchers[] = {
            { "Brynjolf", 80.0f, false, false },
            { "Whiterun Guard", 20.0f, false, true },
            { "Delvin Mallory", 30.0f, true, true },
        };
        for (const auto& watcher : watchers) {
            game::ActorSpec spec;
            spec.name = watcher.name;
            spec.sneak = watcher.sneak;
            spec.noStealthMeterEffect = watcher.noStealthMeterEffect;
            void* actor = game.CreateActor(spec);
            // Points into the live actor, so reading it again after the detection call shows what
            // that call left behind.
            std::uint32_t* flags = game.ActorFlags(actor);
            // Only this bit is added; the actor's other flags stay as they were.
            if (watcher.hiddenBefore) {
                *flags |= kHiddenFromStealthMeter;
            }
            std::int32_t  value = 42;
            // The count runs on across the watchers, so only a rise over this value shows that the
            // game's own detection ran for this call.
            const auto    before = game.LastDetection().count;
            const auto    result = game.detectionRoutine(actor, player, &value, 4, 5, 6, 7, 8, 9, 10);
            // The stream stays in hex until told otherwise, so dec follows the result; without it,
            // integers printed later would come out in base 16.
            std::cout << "  detection of the player (Sneak 50) by " << watcher.name << " (Sneak " << watcher.sneak
                      << (watcher.noStealthMeterEffect ? ", no stealth meter effect" : "") << "): off the stealth meter "
                      << YesNo(*flags & kHiddenFromStealthMeter) << " (before: " << YesNo(watcher.hiddenBefore)
                      << "), game's detection ran " << YesNo(game.LastDetection().count > before) << ", result 0x"
                      << std::hex << result << std::dec << "\n";
        }

        game::ActorSpec markSpec;
        markSpec.name = "Nazeem";
        markSpec.sneak = 25.5f;
        void* mark = game.CreateActor(markSpec);
        void* purse = game.CreateItem("Nazeem's purse");
        const auto pickpockets = game.LastPickpocket().count;
        // The target skill repeats the mark's own 25.5, and the line below prints 40, 25.5 and 3
        // as fixed text. All three places have to agree.
        const auto chance = game.pickpocketRoutine(40.0f, 25.5f, 120, 3.0f, player, mark, 0, purse);
        std::cout << "  pickpocket Nazeem (thief 40, target 25.5, weight 3): chance " << chance
                  << ", game's formula ran " << YesNo(game.LastPickpocket().count > pickpockets) << "\n";

        // The menu's own chance call: a fallback reaches the pickpocket's formula.
        const auto interfaces = game.LastInterface().count;
        // Taken afresh, because the direct call above may already have raised the count and would
        // pass for one made by the menu.
        const auto formulas = game.LastPickpocket().count;
        const auto shown = game.displayRoutine(40.0f, 25.5f, 120, 3.0f, player, mark, 0, purse);
        // The shown flag counts only together with a new interface call; without one it would say
        // nothing about this display.
        std::cout << "  pickpocket menu for Nazeem: chance " << shown << ", game's formula ran "
                  << YesNo(game.LastPickpocket().count > formulas) << ", menu set by the game "
                  << YesNo(game.LastInterface().count > interfaces) << ", chance shown "
                  << YesNo(game.LastDisplay().shown && game.LastInterface().count > interfaces) << "\n";

        // A character opens (and closes) a door, a container and an activator.
        game::ActorSpec lydiaSpec;
        lydiaSpec.name = "Lydia";
        void* lydia = game.CreateActor(lydiaSpec);
        // One thing to open: its label, the form type that CreateReference gives the base, and a
        // position. The positions all differ, so a noise can be matched to the object that caused
        // it.
        struct Opened
        {
            const char*  what;
            std::uint8_t formType;
            float        x, y, z;
        };
        for (const Opened& opened : { Opened{ "a door", 29, 100.0f, 20.0f, 0.0f },
                 Opened{ "a container", 28, -35.5f, 12.0f, 8.0f }, Opened{ "an activator", 24, 0.0f, -400.0f, 64.0f } }) {
            void*      object = game.CreateReference(opened.formType, opened.x, opened.y, opened.z);
            // The game keeps a running list of noises. Starting the loop below at this index
            // prints just those that this event added, be it none, one or several.
            const auto before = game.NoiseCount();
            game.SendOpenCloseEvent(object, lydia);
            std::cout << "  Lydia opens " << opened.what << " at (" << opened.x << ", " << opened.y << ", "
                      << opened.z << "):";
            if (game.NoiseCount() == before) {
                std::cout << " no noise\n";
            }
            for (auto i = before; i < game.NoiseCount(); ++i) {
                const auto noise = game.Noise(i);
                std::cout << " noise at (" << noise.x << ", " << noise.y << ", " << noise.z << ") with sound level "
                          << noise.soundLevel << "\n";
            }
        }

        // A combat group of three; one member starts searching (combat state 2).
        void* group = game.CreateCombatGroup(3);
        // The radius and the bandit's membership are set before the event goes out, so that
        // whatever handles the event finds a complete group. The line after it prints the old 1500
        // as fixed text next to the radius read back.
        game.SetSearchRadius(group, 1500.0f);
        game::ActorSpec banditSpec;
        banditSpec.name = "Bandit";
        void* bandit = game.CreateActor(banditSpec);
        game.SetCombatGroup(bandit, group);
        game.SendCombatEvent(bandit, 2);
        std::cout << "  a bandit of a group of three starts searching: the group's search radius, 1500 before, is "
                  << game.SearchRadius(group) << "\n";

        // The player's animation events pass through the plugin unchanged.
        for (std::uintptr_t event = 1; event <= 3; ++event) {
            // Each event gets a result of its own, so one left over from the event before cannot
            // pass. Event 2 is called with 2 and 20 and has to bring back 0x102.
            game.SetGraphResult(0x100 + event);
            const auto before = game.LastGraphCall().count;
            const auto result = game.CallPlayerGraph(event, event * 10);
            const auto& seen = game.LastGraphCall();
            // The count must rise by exactly one: a handler that ran twice is reported as no, just
            // like one that did not run.
            std::cout << "  player animation event " << event << ": the game's handler ran "
                      << YesNo(seen.count == before + 1) << " with (" << seen.second << ", " << seen.third
                      << "), result 0x" << std::hex << result << std::dec << " passed back "
                      << YesNo(result == 0x100 + event) << "\n";
        }
    }

    // Plays one session in this process. Returns 0 when the plugin loaded and its hooks are in
    // place, 1 when either is not so, and 2 when the game, the database or the plugin library
    // could not be set up. File operations without an error code throw, which main also turns into
    // 2.
    int Run(const Options& options)
    {
        // Made absolute now because the working folder changes further down; a relative path would
        // then lead somewhere inside the game folder.
        const fs::path root = options.dir.empty() ? FreshFolder() : fs::absolute(options.dir);
        const fs::path gameFolder = root / "Game";
        fs::path       documents = root / "Documents";
        const fs::path plugins = gameFolder / "Data" / "SKSE" / "Plugins";
        // Creates the whole chain, including the game folder that the executable is copied into.
        fs::create_directories(plugins);
        std::cout << "Quietpaw session in " << root.string() << "\n";
        // The log folder follows the Documents folder, where the system lets
        // it be chosen; elsewhere the log lands in the user's own.
        if (kit::os::RedirectDocumentsFolder(documents)) {
            fs::create_directories(documents);
        } else if (auto own = kit::os::DocumentsFolder()) {
            documents = *own;
        }

        // The game's executable, in its folder, loaded into this process.
        const auto image = game::VariantExecutable(options.runtime);
        // The copy keeps the executable's own file name, since the host looks the game's module up
        // by name when it places the branch pool.
        const auto executable = gameFolder / image.filename();
        fs::copy_file(image, executable, fs::copy_options::overwrite_existing);
        std::string error;
        const auto* game = game::LoadGame(executable, &error);
        if (!game) {
            std::cerr << "quietpaw-sim: cannot load the game: " << error << "\n";
            return 2;
        }
        const auto& v = game->fileVersion;
        std::cout << "game:     " << RuntimeName(options.runtime) << " " << v[0] << "." << v[1] << "." << v[2]
                  << "." << v[3] << " (" << game->executableName << ")\n";

        const char* database = game->WriteAddressLibrary(plugins.string().c_str(), 0);
        if (!database) {
            std::cerr << "quietpaw-sim: cannot write the Address Library database\n";
            return 2;
        }
        std::cout << "database: " << fs::path{ database }.filename().string() << "\n";

        const auto plugin = plugins / QP_PLUGIN_FILE;
        // The plugin is expected beside this program. If it is not there, the copy throws and the
        // session ends.
        fs::copy_file(kit::os::ExecutablePath().parent_path() / QP_PLUGIN_FILE, plugin,
            fs::copy_options::overwrite_existing);
        if (options.settings.empty()) {
            std::cout << "settings: none (the plugin's built-in values)\n";
        } else {
            fs::copy_file(options.settings, plugins / "Quietpaw.ini", fs::copy_options::overwrite_existing);
            std::cout << "settings: " << options.settings.string() << "\n";
        }

        // From here on relative paths start in the game folder. The settings file, whose path may
        // be relative, has been copied by now.
        fs::current_path(gameFolder);

        // Lives until Run returns, so calls the plugin makes to its interfaces during the load,
        // the messages or the scene still find a host.
        host::Host host;
        const auto loaded = host.LoadPlugin(plugin, &error);
        if (!loaded) {
            std::cerr << "quietpaw-sim: cannot load the plugin: " << error << "\n";
            return 2;
        }
        // Without a query entry point this shows false, zeros and an empty name, as the info
        // record then keeps its zeroed start.
        std::cout << "query:    " << (loaded->queried ? "true" : "false") << ", info version "
                  << loaded->info.infoVersion << ", name \"" << (loaded->info.name ? loaded->info.name : "")
                  << "\", version 0x" << std::hex << loaded->info.version << std::dec << "\n";
        std::cout << "load:     " << (loaded->loaded ? "true" : "false") << "\n";

        // The messages go out in rising order, as the names suggest a game start would send them,
        // and regardless of what the load answered.
        for (std::uint32_t type = 0; type <= 3; ++type) {
            host.Dispatch(type);
            std::cout << "message " << type << " (" << MessageName(type) << ") to " << host.ListenerCount()
                      << " listener(s)\n";
        }

        const std::string folderName = options.runtime == "vr" ? "Skyrim VR" : game->FolderName();
        const auto        log = documents / "My Games" / folderName / "SKSE" / "Quietpaw.log";

        bool hooksInPlace = true;
        // A plugin that declined to load is not expected to have hooks, so the report and the
        // scene are skipped. hooksInPlace stays true, and the last line of the function returns 1
        // for the load.
        if (loaded->loaded) {
            // Read once before the scene, because ReportHooks has to know whether the Gfx hook was
            // logged. A log that cannot be read gives no match, so that hook is not expected. The
            // second read, further down, picks up what the scene added.
            const auto early = session::ReadLog(log, kLogLimit);
            hooksInPlace = ReportHooks(*game, plugin, early.text.find("Installed pickpocket Gfx hook") != std::string::npos);
            PlayScene(*game);
        }

        std::cout << "\nlog: " << log.string() << "\n";
        const auto text = session::ReadLog(log, kLogLimit);
        if (text.status != session::LogText::Status::read) {
            std::cout << session::Explain(text.status) << "\n";
        }
        // Carriage returns are dropped, so a line ending in CR LF prints with a plain line feed.
        // If reading failed part of the way, the text read until then still appears after the
        // explanation.
        for (char c : text.text) {
            if (c != '\r') {
                std::cout << c;
            }
        }
        if (text.truncated) {
            std::cout << "\n(the log goes on past " << kLogLimit / (1024 * 1024) << " MiB; the rest is not shown)\n";
        }
        std::cout.flush();
        // Checked before the load's answer, so a missing hook gets a message of its own on stderr.
        if (!hooksInPlace) {
            std::cerr << "quietpaw-sim: a hook of the plugin is not in place in the game's code (see \"hooks\" above)\n";
            return 1;
        }
        return loaded->loaded ? 0 : 1;
    }
}

namespace
{
    // Two game processes: the plugin loads once per process.
    int RunRounds(const Options& options)
    {
        // Absolute, because the child processes get folders below it as arguments and change their
        // own working folder.
        const fs::path root = options.dir.empty() ? FreshFolder() : fs::absolute(options.dir);
        fs::create_directories(root);
        const auto self = kit::os::ExecutablePath();

        std::cout << "== round 1: the plugin's built-in settings\n";
        // The child needs --single: it gets no settings file, and without the flag it would start
        // two rounds of its own, and so on without end.
        const int first = kit::os::RunProgram(self,
            { "--single", "--runtime", options.runtime, "--dir", (root / "round1").string() });

        const auto settings = root / "Quietpaw.ini";
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // the second child copies it.
        std::ofstream{ settings } << "[Gameplay]\nAlternatePickpocketScaling = false\nHidePickpocketChance = true\n";
        std::cout << "\n== round 2: the game's pickpocket formula, chance hidden (" << settings.string() << ")\n";
        // Flushed so that the heading comes out ahead of what the child writes through its own
        // buffer.
        std::cout.flush();
        const int second = kit::os::RunProgram(self, { "--single", "--runtime", options.runtime, "--dir",
                                                         (root / "round2").string(), "--settings", settings.string() });
        // Both rounds run whatever the first returns, and the first failure wins: 0 and 1 give 1,
        // while 2 and 1 give 2.
        return first != 0 ? first : second;
    }
}

// Without a settings file or --single this process only starts the two rounds; otherwise it plays
// one itself. Wrong arguments and exceptions both end with 2.
int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        Usage(std::cerr);
        return 2;
    }
    try {
        if (options.settings.empty() && !options.single) {
            return RunRounds(options);
        }
        return Run(options);
    } catch (const std::exception& failure) {
        std::cerr << "quietpaw-sim: " << failure.what() << "\n";
        return 2;
    }
}
