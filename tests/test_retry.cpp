// /R's pause between tries: one second, doubled for a port that flaps, one
// second again once it stayed back a minute.
#include <gtest/gtest.h>

#include "retry.h"

TEST(RetryPause, GrowsForAPortThatFlapsAndShrinksForOneThatStays)
{
    struct Case {
        int pause_ms;
        long long back_for_ms; // how long the port was back before the loss
        int next_ms;
    } cases[] = {
        {1000, -1, 1000},     // the first loss: one second
        {4000, -1, 1000},     // (never back: the pause is the first one)
        {1000, 0, 2000},      // back and lost at once
        {2000, 9999, 4000},   // lost within 10 s of coming back: doubled
        {16000, 100, 30000},  // ... up to 30 s
        {30000, 100, 30000},
        {4000, 10000, 4000},  // back 10 s to a minute: as it was
        {4000, 59999, 4000},
        {30000, 60000, 1000}, // back a minute: one second again
        {1000, 10000, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pause_ms << " ms, back for " << c.back_for_ms << " ms");
        EXPECT_EQ(retryPauseMs(c.pause_ms, c.back_for_ms), c.next_ms);
    }
}
