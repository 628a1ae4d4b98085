// What the Windows layer asks of the service (service_win32.cpp).
#pragma once

#include <windows.h>

// True where someone could click a message box: not as a service, nor on a
// window station that is not visible (a task run without a logged-on user).
bool desktopVisible();

// Ends the process with `code`; as a service, first what it said on stderr
// into the Event Log and the service STOPPED with the code.
[[noreturn]] void serviceExitProcess(DWORD code);
