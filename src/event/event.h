#pragma once

#include "kit/re/events.h"

namespace Quietpaw
{
    // The plugin's one event sink: combat events (the search radius of a
    // searching group) and open/close events (the noise of doors, containers
    // and activators).
    class EventHandler final : public RE::BSTEventSink<RE::TESCombatEvent>,
                               public RE::BSTEventSink<RE::TESOpenCloseEvent>
    {
    public:
        static EventHandler* GetSingleton();

        RE::EventControl ProcessEvent(const RE::TESCombatEvent* event,
            RE::EventSource<RE::TESCombatEvent>* source) override;
        RE::EventControl ProcessEvent(const RE::TESOpenCloseEvent* event,
            RE::EventSource<RE::TESOpenCloseEvent>* source) override;
    };
}

// Registers the event handler with the game's combat and open/close event sources.
void AddEventSinks();
