// The timestamp prefix of a moment, in the forms of /T.
#include "stamp.h"
#include "calendar.h"

#include <cstdarg>
#include <cstdio>

// Appends formatted text to `out` at `*used`, never past `size`.
static void append(char *out, size_t size, size_t *used, const char *format, ...)
{
    if (*used >= size)
        return;
    va_list args;
    va_start(args, format);
    int written = vsnprintf(out + *used, size - *used, format, args);
    va_end(args);
    if (written > 0)
        *used += (size_t)written < size - *used ? (size_t)written : size - *used - 1;
}

size_t formatStamp(int form, time_t t, int ms, const struct tm *local, char *out, size_t size)
{
    size_t used = 0;
    if (size == 0)
        return 0;
    out[0] = '\0';
    if (ms < 0 || ms > 999)
        ms = 0;
    if (form == TIMESTAMP_UTC) {
        // From the clock's seconds, not from gmtime: no second buffer to share.
        long long seconds = (long long)t;
        long long days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
        long long in_day = seconds - days * 86400;
        int year, month, day;
        civilFromDays(days, &year, &month, &day);
        append(out, size, &used, "%04d-%02d-%02dT%02lld:%02lld:%02lld.%03dZ, ", year, month, day,
               in_day / 3600, in_day / 60 % 60, in_day % 60, ms);
        return used;
    }
    if (form == TIMESTAMP_ISO) {
        // The offset in force: the local time read as UTC, less the moment.
        long long wall = daysFromCivil(local->tm_year + 1900LL, local->tm_mon + 1, local->tm_mday) * 86400 +
                         local->tm_hour * 3600LL + local->tm_min * 60LL + local->tm_sec;
        long long minutes = (wall - (long long)t) / 60;
        char sign = minutes < 0 ? '-' : '+';
        if (minutes < 0)
            minutes = -minutes;
        append(out, size, &used, "%04ld-%02ld-%02dT%02d:%02d:%02d.%03d%c%02lld:%02lld, ",
               (long)local->tm_year + 1900, (long)local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min,
               local->tm_sec, ms, sign, minutes / 60 % 100, minutes % 60);
        return used;
    }
    append(out, size, &used, "%02d.%02ld.%04ld %02d:%02d:%02d, ", local->tm_mday, (long)local->tm_mon + 1,
           (long)local->tm_year + 1900, local->tm_hour, local->tm_min, local->tm_sec);
    return used;
}
