// The failure report both serial layers share (rs232.cpp): its state (the
// device the last open tried, whether failures are handed back, the last
// one handed back, what runs before the end) and its text on stderr. The
// platform files (rs232_posix.cpp, rs232_win32.cpp) know their error codes,
// give each its hint and end the process their own way.
#pragma once

#include <cstddef>

// Keeps `portname` as the device the report names; its first `hidden`
// characters are not shown (Windows' device namespace, "\\.\").
void reportPortTried(const char *portname, size_t hidden);

// The device the last open tried, as it was opened ("" before any).
const char *portTried();

// True once serialReturnFailures was called.
bool failuresReturned();

// Keeps "<operation> failed with error <code>: <text>" as serialFailure's
// text; returns -1, the failed call's result.
int keepFailure(const char *operation, int code, const char *text);

// The report on stderr: "Error", then the operation, the code and the
// system's text (without the line break it may end in), then the device
// and, if the platform has one for the code, a hint.
void reportFailure(const char *operation, int code, const char *text);

// Runs what serialBeforeFatalExit was given, if anything.
void runBeforeFatalExit();

// The hint both platforms give for a port that is not there.
extern const char HINT_LIST_PORTS[];

// Platform part of reportFailure: what to do about `code` on `device` (as
// opened), into `out` without "Hint: " and the line feed; "" for nothing.
void serialHint(int code, const char *device, char *out, size_t size);
