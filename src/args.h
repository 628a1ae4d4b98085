// The arguments as main receives them, before the option scan.
//
// args_posix.cpp leaves them as the shell made them; args_win32.cpp switches
// on the runtime's wildcard expansion and keeps /? from being expanded.
#pragma once

// Mends, in place, what the process start-up did to the arguments that the
// scan must see as typed.
void prepareArguments(int argc, char **argv);
