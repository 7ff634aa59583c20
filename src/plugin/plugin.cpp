// The plugin's exports: its version record, the query and the load with the
// start-up order.

#include "event/event.h"
#include "graphhandler/graphhandler.h"
#include "hooks/hooks.h"
#include "logger/logger.h"
#include "plugin/messages.h"
#include "settings/settings.h"

#include "kit/host/init.h"
#include "kit/host/version.h"
#include "kit/log/log.h"

#include <atomic>

extern "C" constinit const kit::PluginVersionRecord SKSEPlugin_Version{
    kit::PluginVersionRecord::kFormatVersion,
    kit::VersionQuad{ 0, 0, 1, 0 }.Pack(),
    "Quietpaw",
    "",
    "",
    1,  // independent of the game's struct layouts
    1,  // independent of the game's addresses (Address Library)
    { 0x01000000, 0x01000000, 0x01000000, 0x01000000, 0x01000000, 0x01000000, 0x01000000, 0x01000000,
        0x01000000, 0x01000000, 0x01000000, 0x01000000, 0x01000000, 0x01000000, 0x01000000, 0x01000000 },
    0,
};

extern "C" bool SKSEPlugin_Query(const void*, kit::host::PluginInfo* info)
{
    info->infoVersion = 1;
    // The name points into the constant record, so it stays valid after the query returns.
    info->name = kit::RecordPluginName(SKSEPlugin_Version).data();
    info->version = kit::RecordPluginVersion(SKSEPlugin_Version).Pack();
    return true;
}

extern "C" bool SKSEPlugin_Load(const kit::host::LoadInterface* loadInterface)
{
    // The start-up patches the game: it runs once per process.
    static std::atomic<bool> started{ false };
    // exchange sets the flag and returns its old value in one step, so of two calls at once just
    // one goes on. The flag is not cleared when a load fails, so a retry is refused too.
    if (started.exchange(true)) {
        kit::LogError("Quietpaw is already loaded; a second load is refused.");
        return false;
    }

    try {
        kit::Init(loadInterface);
        SetupLog();
        // Registration comes before the settings and the installers, so a refusal ends the load
        // before any of them has run. Lines logged by Init, ahead of SetupLog, go to the console.
        if (!kit::RegisterListener(kit::HostMessagingInterface(), "SKSE", &MessageHandler)) {
            return false;
        }
        LoadSettings(Settings::GetSingleton());
        AddEventSinks();
        InstallHooks();
        InstallDetectionHook();
        InstallPickpocketHook();
        InstallPickpocketDisplayHook();
        InstallPickpocketGfxHook();
        return true;
    } catch (const std::exception& error) {
        // The caller is a host behind a C interface, so no exception may leave; both handlers lead
        // to the false below.
        kit::LogError("Quietpaw failed to load: {}", error.what());
    } catch (...) {
        kit::LogError("Quietpaw failed to load.");
    }
    return false;
}
