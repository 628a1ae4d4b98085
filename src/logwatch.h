// The log file's watch: the system telling, with no call of its own per
// record, that the open log file was removed or renamed, so its name need
// not be looked at once a second. One file per platform:
// logwatch_linux.cpp (inotify, seen in every wait of readiness.h: the
// port's and the console's) and logwatch_none.cpp (elsewhere: no watch, the
// name is looked at as before).
#pragma once

#include <cstdio>

// Starts the watch where the platform has one. False where there is none
// or none could be had (no inotify instance left): nothing is watched then.
bool logWatchStart();

// Puts the watch on the open `file`, opened by `name`, in place of the
// file watched before. Nothing without logWatchStart.
void logWatchFile(FILE *file, const char *name);

// Whether the open file is watched now: its removal or renaming is then
// told by logWatchFired, and only what the watch cannot see (a folder of
// the name renamed, a volume mounted over it) needs a look at the name.
bool logWatched();

// True once after the watched file may have left its name (removed,
// renamed away, its links or attributes changed, events lost, or the
// watch itself lost): time to look at the name. Costs no system call.
bool logWatchFired();
