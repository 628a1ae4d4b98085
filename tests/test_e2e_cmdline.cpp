// The command line end to end: the start-up lines, /H, /V, /L and refused values.
#include "e2e_fixture.h"
#include "version.h"

namespace {

// Arguments passed over change neither the start-up lines nor the run; each
// gets one line on stderr, a device path the /D it lacks.
TEST_F(Logger, StartUpShowsSettingsAndTheLogFileName)
{
    // Each case pairs the extra arguments with the exact text they must add to stderr; the first,
    // with none, is the baseline.
    const struct {
        std::vector<std::string> passed_over;
        std::string told; // on stderr
    } cases[] = {
        {{}, ""},
        {{"-b", "115200", "/dev/ttyUSB0"},
         "tarvold: -b was passed over\ntarvold: 115200 was passed over\n"
         "tarvold: /dev/ttyUSB0 was passed over; to log that device: tarvold /D /dev/ttyUSB0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.told);
        CaseFolder own(dir.path);
        std::vector<std::string> args = {"/W", "HELO", "/S", "_A"};
        args.insert(args.end(), c.passed_over.begin(), c.passed_over.end());
        start(args);
        // F goes in before the record, yet the log must still hold that record: the key ends the
        // run without dropping the cycle.
        sendKeys(proc, "F");
        writeAll(device.master, cpsRecord(1));
        ASSERT_EQ(waitForExit(proc, 10), 0);
        std::vector<std::string> files = filesIn(dir.path);
        ASSERT_EQ(files.size(), 1u);
        // The digits depend on the clock, so only the length is compared: 8 for the time, 2 for _A
        // and 4 for .txt make 14.
        EXPECT_EQ(files[0].size(), std::string("MMDDhhmm_A.txt").size());
        // Built after the run, because the log's name is known only once the folder has been
        // listed.
        std::string expected = "tarvold " TARVOLD_VERSION " - serial record logger\n"
                               "Com Port: " + device.path + "\n"
                               "Welcome message: HELO\n"
                               "File name preffix: " + dir.path + "/\n"
                               "File name sufix: _A\n"
                               "file name: " + dir.path + "/" + files[0] + "\n" +
                               loggingLine(device.path, dir.path + "/" + files[0]) + notice;
        // Only the start is compared, since the cycle's own output follows these lines.
        EXPECT_EQ(proc.out_text.substr(0, expected.size()), expected);
        EXPECT_EQ(withoutStamps(readFile(dir.path + "/" + files[0])), "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n");
        EXPECT_EQ(proc.err_text, c.told + loggingLine(device.path, dir.path + "/" + files[0]));
    }
}

TEST_F(Logger, OverLongValueIsRefusedBeforeAnythingOpens)
{
    // 52 characters is the shortest value refused, one above the limit named in the message.
    Process p = startProcess({TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/", "/S", std::string(52, 's')},
                             dir.path);
    EXPECT_EQ(waitForExit(p, 10), 1);
    EXPECT_NE(p.err_text.find("/S is longer than 51 characters"), std::string::npos) << p.err_text;
    EXPECT_TRUE(filesIn(dir.path).empty());
}

TEST_F(Logger, HelpEndsTheRunWithoutOpeningAnything)
{
    // /H stands between the other options, so it must win over a welcome message before it and a
    // device after it.
    Process p = startProcess({TARVOLD_PATH, "/W", "hello", "/H", "/D", device.path}, dir.path);
    EXPECT_EQ(waitForExit(p, 10), 0);
    EXPECT_NE(p.out_text.find("/C : port number.\n"), std::string::npos);
    EXPECT_TRUE(filesIn(dir.path).empty());
    std::string got;
    // A port that had been opened would receive the welcome message; false here means it did not
    // arrive within 0.3 s.
    EXPECT_FALSE(readDeviceUntil(device, got, "hello", 0.3));
}

TEST(Habits, HelpAndVersionAnswerInBothWorldsWithStatusZero)
{
    TempDir dir;
    expectHelpAndVersionForms({TARVOLD_PATH}, dir.path, {}, 10, "\n");
}

// /L names the ports and opens none of them: no open of a listed device
// shows up in inotify while it runs.
TEST(Habits, PortListOpensNoPort)
{
    TempDir dir;
    Process first = startProcess({TARVOLD_PATH, "/L"}, dir.path);
    ASSERT_EQ(waitForExit(first, 10), 0);
    std::vector<std::string> devices;
    // A last line without a line feed sets the position to npos, which ends the loop.
    for (size_t at = 0; at < first.out_text.size();) {
        size_t end = first.out_text.find('\n', at);
        std::string line = first.out_text.substr(at, end - at);
        at = end == std::string::npos ? end : end + 1;
        EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
        // For a line such as "/dev/a -> /dev/ttyS0 text" the part after the arrow is kept up to
        // its first space, giving /dev/ttyS0; without an arrow the line's first word is taken.
        size_t arrow = line.find(" -> ");
        std::string device = line.substr(arrow == std::string::npos ? 0 : arrow + 4);
        devices.push_back(device.substr(0, device.find(' ')));
    }
    if (devices.empty()) {
        EXPECT_EQ(first.err_text, "tarvold: no serial ports found\n");
        GTEST_SKIP() << "this machine has no serial ports to watch";
    }
    // Non-blocking, so that the read below returns -1 when no event is queued instead of hanging
    // the test.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    for (const std::string &d : devices)
        EXPECT_GE(inotify_add_watch(watch, d.c_str(), IN_OPEN), 0) << d;
    // The first run only supplied the names; this one runs with the watches already in place.
    Process second = startProcess({TARVOLD_PATH, "/L"}, dir.path);
    EXPECT_EQ(waitForExit(second, 10), 0);
    // Equal output shows that the watched run listed the same ports.
    EXPECT_EQ(second.out_text, first.out_text);
    char events[4096];
    EXPECT_LE(read(watch, events, sizeof events), 0) << "a listed port was opened";
    // The watch does see an open: the check above could fail.
    int fd = open(devices[0].c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // An open that is refused, for example for lack of permission, skips this counter-check
    // without failing the test.
    if (fd >= 0) {
        struct pollfd p = {watch, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 5000), 1);
        close(fd);
    }
    close(watch);
}

} // namespace
