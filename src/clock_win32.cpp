// The clocks on Windows: the performance counter, finer than
// GetTickCount64's 10 to 16 ms steps and, unlike GetTickCount, never
// wrapping (49.7 days); the system time for the wall clock.
#if !defined(_WIN32)
#error "clock_win32.cpp is the Windows clock; POSIX builds use clock_posix.cpp"
#endif

#include "clock.h"
#include "zone_text.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <windows.h>

long long monotonicUs()
{
    static LARGE_INTEGER frequency; // counts a second, fixed at boot
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    // Whole seconds and the rest apart, so the product cannot overflow.
    long long per_second = frequency.QuadPart;
    return count.QuadPart / per_second * 1000000 + count.QuadPart % per_second * 1000000 / per_second;
}

long long wallClockMs()
{
    FILETIME now; // 100 ns steps since 1601
    GetSystemTimeAsFileTime(&now);
    long long since_1601 = (long long)(((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime);
    return (since_1601 - 116444736000000000LL) / 10000;
}

void checkTimeZone()
{
    const char *zone = getenv("TZ");
    char why[320];
    if (zone == nullptr || zone[0] == '\0' || windowsZoneText(zone, why, sizeof why))
        return;
    fprintf(stderr, "tarvold: TZ=%s is not used: %s; the system's time zone is used\n", zone, why);
    _putenv("TZ=");
    _tzset();
}
