// The port end to end: the welcome text, and the failures that end a run with their reports.
#include "e2e_fixture.h"

#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

// Another reader of the port, forked: takes what it can from `fd`, as cat
// would (on a non-blocking descriptor it spins), until stop() or the end of
// the scope, so that a failed assertion leaves no process spinning.
struct OtherReader {
    explicit OtherReader(int fd) : pid(fork())
    {
        if (pid == 0) {
            char bytes[64];
            for (;;)
                if (read(fd, bytes, sizeof bytes) < 0 && errno != EAGAIN)
                    _exit(0);
        }
    }
    ~OtherReader() { stop(); }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    pid_t pid;
};

// The bytes a process has read so far, of any file (rchar), or -1 where
// /proc/PID/io is not to be had.
long bytesReadBy(pid_t pid)
{
    std::string io = readFile("/proc/" + std::to_string(pid) + "/io");
    size_t at = io.find("rchar:");
    return at == std::string::npos ? -1L : strtol(io.c_str() + at + 6, nullptr, 10);
}

TEST_F(Logger, WelcomeTextReachesTheDevice)
{
    start({"/W", "HELO"});
    std::string got;
    EXPECT_TRUE(readDeviceUntil(device, got, "HELO\n", 10));
    EXPECT_EQ(got, "HELO\n");
    sendKeys(proc, "F");
    EXPECT_EQ(waitForExit(proc, 10), 0);
}

TEST_F(Logger, BusyOrAbsentPortIsACreateFileFailure)
{
    start();
    TempDir other;
    Process second = startProcess({TARVOLD_PATH, "/D", device.path, "/P", other.path + "/"}, other.path);
    EXPECT_EQ(waitForExit(second, 10), EBUSY);
    EXPECT_NE(second.err_text.find("Error\nCreateFile failed with error 16:\nDevice or resource busy\n"),
              std::string::npos)
        << second.err_text;
    EXPECT_TRUE(filesIn(other.path).empty());

    Process absent = startProcess({TARVOLD_PATH, "/D", other.path + "/ttyNONE", "/P", other.path + "/"},
                                  other.path);
    EXPECT_EQ(waitForExit(absent, 10), ENOENT);
    EXPECT_NE(absent.err_text.find("CreateFile failed with error 2:\nNo such file or directory"),
              std::string::npos)
        << absent.err_text;
    EXPECT_TRUE(filesIn(other.path).empty());

    sendKeys(proc, "F");
    EXPECT_EQ(waitForExit(proc, 10), 0);
}

// After the fixed text the report names the device it tried, and for a busy
// port says what that means. The whole of stderr is compared.
TEST_F(Logger, PortFailureReportNamesTheDeviceTried)
{
    start();
    TempDir other;
    const std::string busy = device.path, absent = other.path + "/ttyNONE", socket_path = other.path + "/sock";
    // A socket's name cannot be opened: ENXIO, "no such device".
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(sock, (struct sockaddr *)&address, sizeof address), 0) << strerror(errno);
    struct Case {
        std::vector<std::string> port; // the options that name it
        int status;
        std::string report;
        const char *what;
        const char *absent_here = nullptr; // the row is skipped where this exists
    } cases[] = {
        {{"/D", busy}, EBUSY,
         "Error\nCreateFile failed with error 16:\nDevice or resource busy\nDevice: " + busy +
             "\nHint: another program holds the port (fuser -v " + busy + " shows which)\n",
         "held by the run started above"},
        {{"/D", absent}, ENOENT, "Error\nCreateFile failed with error 2:\nNo such file or directory\nDevice: " + absent +
             "\nHint: tarvold /L lists the serial ports of this machine\n",
         "absent: where to find the ports there are"},
        {{"/C", "200"}, ENOENT,
         "Error\nCreateFile failed with error 2:\nNo such file or directory\nDevice: /dev/ttyS199\nHint: tarvold /L lists the serial ports of this machine\n",
         "a COM number: the report says which device it means", "/dev/ttyS199"},
        {{"/D", socket_path}, ENXIO,
         "Error\nCreateFile failed with error 6:\nNo such device or address\nDevice: " + socket_path +
             "\nHint: tarvold /L lists the serial ports of this machine\n",
         "no such device: where to find the ports there are"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.absent_here != nullptr && access(c.absent_here, F_OK) == 0) {
            printf("SKIPPED row \"%s\": %s exists here, it would open a real port\n", c.what, c.absent_here);
            continue;
        }
        std::vector<std::string> argv = {TARVOLD_PATH};
        argv.insert(argv.end(), c.port.begin(), c.port.end());
        argv.insert(argv.end(), {"/P", other.path + "/"});
        Process p = startProcess(argv, other.path);
        EXPECT_EQ(waitForExit(p, 10), c.status);
        EXPECT_EQ(p.err_text, c.report);
        EXPECT_EQ(filesIn(other.path), std::vector<std::string>{"sock"});
    }
    close(sock);
    sendKeys(proc, "F");
    EXPECT_EQ(waitForExit(proc, 10), 0);
}

// A device of a group the user is not in: the hint names that group. As
// root (who may open anything) the run drops to nobody with setpriv.
TEST_F(Logger, PermissionDeniedHintsAtTheDevicesGroup)
{
    std::vector<std::string> argv = {TARVOLD_PATH, "/D", device.path};
    std::string group;
    if (geteuid() == 0) {
        const struct group *dialout = getgrnam("dialout");
        if (dialout == nullptr)
            GTEST_SKIP() << "no group dialout on this machine";
        if (runCommand({"sh", "-c", "command -v setpriv"}, 10).empty())
            GTEST_SKIP() << "setpriv (util-linux) is not installed: cannot run as another user";
        ASSERT_EQ(chown(device.path.c_str(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(chmod(device.path.c_str(), 0660), 0);
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        group = "dialout";
    } else {
        ASSERT_EQ(chmod(device.path.c_str(), 0), 0);
        struct stat st;
        ASSERT_EQ(stat(device.path.c_str(), &st), 0);
        const struct group *owner = getgrgid(st.st_gid);
        group = owner != nullptr && st.st_gid != 0 ? owner->gr_name : "dialout";
    }
    Process p = startProcess(argv, "/");
    EXPECT_EQ(waitForExit(p, 10), EACCES);
    EXPECT_EQ(p.err_text, "Error\nCreateFile failed with error 13:\nPermission denied\nDevice: " + device.path +
                              "\nHint: members of the group " + group + " may open it: sudo usermod -aG " + group +
                              " $USER, then log in again\n");
}

TEST_F(Logger, NotATerminalIsAGetCommStateFailure)
{
    std::string plain = dir.path + "/plain";
    writeTextFile(plain, "x");
    Process p = startProcess({TARVOLD_PATH, "/D", plain, "/P", dir.path + "/"}, dir.path);
    EXPECT_EQ(waitForExit(p, 10), ENOTTY);
    EXPECT_NE(p.err_text.find("GetCommState failed with error 25:"), std::string::npos) << p.err_text;
}

TEST_F(Logger, VanishedDeviceIsAReadFileFailureWithEveryLineLogged)
{
    start();
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
    closePty(device);
    EXPECT_EQ(waitForExit(proc, 10), EIO);
    EXPECT_NE(proc.err_text.find("ReadFile failed with error 5:\nInput/output error"), std::string::npos)
        << proc.err_text;
    EXPECT_NE(onlyLog().find("CPS, 1, A, 6, B, 7, C\n"), std::string::npos);
}

// A second reader on the port (root gets past the exclusive open, as a
// modem prober or an admin's cat do) takes bytes poll() had announced to
// the logger, whose read then gets none: that is no hang-up, with or
// without /R. The device sends a byte a millisecond, each a race.
TEST_F(Logger, SecondReaderTakingTheBytesIsNoHangUp)
{
    for (bool stay : {false, true}) {
        SCOPED_TRACE(stay ? "with /R" : "without /R");
        CaseFolder own(dir.path);
        closePty(device);
        device = openPty();
        start(stay ? std::vector<std::string>{"/R"} : std::vector<std::string>{});
        OtherReader other(device.hold);
        ASSERT_GT(other.pid, 0);
        std::string stream;
        for (long k = 0; stream.size() < 2000; k++)
            stream += cpsRecord(k);
        for (char byte : stream) {
            writeAll(device.master, std::string(1, byte));
            struct timespec pace = {0, 1000 * 1000};
            nanosleep(&pace, nullptr);
        }
        other.stop();
        writeAll(device.master, cpsRecord(9999));
        // (Bytes of the stream left in the read under way may come before it.)
        std::string log = dir.path + "/" + waitForFileIn(dir.path, 10);
        EXPECT_TRUE(waitForLogBody(log, cpsRecord(9999), 10)) << proc.err_text;
        EXPECT_TRUE(running(proc));
        kill(proc.pid, SIGTERM);
        EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
        EXPECT_EQ(proc.err_text.find("ReadFile failed"), std::string::npos) << proc.err_text;
        EXPECT_EQ(proc.out_text.find("port lost"), std::string::npos) << proc.out_text;
    }
}

// The bytes a second reader takes between the logger's poll() and its read()
// cost the read no time: it still ends 50 ms after the last byte it got, not
// with the next byte up to 2.4 s later. The device sends each letter twice,
// with 250 ms of silence after the pair, so a line never holds two letters.
// The other reader is held while the logger takes the first byte; then it
// spins on the logger's CPU, mostly inside read(): the logger, woken by the
// second byte, finds it announced by poll() and taken by the other reader
// before its own read gets to it.
TEST_F(Logger, SecondReaderTakingTheBytesKeepsTheQuietInterval)
{
    int own = open(device.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); // before TIOCEXCL
    ASSERT_GE(own, 0) << strerror(errno);
    start();
    ASSERT_GE(bytesReadBy(proc.pid), 0) << "no /proc/PID/io";
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(proc.pid, sizeof one, &one), 0) << strerror(errno);
    OtherReader other(own);
    ASSERT_GT(other.pid, 0);
    ASSERT_EQ(sched_setaffinity(other.pid, sizeof one, &one), 0) << strerror(errno);
    std::string letters = "ABCDEFGHIJ";
    for (char letter : letters) {
        int status;
        kill(other.pid, SIGSTOP);
        ASSERT_EQ(waitpid(other.pid, &status, WUNTRACED), other.pid);
        long before = bytesReadBy(proc.pid);
        writeAll(device.master, std::string(1, letter));
        for (double until = now() + 10; now() < until && bytesReadBy(proc.pid) == before;) {
        }
        ASSERT_GT(bytesReadBy(proc.pid), before) << "the logger did not read the first " << letter;
        kill(other.pid, SIGCONT);
        writeAll(device.master, std::string(1, letter));
        struct timespec silence = {0, 250 * 1000 * 1000};
        nanosleep(&silence, nullptr);
    }
    other.stop();
    close(own);
    kill(proc.pid, SIGTERM);
    ASSERT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
    std::string lines = cycleLines(), firsts;
    int alone = 0; // lines of a first byte whose second the other reader took
    for (size_t at = 0, end; at < lines.size(); at = end + 1) {
        end = std::min(lines.find('\n', at), lines.size());
        std::string line = lines.substr(at, end - at); // "<stamp>, nnnn, text"
        std::string text = line.size() > 15 ? line.substr(15) : "";
        if (text.empty())
            continue; // a silent read
        EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos) << lines;
        firsts += text[0];
        alone += text.size() == 1;
    }
    EXPECT_EQ(firsts, letters) << lines;
    if (alone == 0)
        GTEST_SKIP() << "the other reader took none of the second bytes here: nothing was shown\n" << lines;
}

// Bytes that arrived before the device went away, within the same read,
// are logged before the failure ends the run; so are those of a read that
// filled its 239 bytes, after which the next read is tried before any wait
// and meets the hang-up.
TEST_F(Logger, BytesReadBeforeTheHangUpAreLogged)
{
    std::string full;
    for (long k = 0; full.size() < READ_SIZE; k++)
        full += cpsRecord(k);
    full.resize(READ_SIZE);
    struct Case {
        const char *what;
        std::string sent;
    } cases[] = {
        {"one record, the read waiting out its quiet interval", cpsRecord(1)},
        {"a full read", full},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        closePty(device);
        device = openPty();
        start();
        long before = bytesReadBy(proc.pid);
        ASSERT_GE(before, 0) << "no /proc/PID/io";
        writeAll(device.master, c.sent);
        // Once the logger has taken the bytes in, hang up.
        for (double until = now() + 10; now() < until && bytesReadBy(proc.pid) < before + (long)c.sent.size();) {
        }
        closePty(device);
        EXPECT_EQ(waitForExit(proc, 10), EIO);
        EXPECT_EQ(logBody(onlyLog()), squeezed(c.sent));
        EXPECT_NE(proc.err_text.find("ReadFile failed with error 5:"), std::string::npos) << proc.err_text;
    }
}

// A line that has just sent waits for the next record's first byte in the
// read() itself. When that read fails (EIO, the device still there, so no
// hang-up follows) the run ends as on any failed read, or, with /R, the
// port is lost; it does not go on logging silent reads.
TEST_F(Logger, FailedReadAfterARecordIsAReadFileFailure)
{
    for (bool stay : {false, true}) {
        SCOPED_TRACE(stay ? "with /R" : "without /R");
        CaseFolder own(dir.path);
        closePty(device);
        device = openPty();
        start(stay ? std::vector<std::string>{"/R"} : std::vector<std::string>{},
              {"LD_PRELOAD=" READFAIL_SHIM, "READFAIL_AFTER=1", "ASAN_OPTIONS=verify_asan_link_order=0"});
        writeAll(device.master, cpsRecord(1));
        ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10)) << proc.out_text << proc.err_text;
        if (stay) {
            EXPECT_TRUE(waitForOutput(proc, "port lost: ReadFile failed with error 5: Input/output error\n", 10))
                << proc.out_text;
            kill(proc.pid, SIGTERM);
            EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
        } else {
            EXPECT_EQ(waitForExit(proc, 10), EIO) << proc.out_text;
            EXPECT_NE(proc.err_text.find("ReadFile failed with error 5:\nInput/output error"), std::string::npos)
                << proc.err_text;
        }
        EXPECT_EQ(cycleLines().find("<stamp>,    0, \n"), std::string::npos)
            << "a silent read logged after the failure:\n" << proc.out_text;
        EXPECT_NE(onlyLog().find("CPS, 1, A, 6, B, 7, C\n"), std::string::npos);
    }
}

} // namespace
