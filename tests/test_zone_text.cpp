// The TZ texts tarvold-export takes on Windows: what the C runtime there
// reads as meant, and nothing it would quietly take for UTC.
#include <gtest/gtest.h>

#include <string>

#include "zone_text.h"

TEST(ZoneText, WindowsTakesOnlyWhatItsRuntimeReadsAsMeant)
{
    struct {
        const char *zone;
        bool taken;
        const char *why; // a text the reason holds
    } cases[] = {
        {"UTC", true, ""},
        {"GMT", true, ""},
        {"UTC0", true, ""},
        {"CET-1", true, ""},
        {"CET-1CEST", true, ""},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true, ""},
        {"EST5EDT", true, ""},
        {"EST+5:00EDT4,M3.2.0/2,M11.1.0/2", true, ""},
        {"IST-5:30", true, ""},
        {"Europe/Berlin", false, "knows no zone names"},
        {"America/New_York", false, "knows no zone names"},
        {"garbage", false, "three letters, the hours west of UTC"},
        {"Berlin", false, "three letters"},
        {"AEST-10AEDT", false, "three letters"},
        {"<+03>-3", false, "three letters"},
        {"CET", false, "three letters"},
        {"CET-1CEST,x", false, "three letters"},
        {"CET-123", false, "three letters"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        char why[512] = "";
        EXPECT_EQ(windowsZoneText(c.zone, why, sizeof why), c.taken);
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    }
}
