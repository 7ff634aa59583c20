// Any bytes as Quietpaw.ini: the load never crashes, and every field ends as
// the loader's default or a value the file states.

#include "settings/settings.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
    // Lowercases copies of both and searches for a plain substring, so "doorsoundlevel=5" mentions
    // DoorSoundLevel, and so does the key inside a comment or a longer word. Such a loose match
    // only skips a check; it cannot raise a false alarm.
    bool Mentions(const std::string& text, const char* key)
    {
        std::string lower = text;
        std::string name = key;
        // Taking unsigned char matters: std::tolower is undefined for negative values, which bytes
        // above 0x7F would be as signed chars.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        return lower.find(name) != std::string::npos;
    }

    // Aborts so that the fuzzer records the input as a crash, in builds with NDEBUG too.
    void Check(bool holds, const char* what)
    {
        if (!holds) {
            std::fprintf(stderr, "settings: %s\n", what);
            std::abort();
        }
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const auto folder = std::filesystem::temp_directory_path() / "quietpaw-settings-fuzz";
    // The folders must exist first: neither current_path nor the ofstream below creates them.
    std::filesystem::create_directories(folder / "Data" / "SKSE" / "Plugins");
    std::filesystem::current_path(folder);
    // The null sink drops log lines, which would otherwise be written for each input.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    // Built with an explicit size, so zero bytes inside the input are kept.
    const std::string text{ reinterpret_cast<const char*>(data), size };
    {
        // The inner scope closes and flushes the file before LoadSettings runs; trunc removes what
        // a longer previous input left.
        std::ofstream file{ "Data/SKSE/Plugins/Quietpaw.ini", std::ios::binary | std::ios::trunc };
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    Settings settings;
    LoadSettings(&settings);

    // A file that did not load leaves the built-in values whole.
    const Settings builtIn;
    // All seven values must match to stop here, since the checks below expect the loader's
    // defaults, not the built-in values.
    if (settings.GetDoorSoundLevel() == builtIn.GetDoorSoundLevel() &&
        settings.GetContainerSoundLevel() == builtIn.GetContainerSoundLevel() &&
        settings.GetActivatorSoundLevel() == builtIn.GetActivatorSoundLevel() &&
        settings.GetHidePickpocketChance() == builtIn.GetHidePickpocketChance() &&
        settings.GetAlternatePickpocketScaling() == builtIn.GetAlternatePickpocketScaling() &&
        settings.GetRelativeStealthMeter() == builtIn.GetRelativeStealthMeter() &&
        settings.GetSearchRadiusPerTeammate() == builtIn.GetSearchRadiusPerTeammate()) {
        return 0;
    }

    // A key the file does not name keeps the loader's default.
    Check(Mentions(text, "DoorSoundLevel") || settings.GetDoorSoundLevel() == 100, "DoorSoundLevel");
    // For example, a file naming only DoorSoundLevel must still give 75 here.
    Check(Mentions(text, "ContainerSoundLevel") || settings.GetContainerSoundLevel() == 75, "ContainerSoundLevel");
    Check(Mentions(text, "ActivatorSoundLevel") || settings.GetActivatorSoundLevel() == 50, "ActivatorSoundLevel");
    Check(Mentions(text, "HidePickpocketChance") || !settings.GetHidePickpocketChance(), "HidePickpocketChance");
    Check(Mentions(text, "AlternatePickpocketScaling") || !settings.GetAlternatePickpocketScaling(),
        "AlternatePickpocketScaling");
    // Unlike the two flags above, this one defaults to true.
    Check(Mentions(text, "RelativeStealthMeter") || settings.GetRelativeStealthMeter(), "RelativeStealthMeter");
    Check(Mentions(text, "SearchRadiusPerTeammate") || settings.GetSearchRadiusPerTeammate() == 2000.0f,
        "SearchRadiusPerTeammate");
    return 0;
}
