#include "event/event.h"

void AddEventSinks() {}
