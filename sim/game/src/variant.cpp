// What differs between the game's executables: the version each is built as.

#include "variant.h"

namespace game
{
    const FileVersion kFileVersion{ QP_GAME_MAJOR, QP_GAME_MINOR, QP_GAME_PATCH, QP_GAME_BUILD };
    const char        kExecutableName[] = QP_GAME_EXECUTABLE;
}
