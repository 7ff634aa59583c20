/*
 * Turns two kinds of game event into stealth effects: a searching combat group gets a search
 * radius scaled by its size, and a character's use of a door, container or activator raises a
 * detection event at that object. AddEventSinks registers the one handler for both event types.
 * Each ProcessEvent overload then filters its event, reads Settings at that moment and returns
 * Continue on every path, whatever it did.
 */
#include "event/event.h"

#include "settings/settings.h"

#include "kit/log/log.h"

namespace Quietpaw
{
    EventHandler* EventHandler::GetSingleton()
    {
        // Constant-initialised; its destructor is registered at the first call.
        static constinit EventHandler instance;
        return &instance;
    }

    RE::EventControl EventHandler::ProcessEvent(const RE::TESCombatEvent* event, RE::EventSource<RE::TESCombatEvent>*)
    {
        constexpr std::uint32_t kSearching = 2;
        // The null tests must come first, since the type code is read through both pointers;
        // ToActor below is reached only for character forms.
        if (!event || !event->actor || event->actor->form.TypeCode() != RE::FormType::ActorCharacter ||
            event->state != kSearching) {
            return RE::EventControl::Continue;
        }
        RE::Actor*             actor = event->actor->form.ToActor();
        RE::ActorCombatGroup* group = RE::CurrentCombatGroup(actor);
        if (!group) {
            return RE::EventControl::Continue;
        }

        // The lock spans both the read of the member count and the write of the radius; a return
        // added before the unlock would leave the group locked.
        group->lock.LockExclusive();
        const std::uint32_t count = group->members.size;
        const float         perTeammate = Settings::GetSingleton()->GetSearchRadiusPerTeammate();
        // Replaces the old radius instead of adding to it, so repeated events don't accumulate: 3
        // members at 200 per teammate give 600 each time.
        group->searchRadius = static_cast<float>(count) * perTeammate;
        kit::LogInfo("Group search radius {} modified to {} with modifier {}", count, group->searchRadius, perTeammate);
        group->lock.UnlockExclusive();
        return RE::EventControl::Continue;
    }

    RE::EventControl EventHandler::ProcessEvent(const RE::TESOpenCloseEvent* event,
        RE::EventSource<RE::TESOpenCloseEvent>*)
    {
        if (!event || !event->actor || event->actor->form.TypeCode() != RE::FormType::ActorCharacter) {
            return RE::EventControl::Continue;
        }
        RE::Actor* actor = event->actor->form.ToActor();
        if (!event->opened) {
            return RE::EventControl::Continue;
        }
        const RE::TESForm* base = event->opened->BaseForm();
        if (!base) {
            return RE::EventControl::Continue;
        }

        // The name is asked of the game only once the kind is known.
        const auto name = [actor] {
            const RE::TESNPC* npc = actor->BaseNpc();
            return npc ? npc->form.DisplayName() : "";
        };
        const Settings* settings = Settings::GetSingleton();
        std::int32_t    soundLevel = 0;
        switch (base->TypeCode()) {
        case RE::FormType::Activator:
            soundLevel = settings->GetActivatorSoundLevel();
            kit::LogInfo("Actor {} used activator with sound level {}", name(), soundLevel);
            break;
        case RE::FormType::Container:
            soundLevel = settings->GetContainerSoundLevel();
            kit::LogInfo("Actor {} used container with sound level {}", name(), soundLevel);
            break;
        case RE::FormType::Door:
            soundLevel = settings->GetDoorSoundLevel();
            kit::LogInfo("Actor {} used door with sound level {}", name(), soundLevel);
            break;
        default:
            // Other kinds stop here, so past the switch soundLevel has come from a setting.
            return RE::EventControl::Continue;
        }

        RE::ActorAIProcess* process = actor->RuntimeBlock()->process;
        if (!process) {
            return RE::EventControl::Continue;
        }
        RE::NiPoint3 position{};
        // The noise is placed at the used object, not at the actor.
        event->opened->WorldPosition(position);
        RE::RaiseDetectionEvent(process, actor, position, soundLevel, &actor->reference);
        return RE::EventControl::Continue;
    }
}

void AddEventSinks()
{
    auto* handler = Quietpaw::EventHandler::GetSingleton();
    RE::ScriptEventHub* hub = RE::ScriptEventHub::Instance();
    RE::ScriptEventHub::AddSink<RE::TESCombatEvent>(hub, handler);
    // Kept before hub is fetched again, so the success line needs both lookups to have found a
    // hub.
    const bool combat = hub != nullptr;
    hub = RE::ScriptEventHub::Instance();
    RE::ScriptEventHub::AddSink<RE::TESOpenCloseEvent>(hub, handler);
    if (combat && hub) {
        kit::LogInfo("Event sinks added.");
    } else {
        kit::LogInfo("Event sinks not added: the game has no script event hub.");
    }
}
