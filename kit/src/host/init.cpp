/*
 * Takes the host's load interface at start-up and fills the single store through which the kit
 * reaches the host. Init queries the messaging and trampoline interfaces, then identifies the game
 * module and loads the address database that matches it. RegisterListener and ReserveTrampoline
 * read the store, so Init has to come first.
 */
#include "kit/host/init.h"

#include "kit/address/database.h"
#include "kit/address/module.h"
#include "kit/log/fatal.h"

namespace kit
{
    namespace
    {
        constinit HostInterfaceStore store{};

        // A host interface newer than the kit knows is still used.
        void CheckDefinition(std::uint32_t reported, std::uint32_t known)
        {
            if (reported > known) {
                LogWarn("interface definition is out of date");
            }
        }

        template <class Interface>
        const Interface* Query(const host::LoadInterface& load, std::uint32_t id)
        {
            if (!load.QueryInterface) {
                return nullptr;
            }
            // The cast is unchecked, so the id passed in must belong to Interface. A null answer
            // is handed on, and users of the stored pointer have to test it.
            const auto* found = static_cast<const Interface*>(load.QueryInterface(id));
            if (found) {
                CheckDefinition(found->interfaceVersion, Interface::kKnownVersion);
            }
            return found;
        }
    }

    HostInterfaceStore& HostInterfaceStore::Get() noexcept { return store; }

    void Init(const host::LoadInterface* loadInterface)
    {
        if (!loadInterface) {
            FatalReport("interface is null");
        }
        CheckDefinition(loadInterface->interfaceVersion, host::LoadInterface::kKnownVersion);
        store.loadInterface = loadInterface;
        // The handle stays 0 when the host offers no function to ask for it.
        store.pluginHandle = loadInterface->GetPluginHandle ? loadInterface->GetPluginHandle() : 0;
        store.messaging = Query<host::MessagingInterface>(*loadInterface, host::kMessagingInterfaceId);
        store.trampoline = Query<host::TrampolineInterface>(*loadInterface, host::kTrampolineInterfaceId);

        // This must precede the load, because the database's path, runtime and version all come
        // from the identified module.
        GameModule::Identify();
        const auto& game = GameModule::Get();
        AddressDatabase::Get().Load(AddressDatabase::PathFor(game.runtime, game.version), game.runtime, game.version);
    }

    const host::MessagingInterface* HostMessagingInterface() noexcept { return store.messaging; }

    bool RegisterListener(const host::MessagingInterface* messaging, std::string_view sender,
        host::MessageListener listener)
    {
        // A string_view need not end in a terminator, which c_str() guarantees.
        const std::string name{ sender };
        // A missing interface or function counts as a failed registration, which is logged and
        // returned as false.
        const bool registered = messaging && messaging->RegisterListener &&
                                messaging->RegisterListener(store.pluginHandle, name.c_str(), listener);
        if (!registered) {
            LogError("Failed to register messaging listener for {}", sender);
        }
        return registered;
    }
}
