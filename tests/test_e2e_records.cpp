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

// On a line that is sending, the wait for a read's first byte is the read
// itself (VTIME, 2.4 s). After a full read the line falls silent: that is no
// hang-up, the record that comes later is a cycle of its own, and the
// silent read after it still lasts its whole 2.44 s.
TEST_F(Logger, AFullReadThenSilenceThenARecord)
{
    start();
    std::string full;
    for (long k = 0; full.size() < READ_SIZE; k++)
        full += cpsRecord(k);
    full.resize(READ_SIZE);
    writeAll(device.master, full);
    ASSERT_TRUE(waitForOutput(proc, "CPS, 4, A", 10));
    struct timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr); // the device's own pace: the silence is what is tested
    writeAll(device.master, cpsRecord(77));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 77, A, 6, B, 7, C\n", 10)) << proc.out_text << proc.err_text;
    EXPECT_NE(cycleLines().find("\n<stamp>,   24, CPS, 77, A, 6, B, 7, C\n"), std::string::npos) << cycleLines();
    double seen = now();
    ASSERT_TRUE(waitForOutput(proc, ",    0, \n", 10)); // the first silent read: none came before record 77
    EXPECT_GE(secondsSince(seen), silent_read_seconds);
    EXPECT_EQ(logBody(onlyLog()), squeezed(full + cpsRecord(77)));
    sendKeys(proc, "F");
    EXPECT_EQ(waitForExit(proc, 10), 0);
    // A healthy start says once on stderr too what it logs where (a
    // service's journal), and nothing else.
    EXPECT_EQ(proc.err_text, loggingLine(device.path, dir.path + "/" + filesIn(dir.path).at(0)));
}

} // namespace
