// The logger as a process against a pseudo-terminal device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "harness_gtest.h"
#include "cycle.h"
#include "record_cases.h"
#include "rs232.h"

namespace {

const char notice[] = "\nPress F (capital letter F, not small f) for exit.\n\n";
// A read of a silent line takes 2.44 s; a little less is asked of the clock.
const double silent_read_seconds = totalTimeoutMs(READ_SIZE) / 1000.0 - 0.15;

// One run of the logger on a fresh pty, logging into its own folder.
class Logger : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra = {}, std::vector<std::string> env = {},
               int stdin_fd = -1)
    {
        std::vector<std::string> argv = {TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        env.push_back("TZ=UTC");
        proc = startProcess(argv, dir.path, env, stdin_fd);
        ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text << proc.err_text;
    }
    std::string cycleLines() { return withoutStamps(textAfter(proc.out_text, notice)); }
    std::string onlyLog() { return textOfOnlyFile(dir.path); }
    void TearDown() override
    {
        if (proc.pid > 0)
            waitForExit(proc, 0);
        closePty(device);
    }
    TempDir dir;
    Pty device = openPty();
    Process proc;
};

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

TEST_F(Logger, StartUpShowsSettingsAndTheLogFileName)
{
    start({"/W", "HELO", "/S", "_A"});
    sendKeys(proc, "F");
    writeAll(device.master, cpsRecord(1));
    ASSERT_EQ(waitForExit(proc, 10), 0);
    std::vector<std::string> files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size(), std::string("MMDDhhmm_A.txt").size());
    std::string expected = "tarvold " TARVOLD_VERSION " - serial record logger\n"
                           "Com Port: " + device.path + "\n"
                           "Welcome message: HELO\n"
                           "File name preffix: " + dir.path + "/\n"
                           "File name sufix: _A\n"
                           "file name: " + dir.path + "/" + files[0] + "\n" + notice;
    EXPECT_EQ(proc.out_text.substr(0, expected.size()), expected);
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

TEST_F(Logger, SilentLineGivesAnEmptyRawLineAfterTheReadTimeout)
{
    start();
    double begun = now();
    sendKeys(proc, "F");
    ASSERT_EQ(waitForExit(proc, 15), 0);
    EXPECT_GE(secondsSince(begun), silent_read_seconds);
    EXPECT_EQ(cycleLines(), "<stamp>,    0, \n");
}

TEST_F(Logger, QuietIntervalEndsARead)
{
    start();
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
    writeAll(device.master, cpsRecord(2));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 2, A, 6, B, 7, C\n", 10));
    EXPECT_EQ(cycleLines(), "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n<stamp>,   23, CPS, 2, A, 6, B, 7, C\n");
    sendKeys(proc, "F");
    EXPECT_EQ(waitForExit(proc, 10), 0);
}

TEST_F(Logger, SmallFDoesNotStopTheRunCapitalFDoes)
{
    start();
    sendKeys(proc, "f");
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
    sendKeys(proc, "F");
    writeAll(device.master, cpsRecord(2));
    ASSERT_EQ(waitForExit(proc, 10), 0);
    EXPECT_NE(cycleLines().find("CPS, 2, A"), std::string::npos) << cycleLines();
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
    char com200[64];
    snprintf(com200, sizeof com200, "/dev/ttyS%d", 199);
    if (access(com200, F_OK) == 0)
        GTEST_SKIP() << com200 << " exists here: COM200 would open a real port";
    const std::string busy = device.path, absent = other.path + "/ttyNONE";
    struct Case {
        std::vector<std::string> port; // the options that name it
        int status;
        std::string report;
        const char *what;
    } cases[] = {
        {{"/D", busy}, EBUSY,
         "Error\nCreateFile failed with error 16:\nDevice or resource busy\nDevice: " + busy +
             "\nHint: another program holds the port (fuser -v " + busy + " shows which)\n",
         "held by the run started above"},
        {{"/D", absent}, ENOENT, "Error\nCreateFile failed with error 2:\nNo such file or directory\nDevice: " + absent + "\n",
         "absent: no hint"},
        {{"/C", "200"}, ENOENT,
         "Error\nCreateFile failed with error 2:\nNo such file or directory\nDevice: /dev/ttyS199\n",
         "a COM number: the report says which device it means"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {TARVOLD_PATH};
        argv.insert(argv.end(), c.port.begin(), c.port.end());
        argv.insert(argv.end(), {"/P", other.path + "/"});
        Process p = startProcess(argv, other.path);
        EXPECT_EQ(waitForExit(p, 10), c.status);
        EXPECT_EQ(p.err_text, c.report);
        EXPECT_TRUE(filesIn(other.path).empty());
    }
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
    writeAll(creat(plain.c_str(), 0600), "x");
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

// Bytes that arrived before the device went away, within the same read,
// are logged before the failure ends the run.
TEST_F(Logger, BytesReadBeforeTheHangUpAreLogged)
{
    start();
    auto bytesRead = [&] {
        std::string io = readFile("/proc/" + std::to_string(proc.pid) + "/io");
        size_t at = io.find("rchar:");
        return at == std::string::npos ? -1L : strtol(io.c_str() + at + 6, nullptr, 10);
    };
    long before = bytesRead();
    ASSERT_GE(before, 0) << "no /proc/PID/io";
    writeAll(device.master, cpsRecord(1));
    // Once the logger has taken the bytes in, its read waits out the quiet
    // interval: hang up within it.
    for (double until = now() + 10; now() < until && bytesRead() < before + 23;) {
    }
    closePty(device);
    EXPECT_EQ(waitForExit(proc, 10), EIO);
    EXPECT_EQ(withoutStamps(onlyLog()), "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n");
    EXPECT_NE(proc.err_text.find("ReadFile failed with error 5:"), std::string::npos) << proc.err_text;
}

TEST_F(Logger, KillLosesNoLineAlreadyShown)
{
    start();
    writeAll(device.master, cpsRecord(1) + cpsRecord(2));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 2, A", 10));
    kill(proc.pid, SIGKILL);
    EXPECT_EQ(waitForExit(proc, 10), 128 + SIGKILL);
    EXPECT_EQ(withoutStamps(onlyLog()),
              "<stamp>,   46, CPS, 1, A, 6, B, 7, C\n<stamp>,   46, CPS, 2, A, 6, B, 7, C\n");
}

TEST_F(Logger, StopSignalsEndTheRunInOrder)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPWR}) {
        SCOPED_TRACE(strsignal(sig));
        CaseFolder own(dir.path);
        start();
        writeAll(device.master, cpsRecord(1));
        ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
        double sent = now();
        kill(proc.pid, sig);
        EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
        EXPECT_LT(secondsSince(sent), 2.0); // the read under way returns at once
        // A signal that interrupts the next read ends that cycle with an
        // empty raw line; one that comes sooner ends the run after this one.
        const std::string line = "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n";
        std::string log = withoutStamps(onlyLog());
        EXPECT_TRUE(log == line || log == line + "<stamp>,    0, \n") << log;
    }
}

TEST_F(Logger, ConsoleReaderGoingAwayDoesNotStopTheLog)
{
    start();
    close(proc.out); // nobody reads the console any more
    proc.out = -1;
    sendKeys(proc, "F");
    writeAll(device.master, cpsRecord(1));
    EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text; // not killed by SIGPIPE
    EXPECT_EQ(withoutStamps(onlyLog()), "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n");
}

// Lines split at their line feeds (a last one without it counts too).
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// A console that takes nothing for a while: the log goes on, the console
// shows whole lines only and then says how many it missed.
TEST_F(Logger, ConsoleThatTakesNothingDoesNotHoldUpTheLog)
{
    struct Stall {
        const char *what;
        bool on_terminal; // the console is a terminal stopped with XOFF, else a pipe nobody reads
    } stalls[] = {{"a pipe nobody reads", false}, {"a terminal stopped with XOFF", true}};
    std::string sent;
    for (long k = 1; k <= 3000; k++) // about 70 kB, more than twice the pipe's room as lines
        sent += cpsRecord(k);
    const std::string note = " not shown here (the console took no output); they are in the log file\n";

    for (const Stall &stall : stalls) {
        SCOPED_TRACE(stall.what);
        CaseFolder own(dir.path);
        closePty(device);
        device = openPty();
        Pty console = openPty();
        struct termios tio;
        tcgetattr(console.hold, &tio);
        tio.c_iflag |= IXON;
        tcsetattr(console.hold, TCSANOW, &tio);
        proc = startProcess({TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/"}, dir.path, {"TZ=UTC"}, -1,
                            stall.on_terminal ? console.hold : -1);
        std::string shown;
        // Takes in what the console shows until it holds `needle`.
        auto readConsole = [&](const std::string &needle, double seconds) {
            if (stall.on_terminal)
                return readDeviceUntil(console, shown, needle, seconds);
            bool found = waitForOutput(proc, needle, seconds);
            shown = proc.out_text;
            return found;
        };
        ASSERT_TRUE(readConsole(notice, 10)) << shown << proc.err_text;
        if (stall.on_terminal)
            writeAll(console.master, "\x13");
        std::string log = dir.path + "/" + waitForFileIn(dir.path, 10);

        writeAll(device.master, sent);
        EXPECT_TRUE(waitForLogBody(log, cpsRecord(3000), 30)) << "the log stopped with the console";
        EXPECT_EQ(logBody(readFile(log)), squeezed(sent));
        int waiting = 0;
        if (!stall.on_terminal) {
            ioctl(proc.out, FIONREAD, &waiting);
            EXPECT_GT(waiting, 48000) << "the pipe was not full"; // 16 pages, not all of them full
        }

        if (stall.on_terminal)
            writeAll(console.master, "\x11");
        EXPECT_TRUE(readConsole(note, 10)) << shown.substr(shown.size() > 300 ? shown.size() - 300 : 0);
        sendKeys(proc, "F");
        EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
        readConsole("\x01never", 0);

        // Every line shown is a whole line of the log, in order; the notes
        // count the rest.
        std::vector<std::string> logged = linesOf(readFile(log));
        unsigned long shown_lines = 0, missed = 0;
        size_t next = 0;
        for (const std::string &line : linesOf(textAfter(shown, notice))) {
            if (line.find(note) != std::string::npos) {
                EXPECT_EQ(line.rfind("tarvold: ", 0), 0u) << line;
                missed += strtoul(line.c_str() + 9, nullptr, 10);
                continue;
            }
            while (next < logged.size() && logged[next] != line)
                next++;
            ASSERT_LT(next, logged.size()) << "shown but not a whole line of the log, in order: " << line;
            next++;
            shown_lines++;
        }
        EXPECT_GT(missed, 0u);
        EXPECT_EQ(shown_lines + missed, logged.size());
        closePty(console);
    }
}

TEST_F(Logger, TerminalIsLeftAsItWasFound)
{
    enum Action { TYPE_F, SEND_SIGNAL, CLOSE_DEVICE };
    struct Way {
        const char *what;
        Action action;
        int signal; // for SEND_SIGNAL
        int status;
    } ways[] = {
        {"capital F", TYPE_F, 0, 0},          {"SIGTERM", SEND_SIGNAL, SIGTERM, 0},
        {"SIGQUIT", SEND_SIGNAL, SIGQUIT, 0}, {"SIGUSR1", SEND_SIGNAL, SIGUSR1, 0},
        {"SIGUSR2", SEND_SIGNAL, SIGUSR2, 0}, {"SIGALRM", SEND_SIGNAL, SIGALRM, 0},
        {"SIGPWR", SEND_SIGNAL, SIGPWR, 0},   {"device gone", CLOSE_DEVICE, 0, EIO},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        Pty console = openPty();
        struct termios before;
        tcgetattr(console.hold, &before);
        before.c_lflag |= ECHO | ICANON;
        tcsetattr(console.hold, TCSANOW, &before);
        closePty(device);
        device = openPty();
        start({}, {}, console.hold);

        struct termios during;
        tcgetattr(console.hold, &during);
        EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
        switch (way.action) {
        case TYPE_F: writeAll(console.master, "F"); break;
        case SEND_SIGNAL: kill(proc.pid, way.signal); break;
        case CLOSE_DEVICE: closePty(device); break;
        }
        EXPECT_EQ(waitForExit(proc, 10), way.status) << proc.err_text;
        struct termios after;
        tcgetattr(console.hold, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        closePty(console);
    }
}

// nohup leaves SIGHUP ignored, `&` in a script SIGINT: the logger keeps
// them so (bash's trap '' ignores the signal and its exec keeps it so;
// dash's exec would put it back).
TEST_F(Logger, StopSignalsIgnoredAtStartStayIgnored)
{
    struct Ignored {
        int signal;
        const char *name; // for trap
    } ignored[] = {{SIGHUP, "HUP"}, {SIGINT, "INT"}};
    for (const Ignored &sig : ignored) {
        SCOPED_TRACE(sig.name);
        CaseFolder own(dir.path);
        closePty(device); // nothing left over from the case before
        device = openPty();
        proc = startProcess({"bash", "-c", std::string("trap '' ") + sig.name + "; exec \"$0\" \"$@\"", TARVOLD_PATH,
                             "/D", device.path, "/P", dir.path + "/"},
                            dir.path, {"TZ=UTC"});
        ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text << proc.err_text;
        kill(proc.pid, sig.signal);
        // A caught signal ends the run after the cycle under way at the latest.
        for (long k = 1; k <= 2; k++) {
            writeAll(device.master, cpsRecord(k));
            EXPECT_TRUE(waitForOutput(proc, "CPS, " + std::to_string(k) + ", A", 10))
                << "ended by a signal the shell left ignored";
        }
        EXPECT_TRUE(running(proc));
        kill(proc.pid, SIGTERM);
        EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
    }
}

// A standard stream closed at start (`>&-`) gets the null device, so the
// port cannot take its number. Every write to the log fails here (its name,
// for this minute and the next, leads to /dev/full), so a warning comes at
// once; the device sends F's, more than one read takes.
TEST_F(Logger, ClosedStandardStreamIsNotTakenByThePort)
{
    struct Closed {
        int fd;
        const char *must_not_happen;
    } closed[] = {{1, "console lines reach the device"},
                  {0, "an F from the device ends the run"},
                  {2, "warnings reach the device"}};
    for (const Closed &c : closed) {
        SCOPED_TRACE(c.must_not_happen);
        CaseFolder own(dir.path);
        closePty(device);
        device = openPty();
        time_t t = time(nullptr);
        for (time_t at : {t, t + 60}) {
            struct tm when;
            gmtime_r(&at, &when);
            char name[32];
            strftime(name, sizeof name, "%m%d%H%M.txt", &when);
            ASSERT_EQ(symlink("/dev/full", (dir.path + "/" + name).c_str()), 0);
        }
        proc = startProcess({"sh", "-c", "exec \"$0\" \"$@\" " + std::to_string(c.fd) + ">&-", TARVOLD_PATH, "/D",
                             device.path, "/P", dir.path + "/", "/W", "HELO"},
                            dir.path, {"TZ=UTC"});
        std::string got;
        ASSERT_TRUE(readDeviceUntil(device, got, "HELO\n", 10)) << got;
        char target[256] = "";
        ssize_t size = readlink(("/proc/" + std::to_string(proc.pid) + "/fd/" + std::to_string(c.fd)).c_str(),
                                target, sizeof target - 1);
        EXPECT_EQ(std::string(target, size > 0 ? (size_t)size : 0), "/dev/null");
        writeAll(device.master, std::string(300, 'F'));
        // Two cycles at least: the F's, then a silent read of 2.44 s.
        readDeviceUntil(device, got, "\x01never", 6);
        EXPECT_EQ(got, "HELO\n");
        EXPECT_TRUE(running(proc)) << "the run ended";
        kill(proc.pid, SIGTERM);
        EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
    }
}

// A shell with job control, played by a session leader whose terminal is
// `console`: it starts the logger in a process group of its own, in the
// foreground, stdin the console and stdout and stderr `out`, tells the test
// the logger's pid, and then does the shell's part of the test,
// `part(logger)`, which returns the logger's wait status once it is done.
// The leader's exit status is the logger's. The test says "go" to the
// leader and hears from it over a pipe each way. Whatever the outcome, no
// leader and no logger are left behind.
struct Shell {
    template <typename Part>
    bool start(const Pty &console, int out, const std::vector<std::string> &args, Part part)
    {
        if (pipe2(to_leader, O_CLOEXEC) != 0 || pipe2(from_leader, O_CLOEXEC) != 0)
            return false;
        std::vector<const char *> argv = {TARVOLD_PATH};
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        leader.pid = fork();
        if (leader.pid == 0) {
            setsid();
            ioctl(console.hold, TIOCSCTTY, 0);
            signal(SIGTTOU, SIG_IGN);
            pid_t child = fork();
            if (child == 0) {
                setpgid(0, 0);
                tcsetpgrp(console.hold, getpid()); // in the foreground at start
                signal(SIGTTOU, SIG_DFL);
                dup2(console.hold, 0);
                dup2(out, 1);
                dup2(out, 2);
                execv(TARVOLD_PATH, const_cast<char *const *>(argv.data()));
                _exit(127);
            }
            setpgid(child, child);
            int status = tell(&child, sizeof child) ? part(child) : 126 << 8;
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        close(to_leader[0]);
        close(from_leader[1]);
        return leader.pid > 0 && hear(&logger, sizeof logger, 10);
    }
    ~Shell()
    {
        if (leader.pid > 0) {
            if (logger > 0)
                kill(-logger, SIGKILL);
            kill(leader.pid, SIGKILL);
            waitForExit(leader, 5);
        }
        for (int fd : {to_leader[1], from_leader[0]})
            if (fd >= 0)
                close(fd);
    }
    // The leader's side.
    bool toldToGo()
    {
        char go;
        return read(to_leader[0], &go, 1) == 1;
    }
    bool tell(const void *what, size_t size) { return write(from_leader[1], what, size) == (ssize_t)size; }
    // The test's side.
    void go() { writeAll(to_leader[1], "g"); }
    bool hear(void *what, size_t size, double seconds)
    {
        struct pollfd told = {from_leader[0], POLLIN, 0};
        return poll(&told, 1, (int)(seconds * 1000)) > 0 && read(from_leader[0], what, size) == (ssize_t)size;
    }
    Process leader;
    pid_t logger = -1;
    int to_leader[2] = {-1, -1}, from_leader[2] = {-1, -1};
};

// Started in the foreground of its terminal and then moved to the
// background (as Ctrl+Z and bg do): it neither reads the terminal there
// (SIGTTIN would stop the logging) nor hangs on SIGTTOU when it puts the
// terminal back at its end.
TEST_F(Logger, MovedToTheBackgroundItLogsOnAndEnds)
{
    Pty console = openPty();
    struct termios before;
    tcgetattr(console.hold, &before);
    TempDir elsewhere;
    std::string console_out = elsewhere.path + "/console.out";
    int out = open(console_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);

    // On "go", the shell's "bg": the logger loses the terminal.
    Shell shell;
    ASSERT_TRUE(shell.start(console, out, {"/D", device.path, "/P", dir.path + "/"}, [&](pid_t logger) {
        if (shell.toldToGo()) {
            tcsetpgrp(console.hold, getpgrp());
            shell.tell("b", 1);
        }
        int status = 0;
        waitpid(logger, &status, 0);
        return status;
    }));
    close(out);

    ASSERT_TRUE(waitForFileText(console_out, "for exit.\n\n", 10)) << readFile(console_out);
    struct termios during;
    tcgetattr(console.hold, &during);
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
    shell.go();
    char bg;
    ASSERT_TRUE(shell.hear(&bg, 1, 10));

    writeAll(console.master, "F"); // typed while in the background: not for it
    writeAll(device.master, cpsRecord(1));
    std::string log = dir.path + "/" + waitForFileIn(dir.path, 10);
    ASSERT_TRUE(waitForFileText(log, "CPS, 1, A", 10));
    writeAll(device.master, cpsRecord(2));
    ASSERT_TRUE(waitForFileText(log, "CPS, 2, A", 10)) << "stopped in the background";

    kill(shell.logger, SIGTERM);
    EXPECT_EQ(waitForExit(shell.leader, 10), 0) << readFile(console_out);
    struct termios after;
    tcgetattr(console.hold, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    closePty(console);
}

// Ctrl+Z gives the terminal back as the logger found it before it stops;
// fg makes the keys raw again, so a single F, without Enter, ends the run.
TEST_F(Logger, StoppedWithCtrlZAndContinuedWithFgTheKeysAreRawAgain)
{
    Pty console = openPty();
    struct termios before;
    tcgetattr(console.hold, &before);
    before.c_lflag |= ECHO | ICANON | ISIG;
    before.c_cc[VSUSP] = 032; // Ctrl+Z
    tcsetattr(console.hold, TCSANOW, &before);

    // On a stop the shell takes the terminal back and sets its own (line)
    // modes, and tells the test what it found; on "go", its "fg", it gives
    // the terminal to the logger and continues it.
    Shell shell;
    ASSERT_TRUE(shell.start(console, console.hold, {"/D", device.path, "/P", dir.path + "/"}, [&](pid_t logger) {
        int status = 0;
        waitpid(logger, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
            struct termios found;
            tcgetattr(console.hold, &found);
            tcsetpgrp(console.hold, getpgrp());
            struct termios line_modes = found;
            line_modes.c_lflag |= ICANON | ECHO;
            tcsetattr(console.hold, TCSANOW, &line_modes);
            if (shell.tell(&found.c_lflag, sizeof found.c_lflag) && shell.toldToGo()) {
                tcsetpgrp(console.hold, logger);
                kill(-logger, SIGCONT);
            }
            waitpid(logger, &status, 0);
        }
        return status;
    }));

    std::string shown;
    ASSERT_TRUE(readDeviceUntil(console, shown, "for exit.\n\n", 10)) << shown;
    struct termios during;
    tcgetattr(console.hold, &during);
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);

    writeAll(console.master, "\x1a");
    tcflag_t found = 0;
    ASSERT_TRUE(shell.hear(&found, sizeof found, 10)) << "not stopped by Ctrl+Z";
    EXPECT_EQ(found, before.c_lflag) << "the terminal was not given back as found on Ctrl+Z";

    writeAll(device.master, cpsRecord(1)); // waits in the port while the logger is stopped
    shell.go();
    std::string log = dir.path + "/" + waitForFileIn(dir.path, 10);
    EXPECT_TRUE(waitForFileText(log, "CPS, 1, A", 10)) << "no logging after fg";
    writeAll(console.master, "F");
    EXPECT_EQ(waitForExit(shell.leader, 10), 0) << "F alone did not end the run: the keys were not raw again";
    struct termios after;
    tcgetattr(console.hold, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    closePty(console);
}

// macOS' poll() takes no devices: it answers POLLNVAL for a port or a
// terminal. Under a shim that makes this poll() do the same, the records
// still reach the log and the console, and capital F from the terminal
// still ends the run.
TEST_F(Logger, PollThatRefusesDevicesStillLogsAndStopsOnF)
{
    const std::string lines = "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n<stamp>,   23, CPS, 2, A, 6, B, 7, C\n";
    struct Case {
        bool console_on_terminal; // stdout the terminal too, else a pipe
        const char *what;
    } cases[] = {
        {false, "port and keyboard refused by poll, console a pipe"},
        {true, "the console output a terminal as well"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir own;
        Pty console = openPty();
        closePty(device);
        device = openPty();
        std::vector<std::string> argv = {TARVOLD_PATH, "/D", device.path, "/P", own.path + "/"};
        if (c.console_on_terminal)
            argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" >" + console.path});
        proc = startProcess(argv, own.path,
                            {"LD_PRELOAD=" POLLNVAL_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0", "TZ=UTC"},
                            console.hold);
        std::string shown;
        auto console_shows = [&](const std::string &text) {
            if (c.console_on_terminal)
                return readDeviceUntil(console, shown, text, 10);
            bool seen = waitForOutput(proc, text, 10);
            shown = proc.out_text;
            return seen;
        };
        ASSERT_TRUE(console_shows("for exit.")) << shown << proc.err_text;
        writeAll(device.master, cpsRecord(1));
        ASSERT_TRUE(console_shows("CPS, 1, A, 6, B, 7, C")) << shown << proc.err_text;
        writeAll(device.master, cpsRecord(2));
        ASSERT_TRUE(console_shows("CPS, 2, A, 6, B, 7, C")) << shown << proc.err_text;
        writeAll(console.master, "F");
        EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
        // F may come in time for this cycle, or for the next (silent) one.
        std::string log = withoutStamps(textOfOnlyFile(own.path));
        EXPECT_TRUE(log == lines || log == lines + "<stamp>,    0, \n") << log;
        closePty(console);
        proc = Process();
    }
}

TEST_F(Logger, StdinAtEndOfFileKeepsLogging)
{
    start({}, {}, open("/dev/null", O_RDONLY));
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
    writeAll(device.master, cpsRecord(2));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 2, A", 10));
    kill(proc.pid, SIGTERM);
    EXPECT_EQ(waitForExit(proc, 10), 0);
}

TEST_F(Logger, OverLongValueIsRefusedBeforeAnythingOpens)
{
    Process p = startProcess({TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/", "/S", std::string(52, 's')},
                             dir.path);
    EXPECT_EQ(waitForExit(p, 10), 1);
    EXPECT_NE(p.err_text.find("/S is longer than 51 characters"), std::string::npos) << p.err_text;
    EXPECT_TRUE(filesIn(dir.path).empty());
}

TEST_F(Logger, HelpEndsTheRunWithoutOpeningAnything)
{
    Process p = startProcess({TARVOLD_PATH, "/W", "hello", "/H", "/D", device.path}, dir.path);
    EXPECT_EQ(waitForExit(p, 10), 0);
    EXPECT_NE(p.out_text.find("/C : port number.\n"), std::string::npos);
    EXPECT_TRUE(filesIn(dir.path).empty());
    std::string got;
    EXPECT_FALSE(readDeviceUntil(device, got, "hello", 0.3));
}

TEST(Habits, HelpAndVersionAnswerInBothWorldsWithStatusZero)
{
    TempDir dir;
    Process reference = startProcess({TARVOLD_PATH, "/H"}, dir.path);
    ASSERT_EQ(waitForExit(reference, 10), 0);
    const std::string help = helpWithoutTheMinute(reference.out_text);
    ASSERT_EQ(help.rfind("tarvold " TARVOLD_VERSION " - serial record logger\n/C : port number.\n", 0), 0u)
        << help;
    const std::string version = "tarvold " TARVOLD_VERSION "\n";
    struct Form {
        std::vector<std::string> args;
        const std::string &output; // all of stdout
        const char *what;
    } forms[] = {
        {{"/?"}, help, "the Windows habit"},
        {{"-h"}, help, "short POSIX form"},
        {{"--help"}, help, "long POSIX form"},
        {{"/W", "hi", "/?", "/C", "4"}, help, "ends the scan where it stands"},
        {{"/V"}, version, "version, slash form"},
        {{"-V"}, version, "short POSIX form"},
        {{"--version"}, version, "long POSIX form, no banner"},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.what);
        std::vector<std::string> argv = {TARVOLD_PATH};
        argv.insert(argv.end(), f.args.begin(), f.args.end());
        Process p = startProcess(argv, dir.path);
        EXPECT_EQ(waitForExit(p, 10), 0);
        EXPECT_EQ(helpWithoutTheMinute(p.out_text), f.output);
        EXPECT_EQ(p.err_text, "");
    }
    EXPECT_TRUE(filesIn(dir.path).empty());
}

// /L names the ports and opens none of them: no open of a listed device
// shows up in inotify while it runs.
TEST(Habits, PortListOpensNoPort)
{
    TempDir dir;
    Process first = startProcess({TARVOLD_PATH, "/L"}, dir.path);
    ASSERT_EQ(waitForExit(first, 10), 0);
    std::vector<std::string> devices;
    for (size_t at = 0; at < first.out_text.size();) {
        size_t end = first.out_text.find('\n', at);
        std::string line = first.out_text.substr(at, end - at);
        at = end == std::string::npos ? end : end + 1;
        EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
        size_t arrow = line.find(" -> ");
        std::string device = line.substr(arrow == std::string::npos ? 0 : arrow + 4);
        devices.push_back(device.substr(0, device.find(' ')));
    }
    if (devices.empty()) {
        EXPECT_EQ(first.err_text, "tarvold: no serial ports found\n");
        GTEST_SKIP() << "this machine has no serial ports to watch";
    }
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    for (const std::string &d : devices)
        EXPECT_GE(inotify_add_watch(watch, d.c_str(), IN_OPEN), 0) << d;
    Process second = startProcess({TARVOLD_PATH, "/L"}, dir.path);
    EXPECT_EQ(waitForExit(second, 10), 0);
    EXPECT_EQ(second.out_text, first.out_text);
    char events[4096];
    EXPECT_LE(read(watch, events, sizeof events), 0) << "a listed port was opened";
    // The watch does see an open: the check above could fail.
    int fd = open(devices[0].c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        struct pollfd p = {watch, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 5000), 1);
        close(fd);
    }
    close(watch);
}

TEST_F(Logger, LogFileThatCannotBeCreatedEndsTheRun)
{
    Process p = startProcess({TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/missing/"}, dir.path);
    EXPECT_EQ(waitForExit(p, 10), ENOENT);
    EXPECT_NE(p.err_text.find("cannot create log file " + dir.path + "/missing/"), std::string::npos)
        << p.err_text;
    // The port was released: another run can have it.
    start();
    sendKeys(proc, "F");
    EXPECT_EQ(waitForExit(proc, 10), 0);
}

// A log folder on a 64 KiB tmpfs, unmounted whatever the test's outcome.
struct SmallDisk {
    explicit SmallDisk(const std::string &where) : path(where)
    {
        mkdir(path.c_str(), 0700);
        runCommand({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", path}, 20, {}, &status);
    }
    ~SmallDisk()
    {
        if (status == 0)
            runCommand({"umount", "-l", path}, 20);
    }
    // Takes all the space left; returns the filler's name.
    std::string fill() const
    {
        std::string filler = path + "/filler";
        int fd = creat(filler.c_str(), 0600);
        std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
        return filler;
    }
    std::string path;
    int status = -1;
};

TEST_F(Logger, FullDiskIsReportedOnceAndTheLogResumes)
{
    SmallDisk disk(dir.path + "/small");
    if (disk.status != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (mount needs root)";
    start({"/P", disk.path + "/"});
    std::string filler = disk.fill();
    const std::string report = "tarvold: cannot write log file " + disk.path + "/";

    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, report, 10, true)) << proc.err_text;
    writeAll(device.master, cpsRecord(2));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 2, A", 10)); // the console goes on
    EXPECT_NE(proc.err_text.find("No space left on device"), std::string::npos) << proc.err_text;
    EXPECT_EQ(proc.err_text.find(report), proc.err_text.rfind(report)) << "reported once";

    unlink(filler.c_str());
    writeAll(device.master, cpsRecord(3));
    ASSERT_TRUE(waitForOutput(proc, "is written again", 10, true)) << proc.err_text;
    kill(proc.pid, SIGTERM);
    EXPECT_EQ(waitForExit(proc, 10), 0);
    std::vector<std::string> files = filesIn(disk.path);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(readFile(disk.path + "/" + files[0]).find("CPS, 3, A, 6, B, 7, C\n"), std::string::npos);
}

// How many timestamps stand in the middle of a line.
int stampsMidLine(const std::string &log)
{
    std::string marked = withoutStamps(log);
    int count = 0;
    for (size_t at = 0; (at = marked.find("<stamp>, ", at)) != std::string::npos; at++)
        if (at != 0 && marked[at - 1] != '\n')
            count++;
    return count;
}

// A write cut short by the full disk leaves half a line in the file: the
// next line that gets in starts on a line of its own.
TEST_F(Logger, AWriteCutShortByAFullDiskLeavesNoTimestampMidLine)
{
    SmallDisk disk(dir.path + "/small");
    if (disk.status != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (mount needs root)";
    start({"/P", disk.path + "/"});
    writeAll(device.master, cpsRecord(0));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 0, A", 10));
    // The log file's first page is taken; the rest of the disk is filled,
    // so the write that crosses the page's end is cut short.
    std::string filler = disk.fill();
    const std::string report = "tarvold: cannot write log file " + disk.path + "/";
    int k = 1;
    for (; k < 400 && proc.err_text.find(report) == std::string::npos; k += 4) {
        writeAll(device.master, cpsRecord(k) + cpsRecord(k + 1) + cpsRecord(k + 2) + cpsRecord(k + 3));
        ASSERT_TRUE(waitForOutput(proc, "CPS, " + std::to_string(k + 3) + ", A", 10));
        collectQuietly(proc);
    }
    ASSERT_NE(proc.err_text.find(report), std::string::npos) << "the disk never filled";
    unlink(filler.c_str());
    writeAll(device.master, cpsRecord(1000));
    ASSERT_TRUE(waitForOutput(proc, "is written again", 10, true)) << proc.err_text;
    kill(proc.pid, SIGTERM);
    EXPECT_EQ(waitForExit(proc, 10), 0);
    std::string log = readFile(disk.path + "/" + filesIn(disk.path).at(0));
    EXPECT_NE(log.find("CPS, 1000, A, 6, B, 7, C\n"), std::string::npos) << log;
    EXPECT_EQ(stampsMidLine(log), 0) << log;
}

// Sends records from `k` on, a quarter of a second apart, until one lands in
// the file `name` (or 10 s have passed); `k` is left at the one that did.
// Returns the seconds from `since` to when it was sent.
double sendUntilLogged(Pty &device, int &k, const std::string &name, double since)
{
    for (double until = now() + 10; now() < until; k++) {
        double sent = now();
        writeAll(device.master, cpsRecord(k));
        if (waitForFileText(name, cpsRecord(k).substr(0, 9), 0.25))
            return sent - since;
    }
    return 1e9;
}

// Today's log file removed or renamed while the logger runs: the name is
// looked at once a second, and the lines from then on land in a new file of
// the same name, with one warning.
TEST_F(Logger, LogFileRemovedOrMovedIsMadeAgainByItsName)
{
    struct Case {
        const char *what;
        std::string moved_to; // "" removes the file
    } cases[] = {
        {"rm", ""},
        {"mv to another name", "moved.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        start();
        std::string name = dir.path + "/" + waitForFileIn(dir.path, 10);
        writeAll(device.master, cpsRecord(10));
        ASSERT_TRUE(waitForFileText(name, "CPS, 10, A", 10));
        double moved = now();
        if (c.moved_to.empty())
            ASSERT_EQ(unlink(name.c_str()), 0);
        else
            ASSERT_EQ(rename(name.c_str(), (dir.path + "/" + c.moved_to).c_str()), 0);
        int k = 11;
        EXPECT_LT(sendUntilLogged(device, k, name, moved), 1 + 2.0) << "a second, and slack";
        writeAll(device.master, cpsRecord(99));
        EXPECT_TRUE(waitForFileText(name, "CPS, 99, A", 10)) << proc.err_text;
        kill(proc.pid, SIGTERM);
        ASSERT_EQ(waitForExit(proc, 10), 0);
        const std::string warning = "was removed or renamed; writing to a new file of that name\n";
        EXPECT_NE(proc.err_text.find("tarvold: log file " + name + " " + warning), std::string::npos)
            << proc.err_text;
        EXPECT_EQ(proc.err_text.find(warning), proc.err_text.rfind(warning)) << "warned once";
        std::string log = readFile(name);
        EXPECT_EQ(log.find("CPS, 10, A"), std::string::npos) << log;
        EXPECT_NE(log.find("CPS, 99, A, 6, B, 7, C\n"), std::string::npos) << log;
        if (!c.moved_to.empty()) { // what came before the look is in the moved file
            std::string old_log = readFile(dir.path + "/" + c.moved_to);
            for (int before = 10; before < k; before++)
                EXPECT_NE(old_log.find(cpsRecord(before).substr(0, 9)), std::string::npos) << old_log;
        }
    }
}

// The log folder removed: tried again each cycle, with one warning; once
// the folder is made again, the file is made again in it.
TEST_F(Logger, LogFolderRemovedAndMadeAgain)
{
    std::string logs = dir.path + "/logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    start({"/P", logs + "/"});
    std::string name = logs + "/" + waitForFileIn(logs, 10);
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForFileText(name, "CPS, 1, A", 10));
    runCommand({"rm", "-r", logs}, 10);
    const std::string gone = "tarvold: log file " + name +
                             " was removed or renamed and cannot be made again: No such file or directory; "
                             "trying again each cycle\n";
    writeAll(device.master, cpsRecord(2));
    ASSERT_TRUE(waitForOutput(proc, gone, 10, true)) << proc.err_text;
    ASSERT_TRUE(waitForOutput(proc, "CPS, 2, A", 10)); // the console goes on
    writeAll(device.master, cpsRecord(4)); // one more cycle that tries again, quietly
    ASSERT_TRUE(waitForOutput(proc, "CPS, 4, A", 10));
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    writeAll(device.master, cpsRecord(3));
    EXPECT_TRUE(waitForFileText(name, "CPS, 3, A", 10)) << proc.err_text;
    kill(proc.pid, SIGTERM);
    ASSERT_EQ(waitForExit(proc, 10), 0);
    EXPECT_EQ(proc.err_text, gone + "tarvold: log file " + name +
                                 " was removed or renamed; writing to a new file of that name\n");
}

// The log volume dies (writes fail with EIO) and comes back at the same
// place: the logger opens the file again by its name and the lines go on in
// it.
TEST_F(Logger, DeadVolumeMountedAgainGetsTheNewLines)
{
    LoopDisk disk(dir.path);
    if (!disk.why_not.empty())
        GTEST_SKIP() << disk.why_not;
    std::string logs = disk.path + "/logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    start({"/P", logs + "/"});
    std::string name = logs + "/" + waitForFileIn(logs, 10);
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForFileText(name, "CPS, 1, A", 10));
    sync(); // record 1 is on the disk: this test is about what comes after

    ASSERT_TRUE(disk.shutDown()) << "EXT4_IOC_SHUTDOWN: " << strerror(errno);
    writeAll(device.master, cpsRecord(2));
    ASSERT_TRUE(waitForOutput(proc, "tarvold: cannot write log file " + name + ": Input/output error", 10, true))
        << proc.err_text;
    ASSERT_TRUE(waitForOutput(proc, "CPS, 2, A", 10)); // the console goes on
    ASSERT_TRUE(disk.mountAgain());
    writeAll(device.master, cpsRecord(3));
    EXPECT_TRUE(waitForFileText(name, "CPS, 3, A", 10)) << proc.err_text;
    ASSERT_TRUE(waitForOutput(proc, "tarvold: log file " + name + " is written again\n", 10, true))
        << proc.err_text;
    kill(proc.pid, SIGTERM);
    ASSERT_EQ(waitForExit(proc, 10), 0);
    std::string log = readFile(name);
    EXPECT_NE(log.find("CPS, 1, A, 6, B, 7, C\n"), std::string::npos) << log;
    EXPECT_NE(log.find("CPS, 3, A, 6, B, 7, C\n"), std::string::npos) << log;
    EXPECT_EQ(stampsMidLine(log), 0) << log;
    const std::string report = "cannot write log file";
    EXPECT_EQ(proc.err_text.find(report), proc.err_text.rfind(report)) << "reported once";
}

// A power cut (the volume shut down without flushing its journal, then
// mounted again): what was logged more than 10 s before it is on the disk,
// and all of it once the run had ended, in order or by a port failure.
TEST_F(Logger, PowerCutLosesAtMostTheLastTenSeconds)
{
    enum End { STILL_RUNNING, STOPPED, PORT_FAILED };
    struct Case {
        const char *what;
        double seconds;     // of records, one a second
        End end;            // how the run stands at the cut
        double lost_at_most; // seconds before the cut whose records may be missing
    } cases[] = {
        {"while running", 20, STILL_RUNNING, 10 + 3},
        {"after the run ended", 3, STOPPED, 0},
        {"after a port failure ended the run", 3, PORT_FAILED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        LoopDisk disk(dir.path);
        if (!disk.why_not.empty())
            GTEST_SKIP() << disk.why_not;
        std::string logs = disk.path + "/logs"; // beside lost+found, a folder of its own
        ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
        start({"/P", logs + "/"});
        std::string name = logs + "/" + waitForFileIn(logs, 10);
        std::vector<double> sent_at;
        ASSERT_TRUE(sendOneASecond(device, proc, c.seconds, 10, sent_at))
            << "record " << sent_at.size() - 1 << " not shown";
        if (c.end == STOPPED) {
            kill(proc.pid, SIGTERM);
            ASSERT_EQ(waitForExit(proc, 10), 0);
        } else if (c.end == PORT_FAILED) {
            closePty(device); // unplugged, without /R
            ASSERT_EQ(waitForExit(proc, 10), EIO) << proc.err_text;
            device = openPty();
        }
        double cut = now();
        ASSERT_TRUE(disk.shutDown()) << "EXT4_IOC_SHUTDOWN: " << strerror(errno);
        if (c.end == STILL_RUNNING) {
            kill(proc.pid, SIGTERM);
            waitForExit(proc, 10);
        }
        ASSERT_TRUE(disk.mountAgain());
        expectOnTheDiskAfterTheCut(c.what, readFile(name), sent_at, cut, c.lost_at_most);
    }
}

// /R: the port is waited for and reopened. The logger opens a symbolic link
// (as /dev/serial/by-id/... is one), which the test points at a new pty as
// udev does when an adapter is plugged in again.
class Reconnect : public Logger {
protected:
    void pointLinkAt(const std::string &target)
    {
        std::string next = link + ".next";
        unlink(next.c_str());
        ASSERT_EQ(symlink(target.c_str(), next.c_str()), 0);
        ASSERT_EQ(rename(next.c_str(), link.c_str()), 0); // at once, as udev does
    }
    // The logger on the link with /R, started without waiting for anything.
    void launch(std::vector<std::string> extra = {}, std::vector<std::string> env = {})
    {
        std::vector<std::string> argv = {TARVOLD_PATH, "/D", link, "/P", dir.path + "/", "/R"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        env.push_back("TZ=UTC");
        proc = startProcess(argv, dir.path, env);
    }
    // The adapter goes, and its link with it (first: a pty closed now gives
    // its number to the next one opened, by whichever process).
    void unplug()
    {
        pointLinkAt(links.path + "/gone");
        closePty(device);
        ASSERT_TRUE(waitForOutput(proc, lost, 10)) << proc.out_text << proc.err_text;
    }
    // A case of its own: a new device and, as yet, no link to it.
    void newDeviceWithoutLink()
    {
        closePty(device);
        device = openPty();
        unlink(link.c_str());
    }
    // The silence lines between reads are left out.
    static std::string withoutSilence(const std::string &lines)
    {
        std::string kept, silence = "<stamp>,    0, \n";
        for (size_t at = 0, end; at < lines.size(); at = end) {
            end = lines.find('\n', at);
            end = end == std::string::npos ? lines.size() : end + 1;
            if (lines.compare(at, end - at, silence) != 0)
                kept += lines.substr(at, end - at);
        }
        return kept;
    }
    TempDir links; // beside the log folder, which must hold the log alone
    std::string link = links.path + "/ttyDEVICE";
    const std::string lost = "port lost: ReadFile failed with error 5: Input/output error\n";
};

TEST_F(Reconnect, UnpluggedDeviceIsReopenedAndLoggedInTheSameFile)
{
    pointLinkAt(device.path);
    launch({"/W", "HELO"});
    ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text << proc.err_text;
    std::string got;
    ASSERT_TRUE(readDeviceUntil(device, got, "HELO\n", 10));
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));

    unplug();
    Pty again = openPty();
    // Tries while it leads nowhere fail quietly: one line for the loss only.
    EXPECT_FALSE(waitForOutput(proc, "port back", 2.5)) << proc.out_text;
    EXPECT_TRUE(running(proc));
    double plugged = now();
    pointLinkAt(again.path);
    ASSERT_TRUE(waitForOutput(proc, "port back\n", 10)) << proc.out_text << proc.err_text;
    EXPECT_LT(secondsSince(plugged), 3.0); // one try a second
    got.clear();
    EXPECT_TRUE(readDeviceUntil(again, got, "HELO\n", 10)); // a power-cycled device needs it again
    EXPECT_EQ(got, "HELO\n");
    writeAll(again.master, cpsRecord(2));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 2, A", 10));
    kill(proc.pid, SIGTERM);
    EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
    closePty(again);

    const std::string lines = "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n"
                              "<stamp>, " + lost +
                              "<stamp>, port back\n"
                              "<stamp>,   23, CPS, 2, A, 6, B, 7, C\n";
    EXPECT_EQ(withoutSilence(cycleLines()), lines);
    EXPECT_EQ(withoutSilence(withoutStamps(onlyLog())), lines); // one file across the unplug
    // The journal of a service, whose stdout goes nowhere, tells it too.
    EXPECT_EQ(withoutStamps(proc.err_text), "<stamp>, " + lost + "<stamp>, port back\n");
}

// A port that is not there yet, or held by another program, is waited for:
// one line says so, then a try every second.
TEST_F(Reconnect, PortMissingOrBusyAtStartIsWaitedFor)
{
    struct Case {
        const char *what;
        bool link_at_start; // the link exists from the start (and the port is held) ...
        const char *waiting;  // ... and the line that says why it waits
    } cases[] = {
        {"absent", false, "CreateFile failed with error 2: No such file or directory\n"},
        {"busy", true, "CreateFile failed with error 16: Device or resource busy\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        newDeviceWithoutLink();
        int holder = -1;
        if (c.link_at_start) {
            pointLinkAt(device.path);
            holder = open(device.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        launch();
        ASSERT_TRUE(waitForOutput(proc, "Waiting for " + link + ": " + c.waiting, 10))
            << proc.out_text << proc.err_text;
        EXPECT_FALSE(waitForOutput(proc, notice, 2.5)) << "opened what it cannot have";
        EXPECT_TRUE(filesIn(dir.path).empty()) << "a log file before the port";

        double available = now();
        if (holder >= 0)
            close(holder);
        else
            pointLinkAt(device.path);
        ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text;
        EXPECT_LT(secondsSince(available), 3.0);
        writeAll(device.master, cpsRecord(1));
        ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
        sendKeys(proc, "F");
        EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
        std::string waiting = "Waiting for " + link + ": ";
        EXPECT_EQ(proc.out_text.find(waiting), proc.out_text.rfind(waiting)) << "said once";
        EXPECT_EQ(proc.err_text, waiting + c.waiting) << "said once on stderr too, for the journal";
        EXPECT_EQ(withoutSilence(withoutStamps(onlyLog())), "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n");
    }
}

// While it waits for its port, F and the stop signals still end the run at
// once; the one-second pause between tries looks at both.
TEST_F(Reconnect, WaitingEndsAtOnceOnCapitalFOrAStopSignal)
{
    struct Case {
        const char *what;
        bool lose_first; // waits after a loss (else for a port absent at start)
        int sig;         // the signal sent, 0 for ...
        const char *keys; // ... these keys typed
    } cases[] = {
        {"F at start", false, 0, "F"},
        {"f then F at start", false, 0, "fF"},
        {"SIGTERM at start", false, SIGTERM, ""},
        {"F after a loss", true, 0, "F"},
        {"SIGTERM after a loss", true, SIGTERM, ""},
        {"SIGINT after a loss", true, SIGINT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        newDeviceWithoutLink();
        if (c.lose_first) {
            pointLinkAt(device.path);
            launch();
            ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text;
            unplug();
            // Gone, as an unplugged adapter's link is: the freed pty number
            // may go to a test running beside this one, and must not be
            // opened in its place.
            unlink(link.c_str());
        } else {
            launch();
            ASSERT_TRUE(waitForOutput(proc, "Waiting for ", 10)) << proc.out_text;
        }
        // Past the first pause, so the stop lands inside a later one.
        struct timespec pause = {1, 300 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        double asked = now();
        if (c.sig != 0)
            kill(proc.pid, c.sig);
        else
            sendKeys(proc, c.keys);
        EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
        EXPECT_LT(secondsSince(asked), 2.0); // within about a second
        EXPECT_EQ(filesIn(dir.path).size(), c.lose_first ? 1u : 0u);
    }
}

// The date changes while the port is away: "port back" is the first line of
// the new day's file.
TEST_F(Reconnect, FakeClockPortBackAfterMidnightStartsTheNewDaysFile)
{
    std::string library = faketimeLibrary();
    if (library.empty())
        GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    pointLinkAt(device.path);
    launch({}, {"LD_PRELOAD=" + library, "FAKETIME=@2018-02-06 23:59:58", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                "FAKETIME_NO_CACHE=1"});
    ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text << proc.err_text;
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
    unplug();
    ASSERT_EQ(proc.out_text.find("07.02.2018"), std::string::npos) << "lost too late for the test";
    struct timespec midnight = {3, 0};
    nanosleep(&midnight, nullptr); // the fake clock passes midnight while the port is away
    Pty again = openPty();
    pointLinkAt(again.path);
    ASSERT_TRUE(waitForOutput(proc, "port back\n", 10)) << proc.out_text;
    writeAll(again.master, cpsRecord(2));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 2, A", 10));
    kill(proc.pid, SIGTERM);
    EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
    closePty(again);

    std::vector<std::string> files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "02062359.txt");
    EXPECT_EQ(files[1], "02070000.txt");
    EXPECT_EQ(withoutSilence(withoutStamps(readFile(dir.path + "/" + files[0]))),
              "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n<stamp>, " + lost);
    std::string new_day = readFile(dir.path + "/" + files[1]);
    EXPECT_EQ(new_day.substr(0, 17), "07.02.2018 00:00:") << new_day;
    EXPECT_EQ(withoutSilence(withoutStamps(new_day)), "<stamp>, port back\n<stamp>,   23, CPS, 2, A, 6, B, 7, C\n");
}

class FakeClock : public Logger {
protected:
    void SetUp() override
    {
        library = faketimeLibrary();
        if (library.empty())
            GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
    }
    std::vector<std::string> at(const std::string &moment)
    {
        return {"LD_PRELOAD=" + library, "FAKETIME=@" + moment, "FAKETIME_DONT_FAKE_MONOTONIC=1",
                "FAKETIME_NO_CACHE=1"};
    }
    std::string library;
};

TEST_F(FakeClock, RunCrossingMidnightStartsTheNewDaysFile)
{
    start({"/S", "_A"}, at("2018-02-06 23:59:58"));
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
    // Silent reads go on; wait for the first cycle of the new day.
    ASSERT_TRUE(waitForOutput(proc, "07.02.2018 00:00:", 10)) << proc.out_text;
    writeAll(device.master, cpsRecord(2));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 2, A", 10));
    kill(proc.pid, SIGTERM);
    ASSERT_EQ(waitForExit(proc, 10), 0);

    std::vector<std::string> files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "02062359_A.txt");
    EXPECT_EQ(files[1], "02070000_A.txt");
    std::string old_day = readFile(dir.path + "/" + files[0]);
    std::string new_day = readFile(dir.path + "/" + files[1]);
    EXPECT_EQ(old_day.substr(0, 21), "06.02.2018 23:59:58, ");
    EXPECT_EQ(old_day.find("07.02.2018"), std::string::npos) << old_day;
    EXPECT_EQ(new_day.find("06.02.2018"), std::string::npos) << new_day;
    EXPECT_NE(new_day.find("CPS, 2, A"), std::string::npos) << new_day;
    EXPECT_EQ(new_day.substr(0, 17), "07.02.2018 00:00:");
}

// libfaketime shortens poll() timeouts by its speed; the reads' timing
// comes from the monotonic clock alone, so it stays real.
TEST_F(FakeClock, ReadTimeoutsStayRealUnderAFastClock)
{
    start({}, at("2018-02-06 19:05:07 x3600"));
    double begun = now();
    sendKeys(proc, "F");
    ASSERT_EQ(waitForExit(proc, 15), 0);
    EXPECT_GE(secondsSince(begun), silent_read_seconds);
    EXPECT_EQ(cycleLines(), "<stamp>,    0, \n");
}

TEST_F(FakeClock, ExistingLogFileOfTheSameNameIsAppendedTo)
{
    std::string name = dir.path + "/02061905.txt";
    writeAll(creat(name.c_str(), 0644), "earlier run\n");
    start({}, at("2018-02-06 19:05:07"));
    sendKeys(proc, "F");
    writeAll(device.master, cpsRecord(1));
    ASSERT_EQ(waitForExit(proc, 10), 0);
    EXPECT_EQ(withoutStamps(readFile(name)), "earlier run\n<stamp>,   23, CPS, 1, A, 6, B, 7, C\n");
}

} // namespace
