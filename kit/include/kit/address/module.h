#pragma once
// The running game: its executable image, file version and runtime.

#include "kit/host/version.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kit
{
    enum class Runtime
    {
        SE,  // Special Edition
        AE,  // Anniversary Edition
        VR,
    };

    // Minor version 4 is VR, 6 the Anniversary Edition, anything else the
    // Special Edition.
    constexpr Runtime RuntimeOf(const VersionQuad& version) noexcept
    {
        switch (version.minor) {
        case 4:
            return Runtime::VR;
        case 6:
            return Runtime::AE;
        default:
            return Runtime::SE;
        }
    }

    inline constexpr std::string_view kSpecialEditionExecutable{ "SkyrimSE.exe" };
    inline constexpr std::string_view kVrExecutable{ "SkyrimVR.exe" };

    class GameModule
    {
    public:
        // Filled by Init.
        static const GameModule& Get() noexcept;

        // Finds the game's executable and reads its file version; ends the
        // process through the fatal report when either fails.
        static void Identify();

        std::uintptr_t        base = 0;
        std::filesystem::path path;
        VersionQuad           version;
        Runtime               runtime = Runtime::SE;
    };
}
