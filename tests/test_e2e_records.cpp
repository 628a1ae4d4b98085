// Record lines end to end: what each kind of read gives on the console and in the log.
#include "e2e_fixture.h"

namespace {

TEST_F(Logger, EachKindOfReadGivesItsLinesOnConsoleAndInTheLog)
{
    for (const RecordCase &c : recordCases()) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        start();
        sendKeys(proc, "F"); // waits until the cycle that brings the record has ended
        writeAll(device.master, c.sent);
        ASSERT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
        EXPECT_EQ(cycleLines(), c.lines);
        EXPECT_EQ(withoutStamps(onlyLog()), c.lines);
    }
}

// No byte is changed on the way in: no CR/LF translation, no XON/XOFF, no
// stripping of the eighth bit, no signal characters.
TEST_F(Logger, EveryByteValueArrivesUnchanged)
{
    std::string every;
    for (int byte = 1; byte < 240; byte++)
        every += (char)byte;
    start();
    sendKeys(proc, "F");
    writeAll(device.master, every);
    ASSERT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
    EXPECT_EQ(cycleLines(), "<stamp>,  239, " + every + "\n");
    EXPECT_EQ(withoutStamps(onlyLog()), "<stamp>,  239, " + every + "\n");
}

// A break on the line is ignored, and zero bytes (what a break arrives as
// where it is not) are left out: the record around them is logged whole.
TEST_F(Logger, ABreakOrZeroBytesLeaveNothingInTheLog)
{
    start();
    struct termios line;
    ASSERT_EQ(tcgetattr(device.hold, &line), 0);
    EXPECT_NE(line.c_iflag & IGNBRK, 0u) << "a break is ignored";
    EXPECT_EQ(line.c_iflag & (BRKINT | PARMRK), 0u) << "nor a signal nor a mark";
    sendKeys(proc, "F");
    tcsendbreak(device.master, 0);
    const std::string zero(1, '\0');
    writeAll(device.master, zero + "CPS, 1, A, 6," + zero + " B, 7, C\r\n" + zero + zero);
    ASSERT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
    EXPECT_EQ(cycleLines(), "<stamp>,   27, CPS, 1, A, 6, B, 7, C\n");
    EXPECT_EQ(withoutStamps(onlyLog()), "<stamp>,   27, CPS, 1, A, 6, B, 7, C\n");
}

TEST_F(Logger, SilentLineGivesAnEmptyRawLineAfterTheReadTimeout)
{
    start();
    expectOneSilentReadThenTheEnd();
}

// The quiet interval is never shorter than 50 ms, whatever the milliseconds
// of the clock when the bytes came.
TEST_F(Logger, QuietIntervalEndsARead)
{
    start();
    double sent = now();
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
    EXPECT_GE(secondsSince(sent), READ_INTERVAL_MS / 1000.0);
    sent = now();
    writeAll(device.master, cpsRecord(2));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 2, A, 6, B, 7, C\n", 10));
    EXPECT_GE(secondsSince(sent), READ_INTERVAL_MS / 1000.0);
    EXPECT_EQ(cycleLines(), "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n<stamp>,   23, CPS, 2, A, 6, B, 7, C\n");
    sendKeys(proc, "F");
    EXPECT_EQ(waitForExit(proc, 10), 0);
}

} // namespace
