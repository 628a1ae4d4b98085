// What the log file needs from the platform beyond the C streams: whether
// its name still leads to the open file and a push of its contents to the
// disk. One file per platform.
#pragma once

#include <cstdio>

// Takes note of which file `file` is, for logFileReplaced.
void logFileOpened(FILE *file);

// Non-zero when `name` no longer leads to the file last given to
// logFileOpened: the file was removed or renamed away, another took its
// name, or its folder is gone.
int logFileReplaced(const char *name);

// Writes what the stream holds and pushes the file's contents to the disk,
// so a power cut cannot take them. Returns 0, or the system error code.
int syncLogFile(FILE *file);
