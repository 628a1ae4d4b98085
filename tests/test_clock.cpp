#include <gtest/gtest.h>

#include <climits>

#include "clock.h"

namespace {

// A wait of msUntil's milliseconds never ends before the deadline, and
// never waits a whole millisecond more than it needs.
TEST(Clock, WaitsAreRoundedUpToTheDeadline)
{
    struct Case {
        long long now_us, until_us;
        int ms;
    } cases[] = {
        {0, 50000, 50},
        {999, 50000, 50},   // 49.001 ms to go: 49 would end the quiet interval early
        {1000, 50000, 49},
        {49999, 50000, 1},
        {50000, 50000, 0},
        {50001, 50000, 0},
        {-1, 0, 1},
        {0, (long long)INT_MAX * 1000 + 1, INT_MAX},
        {0, 1000000000000000LL, INT_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(msUntil(c.now_us, c.until_us), c.ms) << c.now_us << " to " << c.until_us;
}

TEST(Clock, CountsMicrosecondsForward)
{
    long long first = monotonicUs();
    long long later = first;
    for (int k = 0; k < 1000000 && later == first; k++)
        later = monotonicUs();
    EXPECT_GT(later, first);
    EXPECT_LT(later - first, 1000) << "a step of a millisecond or more: too coarse for the quiet interval";
    EXPECT_EQ(monotonicMs(), monotonicUs() / 1000);
}

} // namespace
