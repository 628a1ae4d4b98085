// The Windows side of the stop requests (signals.h): one event that Ctrl+C,
// Ctrl+Break and the service's STOP and SHUTDOWN set, so that the port's
// read under way, which waits for it too, ends at once.
#pragma once

#include <windows.h>

// Manual-reset: once set it stays set for the rest of the run.
HANDLE stopEvent();

// Asks the run to end, as Ctrl+C does: the flag of stopRequested and the event.
void requestStop();
