// No log file watch (the BSDs, macOS, Windows): the log looks at the
// file's name once a second, and on Windows an open log file cannot be
// removed or renamed at all.
#include "logwatch.h"

bool logWatchStart()
{
    return false;
}

void logWatchFile(FILE *, const char *)
{
}

bool logWatched()
{
    return false;
}

bool logWatchFired()
{
    return false;
}
