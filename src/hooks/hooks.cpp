#include "hooks/hooks.h"

void InstallDetectionHook() {}

void InstallPickpocketHook() {}

void InstallPickpocketDisplayHook() {}

void InstallPickpocketGfxHook() {}
