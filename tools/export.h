// tarvold-export's parts: reading the log line by line (export_read.cpp),
// its times (export_time.cpp) and the formats it writes (export_write.cpp),
// joined by the command line (export.cpp). An entry is one log line read:
// it lives until the next line is read, so memory does not grow with the
// input.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "logline.h"

enum EntryKind { ENTRY_RECORD, ENTRY_SPLIT, ENTRY_RAW, ENTRY_LOST, ENTRY_BACK };

enum {
    NUMBER_MAX = LOG_TOKEN_MAX + 4,     // a normalised number ("+.5" is "0.5")
    STATE_MAX = LOG_TOKEN_MAX * 3 + 1,  // a token as UTF-8: a byte that is none is 3
    EVENT_TEXT_MAX = 1 << 16,           // a raw line and the lines that go on after it
};

struct Value {
    int name; // into names
    char number[NUMBER_MAX];
    unsigned char length; // of number
};

struct Entry {
    int kind;
    long long epoch;  // seconds since 1970 (UTC)
    int ms;           // -1: the stamp has none
    char time[32];    // ISO 8601 with the offset, or Z
    size_t time_length;
    int offset;       // the stamp's offset from UTC, in seconds
    int bytes;
    int value_count;
    Value values[LOG_TOKENS];
    char state[STATE_MAX]; // "" when the last token is a number
    size_t state_length;
    std::string text;      // raw, split and lost entries (with --events)
};

// --- Names (export_read.cpp) -----------------------------------------------

extern std::vector<std::string> names; // in the order first seen
extern size_t names_max;               // --names: the distinct names a run takes
extern bool names_frozen;              // a name not seen yet is left out (CSV's second pass)
extern unsigned long values_dropped;   // values whose name came past names_max

// The index of `name`, a new one when there is room; -1 when there is none.
int nameIndex(const std::string &name);

// Names are looked up again from here on (a pass begins).
void forgetShape();

// --- Reading (export_read.cpp) ---------------------------------------------

struct Input;

// Opens `path` ("-": standard input; `spool`, when not null, is read in its
// place). Null, with the reason on stderr, when it cannot be read.
Input *openInput(const char *path, int spool_descriptor, bool quiet);

// --since and --until, in milliseconds since 1970: entries outside are
// passed over (their values are not looked at).
extern bool has_since, has_until;
extern long long since_ms, until_ms;

// Reads the next entry the log holds into `e` (split records, raw lines,
// port lost and back only when `events`) in the time range; false at the end. Notes on the
// way (damaged lines, zero bytes) go to stderr unless `quiet`, and make
// the exit status 1.
bool nextEntry(Input *in, Entry &e, bool events, bool quiet);

// Reads the names of the input's records, and nothing else (the first
// pass of CSV and TSV without a time range).
void collectNames(Input *in);

// The moment of the input's first record line (of its first stamped line
// when it has none), in milliseconds; false when it has neither.
bool firstMoment(Input *in, long long *ms);

void closeInput(Input *in, bool quiet);

extern int status;                          // the exit status: 1 once an input was not read whole
extern unsigned long split_count, raw_count; // left out without --events

// `text` as UTF-8: each byte that is no part of a valid sequence becomes
// U+FFFD, so every format (and pandas, which refuses a whole file for one
// such byte) reads the same text.
std::string utf8Text(const char *text, size_t size);

// The length of the valid UTF-8 sequence at `text`, 0 when there is none.
size_t utf8Length(const unsigned char *text, size_t left);

// --- Time (export_time.cpp) ------------------------------------------------

// The moment of a stamp and its ISO 8601 text into `e`. Stamps without a
// zone are read in the zone of TZ; in the hour a DST fall-back repeats, a
// time that steps back by exactly the shift is the second pass.
void stampTime(const LogStamp &s, Entry &e);
extern bool iso_times; // the ISO 8601 text too (TSV and Prometheus need none)

// Forgets the stamps read so far (a pass begins).
void forgetTimes();

// The moment of a local time (the earlier one in a repeated hour), seconds.
long long localMoment(long long year, int month, int day, int hour, int minute, int second);

// --since and --until: an ISO 8601 date or date and time with or without an
// offset (without one: local time), or a span back from `now` ("-7d",
// "-12h", "-30m", "-90s", "-2w"). Milliseconds since 1970; false, the
// reason in `why`, for anything else.
bool parseTimeArgument(const char *text, long long now, long long *ms, char *why, size_t size);

// `value` as `width` digits into `out`, from the right.
void putDigits(char *out, long long value, int width);

// --- Writing (export_write.cpp) --------------------------------------------

// A format: what it writes first, for each entry, and last, to `out`
// (written out by the caller whenever it holds 64 KiB). `names_first`:
// the names must be known before the first entry (a first pass).
struct Writer {
    const char *option; // "--csv"
    bool names_first;
    bool takes_events;  // --events goes with it
    bool iso_times;     // it writes the stamps' ISO 8601 text
    void (*begin)(std::string &out);
    void (*entry)(std::string &out, const Entry &e);
    void (*end)(std::string &out);
};

extern const Writer writers[];
extern const size_t writer_count;

extern std::vector<std::pair<std::string, std::string>> tags; // --tag, as UTF-8
extern const char *prom_file;                                 // --prom FILE
extern bool events;                                           // --events
