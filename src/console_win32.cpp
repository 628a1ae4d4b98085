// The Windows console: keys and stop requests.
//
// Keys come from the runtime's _kbhit and _getch. Ctrl+C and Ctrl+Break set
// the stop flag, so they end the run like F. QuickEdit is switched off for
// the run: a click into the console would otherwise start a selection that
// blocks every console write, and with it the reads, until the driver's
// input buffer overflows.
#if !defined(_WIN32)
#error "console_win32.cpp is the Windows console; POSIX builds use console_posix.cpp"
#endif

#include "console.h"

#include <conio.h>
#include <cstdlib>

#include <windows.h>

static volatile LONG stop_signalled;
static DWORD saved_mode;
static bool mode_changed;

static BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        InterlockedExchange(&stop_signalled, 1);
        return TRUE;
    }
    return FALSE; // closing the window, logging off: as Windows does
}

void consoleRestore()
{
    if (mode_changed)
        SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_mode);
    mode_changed = false;
}

void consoleStart()
{
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleMode(input, &saved_mode)) {
        DWORD mode = (saved_mode | ENABLE_EXTENDED_FLAGS) & ~(DWORD)ENABLE_QUICK_EDIT_MODE;
        if (SetConsoleMode(input, mode)) {
            mode_changed = true;
            atexit(consoleRestore);
        }
    }
}

int consoleKeyWaiting()
{
    return _kbhit();
}

int consoleKeyRead()
{
    return _getch();
}

int stopRequested()
{
    return stop_signalled != 0;
}

void consoleWait(int ms)
{
    // Short steps: _kbhit has no wait of its own, and Ctrl+C only sets the flag.
    enum { STEP_MS = 20 };
    for (int waited = 0; waited < ms && stop_signalled == 0 && !_kbhit(); waited += STEP_MS)
        Sleep(STEP_MS);
}
