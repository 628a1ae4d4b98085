// On POSIX the shell has expanded the wildcards already, and a quoted /?
// arrives as typed: nothing to mend.
#if defined(_WIN32)
#error "args_posix.cpp belongs to POSIX builds; Windows builds use args_win32.cpp"
#endif

#include "args.h"

void prepareArguments(int, char **) {}
