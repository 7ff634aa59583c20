#include "settings/settings.h"

#include "kit/log/log.h"

// The packaged SimpleIni keeps its template bodies behind SI_IMPLEMENTATION.
// The narrow reader needs no character conversion; without one the header
// pulls in no converter library, and names match by the letters A to Z alone
// on every build.
#ifndef SI_IMPLEMENTATION
#define SI_IMPLEMENTATION
#endif
#ifndef SI_NO_CONVERSION
#define SI_NO_CONVERSION
#endif
#include <SimpleIni.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>

namespace
{
    // The reader's long is 64 bits wide on some builds and 32 on others.
    std::int32_t ToInt32(long value) noexcept
    {
        constexpr long lowest = std::numeric_limits<std::int32_t>::min();
        constexpr long highest = std::numeric_limits<std::int32_t>::max();
        return static_cast<std::int32_t>(std::clamp(value, lowest, highest));
    }

    // True when the settings file was loaded whole. The reader's tables
    // throw std::bad_alloc when memory runs out; that counts as a failed load.
    bool LoadSettingsFile(CSimpleIniA& ini) noexcept
    {
        try {
            // Wide on builds whose file functions take wide paths.
            const std::filesystem::path file{ "Data/SKSE/Plugins/Quietpaw.ini" };
            return ini.LoadFile(file.c_str()) == SI_OK;
        } catch (...) {
            return false;
        }
    }
}

constinit Settings Settings::singleton_{};

void LoadSettings(Settings* settings) noexcept
{
    CSimpleIniA ini(false, false, false);
    ini.SetUnicode(true);

    if (!LoadSettingsFile(ini)) {
        kit::LogWarn("Setting file not found. Reverting to default values.");
        return;
    }

    settings->ActivatorSoundLevel = ToInt32(ini.GetLongValue("Interaction", "ActivatorSoundLevel", 50));
    settings->ContainerSoundLevel = ToInt32(ini.GetLongValue("Interaction", "ContainerSoundLevel", 75));
    settings->DoorSoundLevel = ToInt32(ini.GetLongValue("Interaction", "DoorSoundLevel", 100));
    settings->HidePickpocketChance = ini.GetBoolValue("Gameplay", "HidePickpocketChance", false);
    settings->AlternatePickpocketScaling = ini.GetBoolValue("Gameplay", "AlternatePickpocketScaling", false);
    settings->RelativeStealthMeter = ini.GetBoolValue("Gameplay", "RelativeStealthMeter", true);
    settings->SearchRadiusPerTeammate = ToInt32(ini.GetLongValue("AI", "SearchRadiusPerTeammate", 2000));

    kit::LogInfo("Settings loaded. {}", settings->SearchRadiusPerTeammate);
}
