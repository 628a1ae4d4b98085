// Receive cycle: one read of the port becomes timestamped lines.
//
// Zero bytes are left out of the text (a line glitch or a break can bring
// them); everything around them is split as if they were not there. A read
// whose first token is the record tag "CPS," is split into five groups of
// seven tokens; every group from the first up to the first one not led by
// the tag, or holding a token longer than 11 characters, becomes a record
// line ("%4d, " + the seven tokens joined by single spaces). Whatever follows
// the last written group, from the first byte of its first token as
// received, becomes one raw line, so no received text is dropped. Any other
// read is one raw line, as received. Every line ends in a line feed, so the
// next timestamp always starts a line.
#pragma once

#include <cstddef>
#include <ctime>

#include "stamp.h" // the timestamp prefix every line starts with

enum {
    READ_SIZE = 239,       // bytes asked of one read
    SLOT_SIZE = 12,        // a token of up to 11 characters and its terminator
    SLOT_COUNT = 35,       // five record groups of seven
    GROUP_SIZE = 7,
    RAW_SHORT = 19,        // a raw text this long or shorter gets its own line end
    CYCLE_OUT_SIZE = 1024, // room for all lines of one read
};

// Splits the `n` bytes received (at most READ_SIZE are looked at) into the
// token slots, formats the cycle's lines behind the timestamp prefix
// `stamp` with the read count `n`, and writes them into `out`, terminated.
// Returns the length written.
size_t formatCycleStamped(const char *received, int n, const char *stamp, char *out, size_t size);
// The same with the default prefix of `when`.
size_t formatCycle(const char *received, int n, const struct tm *when, char *out, size_t size);

// One line of the run's own ("port lost: ...", "port back"): the timestamp
// prefix, `text` and a line feed, into `out`, terminated.
size_t formatNoteLineStamped(const char *text, const char *stamp, char *out, size_t size);
size_t formatNoteLine(const char *text, const struct tm *when, char *out, size_t size);
