// The one clock of every wait and interval, on every platform: monotonic,
// so the wall clock's changes (a new time set by hand or by NTP) do not
// move a deadline; and the wall clock's one reading for the time snapshot.
// One file per platform (_posix, _win32).
#pragma once

#include <climits>

// Microseconds since some fixed moment; only differences mean anything.
long long monotonicUs();

// Whole milliseconds of the same clock.
inline long long monotonicMs()
{
    return monotonicUs() / 1000;
}

// Milliseconds of the wall clock since 1970 (UTC), for the time snapshot
// alone: it moves when the time is set, so no wait is measured on it.
long long wallClockMs();

// Windows: a TZ that the C runtime cannot apply (a zone name such as
// Europe/Berlin, which it would read as UTC) is dropped with a warning on
// stderr, and the system's zone is used. POSIX: nothing to do.
void checkTimeZone();

// The wait in whole milliseconds from `now_us` to `until_us`, rounded up: a
// wait of that long never ends before the deadline (rounded down, the 50 ms
// quiet interval of a read could end after 49). 0 once it is past; at most
// what an int holds.
inline int msUntil(long long now_us, long long until_us)
{
    if (until_us <= now_us)
        return 0;
    long long ms = (until_us - now_us + 999) / 1000;
    return ms < INT_MAX ? (int)ms : INT_MAX;
}
