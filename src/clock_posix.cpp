// The clocks on POSIX: clock_gettime, which the C library answers without
// a system call.
#if defined(_WIN32)
#error "clock_posix.cpp is POSIX only; Windows builds use clock_win32.cpp"
#endif

#include "clock.h"

#include <ctime>

long long monotonicUs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

long long wallClockMs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void checkTimeZone()
{
    // The C library reads TZ, zone names included.
}
