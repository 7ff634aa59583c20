#pragma once

#include "kit/host/interfaces.h"

// The listener for the script extender's messages.
void MessageHandler(kit::host::HostMessage* message);
