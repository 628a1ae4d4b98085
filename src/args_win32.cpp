// Unquoted arguments holding * or ? are expanded to the matching file names
// before main sees them, as the Microsoft runtime does when linked with
// setargv.obj (MSVC builds link that object instead).
//
// That expansion also reaches /?, the Windows way of asking for help: it
// matches the one-character names in the root of the current drive, so with
// a file C:\a the program would see /a and start a run. The command line as
// typed tells where /? stood; the scan gets /? back there. Once the scan
// reaches /? it ends, so what the expansion put after it does not matter.
#if !defined(_WIN32)
#error "args_win32.cpp belongs to Windows builds only"
#endif

#include "args.h"

#include <cwchar>

#include <windows.h>

#include <shellapi.h>

#if defined(__MINGW32__)
int _dowildcard = -1;
#endif

static char help_asked[] = "/?";

void prepareArguments(int argc, char **argv)
{
    int typed = 0;
    LPWSTR *raw = CommandLineToArgvW(GetCommandLineW(), &typed);
    if (raw == nullptr)
        return;
    for (int k = 1; k < typed && k < argc; k++) {
        if (raw[k][0] == L'/' && raw[k][1] == L'?') {
            argv[k] = help_asked;
            break;
        }
        if (wcspbrk(raw[k], L"*?") != nullptr)
            break; // expanded to an unknown number of names: where /? went is not known
    }
    LocalFree(raw);
}
