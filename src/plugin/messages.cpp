/*
 * Logs one line for message type 3 and ignores other types.
 */
#include "plugin/messages.h"

#include "kit/log/log.h"

namespace
{
    constexpr std::uint32_t kNewGame = 3;
}

void MessageHandler(kit::host::HostMessage* message)
{
    if (message->type == kNewGame) {
        kit::LogInfo("kNewGame");
    }
}
