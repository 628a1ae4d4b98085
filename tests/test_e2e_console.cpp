// The console and the signals end to end: F, stop signals, the terminal, job control, standard streams.
#include "e2e_fixture.h"

namespace {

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

// A line at full speed ends a read every few hundred microseconds; the
// keyboard is looked at less often than that, but F is still seen at once,
// also after 200 other keys typed before it.
TEST_F(Logger, CapitalFEndsTheRunWhileTheLineSendsAtFullSpeed)
{
    start();
    std::string burst;
    for (long k = 1; k <= 100; k++)
        burst += cpsRecord(k);
    ASSERT_EQ(fcntl(device.master, F_SETFL, fcntl(device.master, F_GETFL) | O_NONBLOCK), 0);
    double begun = now(), f_at = 0;
    while (running(proc) && secondsSince(begun) < 15) {
        ssize_t w = write(device.master, burst.data(), burst.size()); // as much as the pty takes
        (void)w;
        if (f_at == 0 && secondsSince(begun) > 0.5) {
            sendKeys(proc, std::string(200, 'x') + "F");
            f_at = now();
        }
    }
    ASSERT_EQ(waitForExit(proc, 5), 0);
    ASSERT_GT(f_at, 0);
    EXPECT_LT(secondsSince(f_at), 5) << "the device sent on for " << secondsSince(f_at) << " s after F";
    EXPECT_NE(cycleLines().find("CPS, 100, A"), std::string::npos); // it did log at full speed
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

// A signal at once after a record's line, or 0.3 s into the silent read
// after it: the run ends at once, and a read cut short with no byte in it
// logs nothing (an empty line stands for 2.44 s of silence).
TEST_F(Logger, StopSignalsEndTheRunInOrder)
{
    for (double into_the_read : {0.0, 0.3})
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPWR}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " after " + std::to_string(into_the_read) + " s");
            CaseFolder own(dir.path);
            start();
            writeAll(device.master, cpsRecord(1));
            ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
            struct timespec pause = {0, (long)(into_the_read * 1e9)};
            nanosleep(&pause, nullptr); // the fault's shape, not a wait for the logger
            double sent = now();
            kill(proc.pid, sig);
            EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
            // The read under way returns at once: a run that sat out the rest
            // of it (2.14 s after 0.3 s) would end close to 2 s.
            EXPECT_LT(secondsSince(sent), 1.2);
            EXPECT_EQ(withoutStamps(onlyLog()), "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n");
        }
}

// A stop signal that comes after the stop flag was looked at and before the
// wait begins (a preloaded read() or poll() raises it there) still ends the
// wait at once, instead of after it: 2.4 s for a record's first byte, 2.44 s
// on a silent line, 1 s of /R's pause.
TEST_F(Logger, StopSignalJustBeforeAWaitEndsItAtOnce)
{
    struct Case {
        const char *wait;     // the shim's STOPRACE_SHIM
        bool record_first;    // a record sent and logged first
        bool poll_refuses;    // the pollnval shim too: the wait is select()'s
        bool port_missing;    // /R, waiting for a port that is not there
        const char *log;      // the log after the run, "-" for no log file
        const char *what;
    } cases[] = {
        {"read", true, false, false, "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n", "a record's first byte (VTIME)"},
        {"poll", false, false, false, "", "a silent line's poll()"},
        {"poll", false, true, false, "", "a silent line's select(), where poll() takes no devices"},
        {"poll", false, false, true, "-", "the pause of /R"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir own;
        std::string preload = std::string("LD_PRELOAD=" STOPRACE_SHIM) + (c.poll_refuses ? " " POLLNVAL_SHIM : "");
        std::vector<std::string> argv = {TARVOLD_PATH, "/D", c.port_missing ? own.path + "/absent" : device.path,
                                         "/P", own.path + "/"};
        if (c.port_missing)
            argv.push_back("/R");
        proc = startProcess(argv, own.path,
                            {preload, std::string("STOPRACE_SHIM=") + c.wait,
                             "ASAN_OPTIONS=verify_asan_link_order=0", "TZ=UTC"});
        if (c.record_first) {
            ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.err_text;
            writeAll(device.master, cpsRecord(1));
        }
        ASSERT_TRUE(waitForOutput(proc, "stop signal raised", 10, true)) << proc.out_text << proc.err_text;
        double raised = now();
        EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
        EXPECT_LT(secondsSince(raised), 0.5) << "the wait was sat out";
        if (std::string(c.log) == "-")
            EXPECT_TRUE(filesIn(own.path).empty());
        else
            EXPECT_EQ(withoutStamps(textOfOnlyFile(own.path)), c.log);
        proc = Process();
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

// Ctrl+S (XOFF) stops the terminal's output and Ctrl+Q (XON) starts it
// again, as on a terminal a shell leaves (openPty's are raw, without them).
void obeyXonXoff(const Pty &console)
{
    struct termios tio;
    tcgetattr(console.hold, &tio);
    tio.c_iflag |= IXON;
    tio.c_cc[VSTOP] = 0x13;
    tio.c_cc[VSTART] = 0x11;
    tcsetattr(console.hold, TCSANOW, &tio);
}

// How many of the process's open descriptors lead to `path`.
int descriptorsOn(pid_t pid, const std::string &path)
{
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    int count = 0;
    for (const std::string &fd : filesIn(folder)) {
        char target[512];
        ssize_t size = readlink((folder + "/" + fd).c_str(), target, sizeof target - 1);
        if (size > 0 && std::string(target, (size_t)size) == path)
            count++;
    }
    return count;
}

// A service's stdout is the null device: the console's lines are not
// written there at all (a system call a cycle saved). Every byte the run
// writes is the log's.
TEST_F(Logger, ConsoleOnTheNullDeviceIsNotWrittenTo)
{
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null, 0);
    proc = startProcess({TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/"}, dir.path, {"TZ=UTC"}, -1, null);
    close(null);
    std::string log = dir.path + "/" + waitForFileIn(dir.path, 10);
    auto written = [&] {
        std::string io = readFile("/proc/" + std::to_string(proc.pid) + "/io");
        size_t at = io.find("wchar:");
        return at == std::string::npos ? -1L : strtol(io.c_str() + at + 6, nullptr, 10);
    };
    auto logSize = [&] { return (long)readFile(log).size(); };
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForLogBody(log, squeezed(cpsRecord(1)), 10));
    long before = written(), log_before = logSize();
    ASSERT_GE(before, 0) << "no /proc/PID/io";
    // Record 2's console line, if it were written, would come before
    // record 3's log line.
    for (long k : {2, 3}) {
        writeAll(device.master, cpsRecord(k));
        ASSERT_TRUE(waitForLogBody(log, squeezed(cpsRecord(k)), 10));
    }
    EXPECT_EQ(written() - before, logSize() - log_before);
    sendKeys(proc, "F");
    EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
}

// A console that takes nothing for a while: the log goes on, the console
// shows whole lines only and then says how many it missed.
TEST_F(Logger, ConsoleThatTakesNothingDoesNotHoldUpTheLog)
{
    enum Console { PIPE, STOPPED_TERMINAL, UNREAD_TERMINAL };
    enum Way { AS_IS, NO_PROC, OTHER_USER };
    struct Stall {
        const char *what;
        Console console; // a pipe nobody reads, a terminal stopped with XOFF, one nobody reads
        Way way;         // as it is, or where stdout cannot be opened again through /proc
    } stalls[] = {
        {"a pipe nobody reads", PIPE, AS_IS},
        {"a terminal stopped with XOFF", STOPPED_TERMINAL, AS_IS},
        {"a terminal nobody reads, no /proc", UNREAD_TERMINAL, NO_PROC},
        {"root's terminal nobody reads, the logger another user", UNREAD_TERMINAL, OTHER_USER},
    };
    // A terminal nobody reads is one as a shell leaves it: line feeds go out
    // as CR LF, so a line needs room for more than its bytes.
    const char *other_user = "65534"; // nobody: not in the terminal's group tty
    const std::string no_proc = "umount -l /proc && exec \"$0\"";
    std::string sent;
    for (long k = 1; k <= 3000; k++) // about 70 kB, more than twice the pipe's room as lines
        sent += cpsRecord(k);
    const std::string note = " not shown here (the console took no output); they are in the log file\n";

    for (const Stall &stall : stalls) {
        SCOPED_TRACE(stall.what);
        bool on_terminal = stall.console != PIPE;
        CaseFolder own(dir.path);
        closePty(device);
        device = openPty();
        Pty console = openPty();
        obeyXonXoff(console);
        std::vector<std::string> argv = {TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/"};
        if (stall.way != AS_IS && geteuid() != 0) {
            printf("SKIPPED: %s: unshare and setpriv need root\n", stall.what);
            continue;
        }
        if (stall.way == NO_PROC && runCommand({"unshare", "-m", "sh", "-c", no_proc + " /V", TARVOLD_PATH}, 10).empty()) {
            printf("SKIPPED: %s: the logger does not run without /proc here (a sanitizer build needs it)\n",
                   stall.what);
            continue;
        }
        if (stall.way == NO_PROC) // a mount namespace of its own, without /proc
            argv.insert(argv.begin(), {"unshare", "-m", "sh", "-c", no_proc + " \"$@\""});
        if (stall.way == OTHER_USER) {
            ASSERT_EQ(chown(device.path.c_str(), 65534, 65534), 0);
            ASSERT_EQ(chown(dir.path.c_str(), 65534, 65534), 0);
            argv.insert(argv.begin(), {"setpriv", std::string("--reuid=") + other_user,
                                       std::string("--regid=") + other_user, "--clear-groups"});
        }
        proc = startProcess(argv, dir.path, {"TZ=UTC"}, -1, on_terminal ? console.hold : -1);
        std::string shown;
        // Takes in what the console shows until it holds `needle`.
        auto readConsole = [&](const std::string &needle, double seconds) {
            if (on_terminal)
                return readDeviceUntil(console, shown, needle, seconds);
            bool found = waitForOutput(proc, needle, seconds);
            shown = proc.out_text;
            return found;
        };
        ASSERT_TRUE(readConsole(notice, 10)) << shown << proc.err_text;
        if (stall.console == UNREAD_TERMINAL) {
            struct termios tio;
            tcgetattr(console.hold, &tio);
            tio.c_oflag |= OPOST | ONLCR;
            tcsetattr(console.hold, TCSANOW, &tio);
        }
        if (on_terminal) {
            if (stall.console == STOPPED_TERMINAL)
                writeAll(console.master, "\x13");
            // Through /proc the logger opens a file of its own on the terminal.
            EXPECT_EQ(descriptorsOn(proc.pid, console.path), stall.way == AS_IS ? 2 : 1);
        }
        std::string log = dir.path + "/" + waitForFileIn(dir.path, 10);

        writeAll(device.master, sent);
        EXPECT_TRUE(waitForLogBody(log, cpsRecord(3000), 30)) << "the log stopped with the console";
        EXPECT_EQ(logBody(readFile(log)), squeezed(sent));
        int waiting = 0;
        if (!on_terminal) {
            ioctl(proc.out, FIONREAD, &waiting);
            EXPECT_GT(waiting, 48000) << "the pipe was not full"; // 16 pages, not all of them full
        }

        if (stall.console == STOPPED_TERMINAL)
            writeAll(console.master, "\x11");
        EXPECT_TRUE(readConsole(note.substr(0, note.size() - 1), 10))
            << shown.substr(shown.size() > 300 ? shown.size() - 300 : 0);
        sendKeys(proc, "F");
        EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
        readConsole("\x01never", 0);

        // Every line shown is a whole line of the log, in order; the notes
        // count the rest.
        // (Without the CRs a terminal adds, and those of the log's raw lines.)
        auto withoutCRs = [](std::string text) {
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            return text;
        };
        shown = withoutCRs(shown);
        std::vector<std::string> logged = linesOf(withoutCRs(readFile(log)));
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

// The operator's terminal, stdout and stderr alike, stopped with Ctrl+S
// while the log file is removed: the warning waits with the console lines,
// the new file gets the lines at once, and once the terminal takes output
// again it says how many messages it missed.
TEST_F(Logger, WarningsOnAStoppedTerminalDoNotHoldUpTheLog)
{
    Pty console = openPty();
    obeyXonXoff(console);
    proc = startProcess({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/"},
                        dir.path, {"TZ=UTC"}, -1, console.hold);
    std::string shown;
    ASSERT_TRUE(readDeviceUntil(console, shown, notice, 10)) << shown;
    std::string log = dir.path + "/" + waitForFileIn(dir.path, 10);
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForFileText(log, "CPS, 1, A", 10));
    writeAll(console.master, "\x13");
    ASSERT_EQ(unlink(log.c_str()), 0);
    for (long k = 2; k <= 6 && !waitForFileText(log, "CPS, ", 0); k++) { // a look at the name each second
        writeAll(device.master, cpsRecord(k));
        waitForFileText(log, "CPS, " + std::to_string(k) + ", A", 1);
    }
    writeAll(device.master, cpsRecord(99));
    EXPECT_TRUE(waitForFileText(log, "CPS, 99, A", 10)) << "the log waited for the terminal";

    writeAll(console.master, "\x11");
    writeAll(device.master, cpsRecord(100));
    EXPECT_TRUE(readDeviceUntil(console, shown, "tarvold: 1 message not shown here (standard error took no output)", 10))
        << shown;
    sendKeys(proc, "F");
    EXPECT_EQ(waitForExit(proc, 10), 0);
    closePty(console);
}

// stdout and stderr the same terminal, nobody reading it, full in the middle
// of a line: what standard error owes waits until that line is finished,
// and never lands inside it.
TEST_F(Logger, MessageOnTheSameTerminalNeverLandsInsideALine)
{
    Pty console = openPty();
    proc = startProcess({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/"},
                        dir.path, {"TZ=UTC"}, -1, console.hold);
    std::string shown;
    ASSERT_TRUE(readDeviceUntil(console, shown, notice, 10)) << shown;
    struct termios tio; // as a shell leaves it: line feeds go out as CR LF
    tcgetattr(console.hold, &tio);
    tio.c_oflag |= OPOST | ONLCR;
    tcsetattr(console.hold, TCSANOW, &tio);
    std::string log = dir.path + "/" + waitForFileIn(dir.path, 10);
    std::string sent;
    for (long k = 1; k <= 3000; k++) // far more than the terminal holds unread: it stops mid-line
        sent += cpsRecord(k);
    writeAll(device.master, sent);
    ASSERT_TRUE(waitForLogBody(log, cpsRecord(3000), 30));
    ASSERT_EQ(unlink(log.c_str()), 0); // a warning the stopped terminal cannot take
    for (long k = 3001; k <= 3006 && !waitForFileText(log, "CPS, ", 0); k++) {
        writeAll(device.master, cpsRecord(k));
        waitForFileText(log, "CPS, " + std::to_string(k) + ", A", 1);
    }
    ASSERT_TRUE(waitForFileText(log, "CPS, ", 10));

    writeAll(device.master, cpsRecord(4000));
    const std::string owed = "tarvold: 1 message not shown here (standard error took no output)";
    EXPECT_TRUE(readDeviceUntil(console, shown, owed, 10)) << shown.substr(shown.size() > 300 ? shown.size() - 300 : 0);
    sendKeys(proc, "F");
    EXPECT_EQ(waitForExit(proc, 10), 0);
    readDeviceUntil(console, shown, "\x01never", 0);
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
    for (const std::string &line : linesOf(textAfter(shown, notice))) {
        size_t at = line.find("tarvold: ");
        EXPECT_TRUE(at == std::string::npos || at == 0) << "a message inside a line: " << line;
    }
    closePty(console);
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

// A crash puts the controlling terminal back as it was found and gives the
// port's exclusive open back: a signal sent, a real stack overflow (the
// handler has a stack of its own) and the CPU limit, whose SIGXCPU from the
// kernel ends the run at once (returned from, it would go on until the hard
// limit's SIGKILL).
TEST_F(Logger, CrashLeavesTheTerminalAndThePortAsFound)
{
    struct Case {
        const char *what;
        int sig;           // sent, or 0 ...
        const char *crash; // ... the crash shim's way on the first read of the port
        int status;        // -1: whatever a crash ends with (a sanitizer's report)
    } cases[] = {
        {"SIGSEGV sent", SIGSEGV, nullptr, -1},
        {"SIGABRT sent", SIGABRT, nullptr, 128 + SIGABRT},
        {"a stack overflow", 0, "overflow", -1},
        {"the CPU limit", 0, "spin", 128 + SIGXCPU},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        closePty(device);
        device = openPty();
        Pty console = openPty();
        struct termios before;
        tcgetattr(console.hold, &before);
        before.c_lflag |= ECHO | ICANON | ISIG;
        tcsetattr(console.hold, TCSANOW, &before);
        // setsid --ctty, in the same process, makes the console on stdin
        // its controlling terminal.
        std::vector<std::string> env = {"TZ=UTC", "CONSOLE=" + console.path};
        if (c.crash != nullptr)
            env.insert(env.end(), {"LD_PRELOAD=" CRASH_SHIM, std::string("CRASH_SHIM=") + c.crash,
                                   "ASAN_OPTIONS=verify_asan_link_order=0"});
        proc = startProcess({"sh", "-c", "exec setsid --ctty \"$0\" \"$@\" <\"$CONSOLE\"", TARVOLD_PATH, "/D",
                             device.path, "/P", dir.path + "/"},
                            dir.path, env);
        ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text << proc.err_text;
        struct termios during;
        tcgetattr(console.hold, &during);
        EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
        // Where the flag cannot be read (ENOSYS under qemu-user) only the
        // terminal is checked; the arm64 guest checks the port too.
        errno = 0;
        bool flag_read = exclusiveFlagRead(device.hold);
        ASSERT_TRUE(flag_read || errno == ENOSYS) << strerror(errno);
        if (flag_read) {
            EXPECT_TRUE(exclusive(device.hold));
        }
        if (c.sig != 0) {
            kill(proc.pid, c.sig);
        } else {
            // Of CPU time, for the spin: SIGXCPU at the first second, SIGKILL at the second.
            struct rlimit cpu = {1, 2};
            ASSERT_EQ(prlimit(proc.pid, RLIMIT_CPU, &cpu, nullptr), 0) << strerror(errno);
            writeAll(device.master, cpsRecord(1)); // the first read of the port crashes it
        }
        int status = waitForExit(proc, 20);
        if (c.status >= 0)
            EXPECT_EQ(status, c.status) << proc.err_text;
        else
            EXPECT_NE(status, -1) << "ended";
        struct termios after;
        tcgetattr(console.hold, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        if (flag_read) {
            EXPECT_FALSE(exclusive(device.hold)) << "still exclusive after the crash";
        }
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
// port cannot take its number. The log's folder is removed once the port is
// open, so a warning comes with the first cycle; the device sends F's, more
// than one read takes.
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
        const std::string logs = dir.path + "/logs";
        ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
        proc = startProcess({"sh", "-c", "exec \"$0\" \"$@\" " + std::to_string(c.fd) + ">&-", TARVOLD_PATH, "/D",
                             device.path, "/P", logs + "/", "/W", "HELO"},
                            dir.path, {"TZ=UTC"});
        std::string got;
        ASSERT_TRUE(readDeviceUntil(device, got, "HELO\n", 10)) << got;
        std::string log = waitForFileIn(logs, 10);
        ASSERT_NE(log, "");
        ASSERT_EQ(unlink((logs + "/" + log).c_str()), 0);
        ASSERT_EQ(rmdir(logs.c_str()), 0);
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

} // namespace
