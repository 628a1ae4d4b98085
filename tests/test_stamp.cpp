// The timestamp prefix in each form of /T, and /T on the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmdline.h"
#include "stamp.h"
#include "rx.h"
#include "scan_args.h"

namespace {

struct StampCase {
    int form;
    long long t;       // the moment, seconds since 1970 (UTC)
    int ms;
    int offset_minutes; // the local time `t` has in the case's zone
    const char *stamp;
    const char *what;
};

// The two October rows are one second apart in t, but with offsets 120 and 60 they read 02:59:59
// and 02:00:00, so only the printed offset keeps their order.
const StampCase stamp_cases[] = {
    {TIMESTAMP_LOCAL, 1797916594, 123, 60, "22.12.2026 06:16:34, ", "the default: no milliseconds, no zone"},
    {TIMESTAMP_ISO, 1797916594, 123, 60, "2026-12-22T06:16:34.123+01:00, ", "iso in Berlin's winter"},
    {TIMESTAMP_UTC, 1797916594, 123, 60, "2026-12-22T05:16:34.123Z, ", "utc"},
    {TIMESTAMP_ISO, 1792889999, 7, 120, "2026-10-25T02:59:59.007+02:00, ", "the last second of summer time"},
    {TIMESTAMP_ISO, 1792890000, 0, 60, "2026-10-25T02:00:00.000+01:00, ", "the hour again, in winter time"},
    {TIMESTAMP_ISO, 1797916594, 999, -330, "2026-12-21T23:46:34.999-05:30, ", "a negative offset with minutes, the day before"},
    {TIMESTAMP_UTC, 0, 0, 0, "1970-01-01T00:00:00.000Z, ", "the epoch"},
    {TIMESTAMP_UTC, 951782400, 500, 0, "2000-02-29T00:00:00.500Z, ", "a leap day"},
    {TIMESTAMP_UTC, -1, 999, 0, "1969-12-31T23:59:59.999Z, ", "before the epoch"},
};

// The broken-down local time of `t` at a fixed offset, as localtime gives it.
struct tm localAt(long long t, int offset_minutes)
{
    // Shifting the moment first and then using gmtime keeps the test machine's own zone out of the
    // result: -330 takes off 19800 s, so 05:16:34 UTC becomes 23:46:34 the day before.
    time_t shifted = (time_t)(t + offset_minutes * 60LL);
    struct tm local = *gmtime(&shifted);
    // This is 0 even for the +02:00 row, so formatStamp cannot meet that row from the flag; the
    // offset has to come from comparing the local fields with t.
    local.tm_isdst = 0;
    return local;
}

TEST(Stamp, EachFormOfSlashT)
{
    for (const StampCase &c : stamp_cases) {
        SCOPED_TRACE(c.what);
        struct tm local = localAt(c.t, c.offset_minutes);
        char out[STAMP_SIZE];
        size_t length = formatStamp(c.form, (time_t)c.t, c.ms, &local, out, sizeof out);
        // The string is built from the returned length, so a wrong length fails here as well as
        // wrong text.
        EXPECT_EQ(std::string(out, length), c.stamp);
    }
}

// A buffer too small for the stamp gets what fits, terminated.
TEST(Stamp, SmallBufferIsCutAndTerminated)
{
    struct tm local = localAt(1797916594, 60);
    // Eight bytes leave room for seven characters and the terminator.
    char out[8];
    size_t length = formatStamp(TIMESTAMP_ISO, 1797916594, 123, &local, out, sizeof out);
    EXPECT_EQ(std::string(out), "2026-12");
    EXPECT_EQ(length, 7u);
}

struct SlashTCase {
    std::vector<std::string> args;
    ScanResult result;
    int form;
};

TEST(Stamp, SlashTTakesIsoOrUtcAndRefusesTheRest)
{
    const SlashTCase cases[] = {
        {{}, SCAN_RUN, TIMESTAMP_LOCAL},
        {{"/T", "iso"}, SCAN_RUN, TIMESTAMP_ISO},
        {{"/T", "utc"}, SCAN_RUN, TIMESTAMP_UTC},
        {{"/t", "UTC"}, SCAN_RUN, TIMESTAMP_UTC},
        {{"/T", "iso", "/T", "utc"}, SCAN_RUN, TIMESTAMP_UTC},
        {{"/T", "local"}, SCAN_REFUSED, TIMESTAMP_LOCAL},
        {{"/T", "isox"}, SCAN_REFUSED, TIMESTAMP_LOCAL},
        {{"/T", ""}, SCAN_REFUSED, TIMESTAMP_LOCAL},
        {{"/T"}, SCAN_RUN, TIMESTAMP_LOCAL}, // an option without its value is ignored
    };
    for (const SlashTCase &c : cases) {
        // The capture must be ended by GetCapturedStderr in the same pass, because gtest allows
        // one stderr capture at a time.
        testing::internal::CaptureStderr();
        ScanResult result = scanned(c.args);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.args.size();
        // The form outlives a scan: the "local" row follows one that ends in TIMESTAMP_UTC, yet
        // expects TIMESTAMP_LOCAL.
        EXPECT_EQ(timestamp_form, c.form) << c.args.size();
        if (c.result == SCAN_REFUSED) {
            // A refused row needs at least two arguments, since args[1] is the value quoted in the
            // message.
            EXPECT_NE(err.find("tarvold: the value of /T is iso or utc, not \"" + c.args[1] + "\": refused\n"),
                      std::string::npos)
                << err;
        }
    }
}

} // namespace
