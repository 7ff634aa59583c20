#include "graphhandler/graphhandler.h"

void InstallHooks() {}
