#pragma once

// The call-site hooks' installers, called once each at load in this order.
void InstallDetectionHook();
void InstallPickpocketHook();
void InstallPickpocketDisplayHook();
void InstallPickpocketGfxHook();
