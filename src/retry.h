// /R's pause between two tries to open a port that is gone: one second, and
// longer for a port that flaps (comes back and is lost again at once), so a
// loose plug cannot fill the log with lost and back lines nor the device
// with welcome texts.
#pragma once

enum {
    RETRY_MS = 1000,      // the pause after a loss, or for a port missing at start
    RETRY_MAX_MS = 30000, // the longest pause for a port that flaps
    FLAPPED_MS = 10000,   // lost again this soon after it came back: it flaps
    STEADY_MS = 60000,    // back this long before it was lost: steady again
};

// The pause for the tries after a loss, from the pause of the last wait and
// how long the port was back before the loss (-1: it never came back, it
// was lost for the first time). Doubled for a port that flapped, one
// second again for one that stayed back a minute, else as it was.
constexpr int retryPauseMs(int pause_ms, long long back_for_ms)
{
    if (back_for_ms < 0 || back_for_ms >= STEADY_MS)
        return RETRY_MS;
    if (back_for_ms < FLAPPED_MS)
        return pause_ms >= RETRY_MAX_MS / 2 ? RETRY_MAX_MS : 2 * pause_ms;
    return pause_ms;
}
