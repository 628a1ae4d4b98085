// Unquoted arguments holding * or ? are expanded to the matching file names
// before main sees them, as the Microsoft runtime does when linked with
// setargv.obj (MSVC builds link that object instead).
//
// That expansion also reaches /?, the Windows way of asking for help: it
// matches the one-character names in the root of the current drive, so with
// a file C:\a the program would see /a and start a run. The runtime splits
// the command line a second time, without the expansion, and the scan gets
// /? back where that split has it, provided the two splits agree on every
// argument before it (an earlier pattern expanded to names shifts the rest).
// Only the runtime's own split will do: CommandLineToArgvW reads a doubled
// quote inside quotes otherwise, and took `/W "a""b /?"` for /W, a"b and /?.
// Once the scan reaches /? it ends, so what the expansion put after it does
// not matter.
#if !defined(_WIN32)
#error "args_win32.cpp belongs to Windows builds only"
#endif

#include "args.h"

#include <cstdlib>
#include <cstring>

#if defined(__MINGW32__)
int _dowildcard = -1;

// The runtime's start-up call that splits the command line (and, when asked,
// expands it); mingw-w64 has it for msvcrt and for the UCRT alike.
struct StartInfo {
    int newmode;
};
extern "C" int __cdecl __getmainargs(int *argc, char ***argv, char ***env, int expand, StartInfo *start);

// The arguments as typed, split by the runtime that made argv; nullptr when
// it cannot say.
static char **typedArguments(int *count)
{
    int main_count = __argc; // the call sets the runtime's copies; main keeps its own
    char **main_argv = __argv;
    char **typed = nullptr, **environment = nullptr;
    StartInfo start = {0};
    if (__getmainargs(count, &typed, &environment, 0, &start) != 0)
        typed = nullptr;
    __argc = main_count;
    __argv = main_argv;
    return typed;
}
#else
// MSVC's runtime offers no second split: argv stays as setargv.obj made it.
static char **typedArguments(int *count)
{
    *count = 0;
    return nullptr;
}
#endif

static char help_asked[] = "/?";

void prepareArguments(int argc, char **argv)
{
    int typed_count = 0;
    char **typed = typedArguments(&typed_count);
    if (typed == nullptr)
        return;
    for (int k = 1; k < typed_count && k < argc; k++) {
        if (typed[k][0] == '/' && typed[k][1] == '?') {
            argv[k] = help_asked;
            break;
        }
        if (strcmp(typed[k], argv[k]) != 0)
            break; // expanded to names: where the rest went is not known
    }
}
