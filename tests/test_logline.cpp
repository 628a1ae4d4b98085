// The log line parser (logline.h) as a table: each line tarvold writes, and
// the lines that only look like them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "logline.h"

namespace {

// One row of the parser table: an input line and what parseLogLine must make of it. In
// LINE_NO_STAMP rows only the kind is compared, so their other values are placeholders.
struct LineCase {
    const char *line;
    int kind;
    int form;
    // Written the way stampText prints it, without padding the milliseconds: .007 becomes ".7",
    // and a stamp that carries none reads ".-1". The offset is in signed minutes, so -05:30
    // becomes "-330".
    const char *stamp;  // the stamp as read: "Y-M-D h:m:s.ms offset"
    // The count printed in the line; 0 for port notes and for lines cut before the count is
    // complete.
    int bytes;
    // Tokens keep their trailing comma, and empty slots still get their separator, so four tokens
    // in seven slots end in "|||".
    const char *tokens; // a record's tokens joined by "|", or the body
    const char *what;
};

// The count is taken as printed and not held against the body's length: the row with 239 has the
// one-character body "x". A line that starts like a record but breaks its layout is expected as
// LINE_RAW with its whole body, not as damaged.
const LineCase line_cases[] = {
    {"22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C", LINE_RECORD, STAMP_LOCAL, "2026-12-22 06:16:34.-1 +0", 23,
     "CPS,|5,|A,|6,|B,|7,|C", "a record line, default stamp"},
    {"2026-12-22T06:16:34.123+01:00,   39, CPS, 1, CPM, 15, uSv/hr, 0.09, SLOW", LINE_RECORD, STAMP_ISO,
     "2026-12-22 06:16:34.123 +60", 39, "CPS,|1,|CPM,|15,|uSv/hr,|0.09,|SLOW", "a counter's record, /T iso"},
    {"2026-12-22T05:16:34.007Z,   23, CPS, 5, A, 6, B, 7, C", LINE_RECORD, STAMP_UTC, "2026-12-22 05:16:34.7 +0", 23,
     "CPS,|5,|A,|6,|B,|7,|C", "/T utc"},
    {"2026-03-29T01:00:00.000-05:30,   23, CPS, 5, A, 6, B, 7, C", LINE_RECORD, STAMP_ISO,
     "2026-03-29 01:00:00.0 -330", 23, "CPS,|5,|A,|6,|B,|7,|C", "a negative offset with minutes"},
    {"22.12.2026 06:16:34,   13, CPS, 5, A, 59   ", LINE_SPLIT, STAMP_LOCAL, "2026-12-22 06:16:34.-1 +0", 13,
     "CPS,|5,|A,|59|||", "a record split over two reads: empty slots at the end"},
    {"22.12.2026 06:16:34,   10, 6, B, 20, C", LINE_RAW, STAMP_LOCAL, "2026-12-22 06:16:34.-1 +0", 10, "6, B, 20, C",
     "the split record's rest is a raw line"},
    {"22.12.2026 06:16:34,   58, CPS, 123456789012, A, 2, B, 3, C", LINE_RAW, STAMP_LOCAL,
     "2026-12-22 06:16:34.-1 +0", 58, "CPS, 123456789012, A, 2, B, 3, C", "a token longer than a slot: raw"},
    {"22.12.2026 06:16:34,   36, CPS, 9, A, 2, B  \r", LINE_RAW, STAMP_LOCAL, "2026-12-22 06:16:34.-1 +0", 36,
     "CPS, 9, A, 2, B  \r", "a CR inside the line: raw"},
    {"22.12.2026 06:16:34,   30, CPS, 5, A, 6, B, 7, C, D", LINE_RAW, STAMP_LOCAL, "2026-12-22 06:16:34.-1 +0", 30,
     "CPS, 5, A, 6, B, 7, C, D", "an eighth token: raw"},
    {"22.12.2026 06:16:34,   23, CPS, 5,  A, 6, B, 7", LINE_RAW, STAMP_LOCAL, "2026-12-22 06:16:34.-1 +0", 23,
     "CPS, 5,  A, 6, B, 7", "an empty slot before a full one: raw"},
    {"22.12.2026 06:16:34,   23, XPS, 5, A, 6, B, 7, C", LINE_RAW, STAMP_LOCAL, "2026-12-22 06:16:34.-1 +0", 23,
     "XPS, 5, A, 6, B, 7, C", "another tag: raw"},
    {"22.12.2026 06:16:34,    0, ", LINE_SILENT, STAMP_LOCAL, "2026-12-22 06:16:34.-1 +0", 0, "",
     "a read that brought nothing"},
    {"22.12.2026 06:16:34,    5, ABC\r", LINE_RAW, STAMP_LOCAL, "2026-12-22 06:16:34.-1 +0", 5, "ABC\r",
     "a short raw text with its CR"},
    {"22.12.2026 06:16:34,  239, x", LINE_RAW, STAMP_LOCAL, "2026-12-22 06:16:34.-1 +0", 239, "x", "a full read"},
    {"22.12.2026 06:16:34, port lost: read failed: I/O error", LINE_PORT_LOST, STAMP_LOCAL,
     "2026-12-22 06:16:34.-1 +0", 0, "read failed: I/O error", "port lost and why"},
    {"2026-12-22T06:16:34.123+01:00, port back", LINE_PORT_BACK, STAMP_ISO, "2026-12-22 06:16:34.123 +60", 0, "",
     "port back"},
    {"22.12.2026 06:16:34,   2", LINE_DAMAGED, STAMP_LOCAL, "2026-12-22 06:16:34.-1 +0", 0, "",
     "cut in the middle of the count"},
    {"22.12.2026 06:16:34, port", LINE_DAMAGED, STAMP_LOCAL, "2026-12-22 06:16:34.-1 +0", 0, "",
     "cut in the middle of a note"},
    {"22.12.2026 06:16:3", LINE_NO_STAMP, 0, "", 0, "", "a stamp cut short"},
    {"CPS, 7, A, 5, B, 12, C", LINE_NO_STAMP, 0, "", 0, "", "a raw line's second line"},
    {"32.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C", LINE_NO_STAMP, 0, "", 0, "", "day 32 is no stamp"},
    {"2026-12-22T06:16:34.123+25:00,   23, x", LINE_NO_STAMP, 0, "", 0, "", "an offset of 25 hours"},
    {"2026-12-22T06:16:34.123, x", LINE_NO_STAMP, 0, "", 0, "", "an ISO stamp without its zone"},
    {"", LINE_NO_STAMP, 0, "", 0, "", "an empty line"},
};

// Folds all eight stamp fields into one string, so a single comparison covers them and a failure
// shows the whole stamp. %+d prints the sign even for zero, hence "+0" in the table.
std::string stampText(const LogStamp &s)
{
    char text[96];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%d %+d", s.year, s.month, s.day, s.hour, s.minute,
             s.second, s.ms, s.offset_minutes);
    return text;
}

TEST(LogLine, EachLineKindAsTarvoldWritesIt)
{
    for (const LineCase &c : line_cases) {
        // The checks below don't say which row they belong to; the trace adds its description to a
        // failure.
        SCOPED_TRACE(c.what);
        LogLine line;
        parseLogLine(c.line, strlen(c.line), &line);
        EXPECT_EQ(line.kind, c.kind);
        if (c.kind == LINE_NO_STAMP)
            continue;
        EXPECT_EQ(line.stamp.form, c.form);
        EXPECT_EQ(stampText(line.stamp), c.stamp);
        EXPECT_EQ(line.bytes, c.bytes);
        std::string got;
        // Records and split records are compared by token, the other kinds by body. A null body
        // leaves the text empty, which is what rows without a body expect.
        if (c.kind == LINE_RECORD || c.kind == LINE_SPLIT) {
            for (int k = 0; k < LOG_TOKENS; k++)
                got += (k > 0 ? "|" : "") + std::string(line.token[k], line.token_length[k]);
        } else if (line.body != nullptr) {
            got.assign(line.body, line.body_length);
        }
        EXPECT_EQ(got, c.tokens);
    }
}

// The parser reads no byte past the length it is given.
TEST(LogLine, ReadsNothingPastTheLine)
{
    const char text[] = "22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C";
    // Tries each prefix from the empty one to the full text; sizeof counts the terminating NUL,
    // hence the - 1.
    for (size_t length = 0; length <= sizeof text - 1; length++) {
        std::string copy(text, length); // its own allocation: a read past it is the sanitizer's
        LogLine line;
        parseLogLine(copy.data(), copy.size(), &line);
        // Even one character less must not pass as a record: without the final "C" the seventh
        // token is missing.
        EXPECT_EQ(line.kind == LINE_RECORD, length == sizeof text - 1) << length;
    }
}

struct NumberCase {
    const char *text;
    const char *normal; // "" for no number
};

// A plus sign and surplus leading zeros go, a bare leading point gains a zero and a bare trailing
// point is dropped. Zeros at the end of a fraction and the exponent's spelling stay: "00.10" gives
// "0.10", "2.5E+7" is unchanged.
const NumberCase number_cases[] = {
    {"5", "5"},       {"-0.09", "-0.09"}, {"+5", "5"},   {".5", "0.5"},  {"-.5", "-0.5"}, {"5.", "5"},
    {"007", "7"},     {"0", "0"},         {"00.10", "0.10"}, {"1e-3", "1e-3"}, {"2.5E+7", "2.5E+7"},
    {"e5", ""},       {"1e", ""},         {"-", ""},     {".", ""},      {"1.2.3", ""},   {"0x10", ""},
    {"CPS", ""},      {"", ""},           {"5a", ""},    {"inf", ""},    {"NaN", ""},
};

TEST(LogLine, NumbersAsJsonReadsThem)
{
    for (const NumberCase &c : number_cases) {
        char out[32];
        size_t length = normalNumber(c.text, strlen(c.text), out, sizeof out);
        // Both functions are held to the same column, so they must agree on what counts as a
        // number.
        EXPECT_EQ(isLogNumber(c.text, strlen(c.text)), c.normal[0] != '\0') << c.text;
        // A length of 0 means no number, and out is then not read; otherwise the text is taken by
        // length, without counting on a terminator.
        EXPECT_EQ(length == 0 ? std::string() : std::string(out, length), c.normal) << c.text;
    }
}

TEST(LogLine, DayCountsBothWays)
{
    EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
    EXPECT_EQ(daysFromCivil(2026, 12, 22), 20809);
    // The day after a leap day: 29 February 2000 is day 11016, which the round trip below also
    // visits.
    EXPECT_EQ(daysFromCivil(2000, 3, 1), 11017);
    // The round trip alone would pass if both functions were shifted by the same amount; the fixed
    // dates above rule that out. The values reach from 1 March of year 0 to 31 December 9999, with
    // -1 just before the epoch.
    for (long long days : {-719468LL, -1LL, 0LL, 11016LL, 20809LL, 2932896LL}) {
        int y, m, d;
        civilFromDays(days, &y, &m, &d);
        EXPECT_EQ(daysFromCivil(y, m, d), days);
    }
}

} // namespace
