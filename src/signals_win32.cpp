// Stop requests on Windows: Ctrl+C and Ctrl+Break (and a service's STOP,
// service_win32.cpp) set the flag and the stop event; the port's read waits
// for the event too, so the read under way ends at once. Closing the window
// or logging off is left to Windows.
#if !defined(_WIN32)
#error "signals_win32.cpp is the Windows part; POSIX builds use signals_posix.cpp"
#endif

#include "signals.h"
#include "signals_win32.h"

static volatile LONG stop_signalled;
static HANDLE stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);

HANDLE stopEvent()
{
    return stop_event;
}

void requestStop()
{
    InterlockedExchange(&stop_signalled, 1);
    SetEvent(stop_event);
}

static BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        requestStop();
        return TRUE;
    }
    return FALSE; // closing the window, logging off: as Windows does
}

void signalsStart()
{
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

int stopRequested()
{
    return stop_signalled != 0;
}
