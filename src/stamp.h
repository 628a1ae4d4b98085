// The timestamp prefix of every line, in the forms of /T.
#pragma once

#include <cstddef>
#include <ctime>

enum {
    STAMP_SIZE = 40, // the longest timestamp prefix and its terminator
};

// The forms of the timestamp prefix (/T).
enum {
    TIMESTAMP_LOCAL, // "DD.MM.YYYY hh:mm:ss, ", the default
    TIMESTAMP_ISO,   // /T iso: local time, milliseconds and the offset in force
    TIMESTAMP_UTC,   // /T utc: UTC, milliseconds, "Z"
};

// The timestamp prefix of a moment, in the form of /T: TIMESTAMP_LOCAL
// "22.12.2026 06:16:34, " from `local`; TIMESTAMP_ISO
// "2026-12-22T06:16:34.123+01:00, " from `local` and the offset it has from
// `t`; TIMESTAMP_UTC "2026-12-22T05:16:34.123Z, " from `t`. `ms` is the
// moment's milliseconds. Terminated; returns the length.
size_t formatStamp(int form, time_t t, int ms, const struct tm *local, char *out, size_t size);
