#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "rx.h"

namespace {

// The zone of the process for the life of a test, then the one before.
struct Zone {
    explicit Zone(const char *name)
    {
        const char *was = getenv("TZ");
        had = was != nullptr;
        if (had)
            before = was;
        setenv("TZ", name, 1);
        tzset();
    }
    ~Zone()
    {
        if (had)
            setenv("TZ", before.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool had;
    std::string before;
};

std::string fields(const struct tm &when)
{
    char text[160];
    snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d", when.tm_year + 1900,
             when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, when.tm_wday,
             when.tm_yday, when.tm_isdst);
    return text;
}

// localtime runs once a minute only; every snapshot is still the whole local
// time of its moment: second by second over a day's end, a change to summer
// time, a zone whose offset was not whole minutes, and a clock set back.
TEST(Snapshot, EverySecondIsTheLocalTimeOfItsMoment)
{
    struct Case {
        const char *zone;
        time_t from; // a few minutes before what the case is about
        int seconds;
    } cases[] = {
        {"UTC", 1517961478, 200},            // 2018-02-06 23:57:58 UTC: midnight
        {"Europe/Berlin", 1521939500, 400},  // 2018-03-25 00:58:20 UTC: 02:00 becomes 03:00
        {"Africa/Monrovia", 63071900, 300},  // 1971-12-31, offset -0:44:30: minutes end mid-UTC-minute
    };
    for (const Case &c : cases) {
        Zone zone(c.zone);
        for (int k = 0; k < c.seconds; k++) {
            // Forwards one second at a time, now and then back by 90 s and on again.
            time_t now = c.from + k - (k % 97 == 50 ? 90 : 0);
            takeSnapshotAt(now, k % 1000);
            struct tm expected;
            ASSERT_NE(localtime_r(&now, &expected), nullptr);
            ASSERT_EQ(t, now);
            ASSERT_EQ(t_ms, k % 1000);
            ASSERT_EQ(fields(tm), fields(expected)) << c.zone << " at " << (long long)now;
            ASSERT_EQ(tm.tm_gmtoff, expected.tm_gmtoff) << c.zone << " at " << (long long)now;
        }
    }
}

} // namespace
