#pragma once

// Registers the event handler with the game's event sources.
void AddEventSinks();
