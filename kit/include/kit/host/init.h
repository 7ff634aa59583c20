#pragma once
// Start-up of the kit and what it keeps of the host.

#include "kit/host/interfaces.h"

#include <string_view>

namespace kit
{
    // What Init took from the load interface.
    class HostInterfaceStore
    {
    public:
        static HostInterfaceStore& Get() noexcept;

        host::PluginHandle               pluginHandle = 0;
        const host::LoadInterface*       loadInterface = nullptr;
        const host::MessagingInterface*  messaging = nullptr;
        const host::TrampolineInterface* trampoline = nullptr;
    };

    // Identifies the running game and its runtime, loads the Address Library
    // database of that game version and keeps the host's interfaces. Every
    // failure ends the process through the fatal report.
    void Init(const host::LoadInterface* loadInterface);

    // The messaging interface that Init kept; null when the host gave none.
    const host::MessagingInterface* HostMessagingInterface() noexcept;

    // Asks the host to deliver the sender's messages to the listener. A null
    // interface counts as a refusal; a refusal writes an error line.
    bool RegisterListener(const host::MessagingInterface* messaging, std::string_view sender,
        host::MessageListener listener);
}
