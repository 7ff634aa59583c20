/*
 * Declares the executable's version and name, and derives the edition from the version's second
 * number: 1.5.97 gives special.
 */
#pragma once

#include "game/address_library.h"

namespace game
{
    extern const FileVersion kFileVersion;
    extern const char        kExecutableName[];

    enum class Edition
    {
        special,
        anniversary,
        vr,
    };

    inline Edition RunningEdition() noexcept
    {
        return kFileVersion[1] == 6 ? Edition::anniversary : kFileVersion[1] == 4 ? Edition::vr : Edition::special;
    }
}
