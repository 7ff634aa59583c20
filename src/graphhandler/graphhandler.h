#pragma once

// Installs the player graph hook.
void InstallHooks();
