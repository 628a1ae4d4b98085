// Reading tarvold's own log lines back: the timestamp prefix in any of its
// three forms, and what follows it. tarvold-export (and through it
// tarvold-plot) and the fuzz target use it; the logger itself only writes.
//
// A log line is "<stamp>, " and then one of
//   "%4d, " and a record line's text  seven tokens of at most 11 characters
//                                     led by "CPS,", joined by single spaces,
//                                     empty slots only at the end
//   "%4d, " and anything else         a raw line (its text may go on in the
//                                     lines that follow without a stamp)
//   "port lost: ..." or "port back"   the run's own notes (/R)
// A line's end (LF, or CR LF in a Windows log) is not part of it.
#pragma once

#include "calendar.h" // the day counts a stamp is read back with

// The value of `count` decimal digits at `text`, or -1 when one is not a
// digit (the stamp's fields; tarvold-export's --since and --until too).
int digitsValue(const char *text, int count);

#include <cstddef>

enum StampForm {
    STAMP_LOCAL, // 22.12.2026 06:16:34, no zone (the default)
    STAMP_ISO,   // 2026-12-22T06:16:34.123+01:00 (/T iso)
    STAMP_UTC,   // 2026-12-22T05:16:34.123Z (/T utc)
};

enum LineKind {
    LINE_NO_STAMP,  // no timestamp at its start: a raw line goes on, or not a tarvold log
    LINE_RECORD,    // a record line, all seven slots filled
    LINE_SPLIT,     // a record line with empty slots: the rest came with the next read
    LINE_RAW,       // a raw line's first line
    LINE_SILENT,    // a read that brought nothing ("   0, ")
    LINE_PORT_LOST, // "port lost: ..."
    LINE_PORT_BACK, // "port back"
    LINE_DAMAGED,   // a stamp, and then none of the above: cut in the middle
};

enum { LOG_TOKENS = 7, LOG_TOKEN_MAX = 11 };

struct LogStamp {
    int form;            // StampForm
    int year, month, day, hour, minute, second;
    int ms;              // -1 in the default form, which has none
    int offset_minutes;  // east of UTC; 0 for STAMP_UTC, unknown (0) for STAMP_LOCAL
    const char *text;    // the stamp as written, without its ", "
    size_t text_length;
};

struct LogLine {
    int kind;                              // LineKind
    LogStamp stamp;                        // when kind is not LINE_NO_STAMP
    int bytes;                             // the read's byte count (records, raw, silent)
    const char *body;                      // after the count, or the note after "port lost: "
    size_t body_length;
    const char *token[LOG_TOKENS];         // a record line's tokens (not terminated)
    size_t token_length[LOG_TOKENS];
};

// Reads one line of `length` bytes (without its line end). Never reads
// past `length`; the pointers in `out` point into `line`.
void parseLogLine(const char *line, size_t length, LogLine *out);

// Whether the `length` bytes are a decimal number as a device writes one:
// sign, digits with a point, an exponent ("5", "-0.09", ".5", "1e-3").
bool isLogNumber(const char *text, size_t length);

// Writes the number `text` (isLogNumber) as JSON and Prometheus read it
// ("+.5" becomes "0.5", "007" "7", "5." "5"), terminated; returns its
// length, 0 when `size` is too small.
size_t normalNumber(const char *text, size_t length, char *out, size_t size);

