// Stop requests on Windows: Ctrl+C and Ctrl+Break set the flag; closing the
// window or logging off is left to Windows.
#if !defined(_WIN32)
#error "signals_win32.cpp is the Windows part; POSIX builds use signals_posix.cpp"
#endif

#include "signals.h"

#include <windows.h>

static volatile LONG stop_signalled;

static BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        InterlockedExchange(&stop_signalled, 1);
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
