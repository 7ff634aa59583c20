#pragma once
// The plugin's settings: one record, filled once at load from the INI file
// and only read afterwards.

#include <cstdint>

class Settings
{
public:
    // The one record, never null. It holds the built-in values until
    // LoadSettings fills it. Inline: the hooks read it on the game's calls.
    static Settings* GetSingleton() noexcept { return &singleton_; }

    constexpr bool         GetHidePickpocketChance() const noexcept { return HidePickpocketChance; }
    constexpr bool         GetAlternatePickpocketScaling() const noexcept { return AlternatePickpocketScaling; }
    constexpr bool         GetRelativeStealthMeter() const noexcept { return RelativeStealthMeter; }
    constexpr std::int32_t GetDoorSoundLevel() const noexcept { return DoorSoundLevel; }
    constexpr std::int32_t GetContainerSoundLevel() const noexcept { return ContainerSoundLevel; }
    constexpr std::int32_t GetActivatorSoundLevel() const noexcept { return ActivatorSoundLevel; }

    // The nearest float; exact up to 2^24 in magnitude.
    constexpr float GetSearchRadiusPerTeammate() const noexcept { return static_cast<float>(SearchRadiusPerTeammate); }

private:
    friend void LoadSettings(Settings* settings) noexcept;

    static Settings singleton_;

    // Built-in values: in force until a settings file has been loaded.
    bool         HidePickpocketChance = false;
    bool         AlternatePickpocketScaling = true;
    bool         RelativeStealthMeter = true;
    std::int32_t DoorSoundLevel = 100;
    std::int32_t ContainerSoundLevel = 75;
    std::int32_t ActivatorSoundLevel = 50;
    std::int32_t SearchRadiusPerTeammate = 1000;
};

// Reads Data/SKSE/Plugins/Quietpaw.ini (relative to the current directory)
// into `settings`. A key that is absent or unreadable takes the loader's
// default; when the file cannot be loaded the record is left as it is and a
// warning is logged.
void LoadSettings(Settings* settings) noexcept;
