// Reconnect end to end (/R): the port waited for and reopened.
#include "e2e_fixture.h"

namespace {

// /R: the port is waited for and reopened. The logger opens a symbolic link
// (as /dev/serial/by-id/... is one), which the test points at a new pty as
// udev does when an adapter is plugged in again.
class Reconnect : public Logger {
protected:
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
        pointLinkAt(link, links.path + "/gone");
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
    TempDir links; // beside the log folder, which must hold the log alone
    std::string link = links.path + "/ttyDEVICE";
    const std::string lost = "port lost: ReadFile failed with error 5: Input/output error\n";
};

TEST_F(Reconnect, UnpluggedDeviceIsReopenedAndLoggedInTheSameFile)
{
    pointLinkAt(link, device.path);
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
    pointLinkAt(link, again.path);
    ASSERT_TRUE(waitForOutput(proc, "port back\n", 10)) << proc.out_text << proc.err_text;
    EXPECT_LT(secondsSince(plugged), 4.5); // one try a second (slack for a loaded machine)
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
    EXPECT_EQ(withoutStamps(proc.err_text), loggingLine(link, dir.path + "/" + filesIn(dir.path).at(0)) +
                                                "<stamp>, " + lost + "<stamp>, port back\n");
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
            pointLinkAt(link, device.path);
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
            pointLinkAt(link, device.path);
        ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text;
        EXPECT_LT(secondsSince(available), 4.5); // one try a second
        writeAll(device.master, cpsRecord(1));
        ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
        sendKeys(proc, "F");
        EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
        std::string waiting = "Waiting for " + link + ": ";
        EXPECT_EQ(proc.out_text.find(waiting), proc.out_text.rfind(waiting)) << "said once";
        // The journal's last line says that it logs, and where.
        EXPECT_EQ(proc.err_text, waiting + c.waiting + loggingLine(link, dir.path + "/" + filesIn(dir.path).at(0)))
            << "said once on stderr too, for the journal";
        EXPECT_EQ(withoutSilence(withoutStamps(onlyLog())), "<stamp>,   23, CPS, 1, A, 6, B, 7, C\n");
    }
}

// On a terminal stdout and stderr are one: the wait, the port open and
// logging, the loss and the return are said there once, not once for each
// stream.
TEST_F(Reconnect, OnOneFileForStdoutAndStderrEachNoteIsSaidOnce)
{
    newDeviceWithoutLink();
    std::string out = links.path + "/out.txt";
    proc = startProcess({"sh", "-c", "exec \"$0\" \"$@\" >\"$OUT\" 2>&1", TARVOLD_PATH, "/D", link, "/P",
                         dir.path + "/", "/R"},
                        dir.path, {"TZ=UTC", "OUT=" + out});
    ASSERT_TRUE(waitForFileText(out, "Waiting for " + link + ": ", 10)) << readFile(out);
    pointLinkAt(link, device.path);
    ASSERT_TRUE(waitForFileText(out, notice, 10)) << readFile(out);
    pointLinkAt(link, links.path + "/gone");
    closePty(device);
    ASSERT_TRUE(waitForFileText(out, lost, 10)) << readFile(out);
    Pty again = openPty();
    pointLinkAt(link, again.path);
    ASSERT_TRUE(waitForFileText(out, "port back\n", 10)) << readFile(out);
    kill(proc.pid, SIGTERM);
    EXPECT_EQ(waitForExit(proc, 10), 0);
    closePty(again);
    std::string text = readFile(out);
    for (const std::string &note : {"Waiting for " + link + ": ", "\nLogging " + link + " into ", lost,
                                    std::string(", port back\n")}) {
        EXPECT_NE(text.find(note), std::string::npos) << note << " not said:\n" << text;
        EXPECT_EQ(text.find(note), text.rfind(note)) << note << " said more than once:\n" << text;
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
            pointLinkAt(link, device.path);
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
        EXPECT_LT(secondsSince(asked), 3.0); // within about a second (the pause is 1 s)
        EXPECT_EQ(filesIn(dir.path).size(), c.lose_first ? 1u : 0u);
    }
}

// The date changes while the port is away: "port back" is the first line of
// the new day's file. The fake clock stands still, a second before
// midnight, until the port is gone, so a slow start cannot cross midnight
// early; then the test moves it on (libfaketime reads its file each time).
TEST_F(Reconnect, FakeClockPortBackAfterMidnightStartsTheNewDaysFile)
{
    std::string library = faketimeOrSkip(TARVOLD_PATH);
    if (library.empty())
        return; // skipped
    const std::string clock = links.path + "/faketime";
    auto setClock = [&](const char *moment) {
        std::string next = clock + ".next";
        writeTextFile(next, std::string(moment) + "\n");
        ASSERT_EQ(rename(next.c_str(), clock.c_str()), 0); // read whole or not at all
    };
    setClock("2018-02-06 23:59:59");
    pointLinkAt(link, device.path);
    launch({}, fakeClockEnv(library, {"FAKETIME_TIMESTAMP_FILE=" + clock}));
    ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text << proc.err_text;
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
    unplug();
    ASSERT_EQ(proc.out_text.find("07.02.2018"), std::string::npos) << "the clock moved on before the unplug";
    setClock("2018-02-07 00:00:01"); // midnight passes while the port is away
    Pty again = openPty();
    pointLinkAt(link, again.path);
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

// With /R only what can come back is waited for (absent, busy, refused);
// a path that will never be a port ends the run as it would without /R,
// with its report and status, at start or when the port's name comes to
// lead there after a loss.
TEST_F(Reconnect, WhatCanNeverBeAPortEndsTheRunAsWithoutR)
{
    struct Case {
        const char *what;
        const char *target; // what the link leads to ("" for a regular file, "." the folder)
        bool lose_first;    // the link is moved there after a loss, else from the start
        int status;
        const char *report;
    } cases[] = {
        {"a regular file", "", false, ENOTTY, "Error\nGetCommState failed with error 25:\nInappropriate ioctl for device\n"},
        {"/dev/zero", "/dev/zero", false, ENOTTY, "Error\nGetCommState failed with error 25:\n"},
        {"a folder", ".", false, EISDIR, "Error\nCreateFile failed with error 21:\nIs a directory\n"},
        {"a regular file after a loss", "", true, ENOTTY, "Error\nGetCommState failed with error 25:\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        newDeviceWithoutLink();
        std::string target = c.target;
        if (target.empty()) {
            target = links.path + "/regular";
            writeTextFile(target, "not a port\n");
        } else if (target == ".") {
            target = links.path;
        }
        if (c.lose_first) {
            pointLinkAt(link, device.path);
            launch();
            ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text << proc.err_text;
            unplug();
        }
        pointLinkAt(link, target);
        if (!c.lose_first)
            launch();
        EXPECT_EQ(waitForExit(proc, 10), c.status) << proc.out_text << proc.err_text;
        EXPECT_NE(proc.err_text.find(c.report), std::string::npos) << proc.err_text;
        EXPECT_NE(proc.err_text.find("Device: " + link + "\n"), std::string::npos) << proc.err_text;
        EXPECT_EQ(proc.out_text.find("Waiting for"), std::string::npos) << proc.out_text;
        EXPECT_EQ(filesIn(dir.path).size(), c.lose_first ? 1u : 0u);
    }
}

// CPU time (user and system) of a running process, in seconds.
double cpuSeconds(pid_t pid)
{
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos)
        return -1;
    unsigned long user = 0, system = 0;
    // After the name: state (field 3) ... utime and stime are fields 14 and 15.
    if (sscanf(stat.c_str() + at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return -1;
    return (double)(user + system) / (double)sysconf(_SC_CLK_TCK);
}

// Input that never ends on stdin (yes x | tarvold /R ...) does not make
// the wait spin: keys other than F do not shorten the pause between tries.
TEST_F(Reconnect, InputOnStdinDoesNotMakeTheWaitSpin)
{
    launch();
    ASSERT_TRUE(waitForOutput(proc, "Waiting for ", 10)) << proc.out_text << proc.err_text;
    int flags = fcntl(proc.in, F_GETFL);
    ASSERT_EQ(fcntl(proc.in, F_SETFL, flags | O_NONBLOCK), 0);
    double before = cpuSeconds(proc.pid), begun = now();
    std::string keys(4096, 'x');
    while (secondsSince(begun) < 3) {
        (void)!write(proc.in, keys.data(), keys.size()); // as much as the pipe takes
        struct timespec pace = {0, 20 * 1000 * 1000};
        nanosleep(&pace, nullptr);
    }
    double used = cpuSeconds(proc.pid) - before;
    EXPECT_TRUE(running(proc));
    EXPECT_LT(used, 0.5) << "seconds of CPU in 3 s of waiting";
    kill(proc.pid, SIGTERM);
    EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
}

// The lost and back lines are on the disk as soon as they are shown: a
// power cut during an outage of hours loses neither.
TEST_F(Reconnect, PortLostAndBackAreOnTheDiskAtOnce)
{
    struct Case {
        const char *what;
        bool back; // the cut comes after the port is back, else while it is lost
        const char *on_disk;
    } cases[] = {
        {"cut while the port is lost", false, "CPS, 1, A, 6, B, 7, C\n<stamp>, port lost: "},
        {"cut once it is back", true, "<stamp>, port back\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        newDeviceWithoutLink();
        LoopDisk disk(dir.path);
        if (!disk.why_not.empty())
            GTEST_SKIP() << disk.why_not;
        std::string logs = disk.path + "/logs";
        ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
        pointLinkAt(link, device.path);
        launch({"/P", logs + "/"});
        ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text << proc.err_text;
        writeAll(device.master, cpsRecord(1));
        ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
        unplug();
        Pty again = openPty();
        if (c.back) {
            pointLinkAt(link, again.path);
            ASSERT_TRUE(waitForOutput(proc, "port back\n", 10)) << proc.out_text;
        }
        ASSERT_OR_SKIP_WHERE_NOT_IMPLEMENTED(disk.shutDown(), "EXT4_IOC_SHUTDOWN");
        kill(proc.pid, SIGTERM);
        waitForExit(proc, 10);
        closePty(again);
        ASSERT_TRUE(disk.mountAgain());
        std::vector<std::string> files = filesIn(logs);
        ASSERT_EQ(files.size(), 1u);
        std::string log = withoutStamps(readFile(logs + "/" + files[0]));
        EXPECT_NE(log.find(c.on_disk), std::string::npos) << log;
    }
}

// A port that comes back and is lost again at once is tried after a pause
// that doubles each time (up to 30 s); the first loss is tried every second.
TEST_F(Reconnect, PortThatFlapsIsTriedLessAndLessOften)
{
    pointLinkAt(link, device.path);
    launch({"/W", "HELO"});
    ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text << proc.err_text;
    std::string got;
    ASSERT_TRUE(readDeviceUntil(device, got, "HELO\n", 10));
    std::vector<double> pauses;
    std::string shown;
    for (int k = 0; k < 3; k++) {
        unplug();
        double lost_at = now();
        shown += proc.out_text; // each wait looks only at what comes after
        proc.out_text.clear();
        device = openPty();
        pointLinkAt(link, device.path); // plugged in again at once
        ASSERT_TRUE(waitForOutput(proc, "port back\n", 20)) << shown << proc.out_text;
        pauses.push_back(secondsSince(lost_at));
        got.clear();
        ASSERT_TRUE(readDeviceUntil(device, got, "HELO\n", 10)); // and it is lost again at once
    }
    kill(proc.pid, SIGTERM);
    EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
    EXPECT_LT(pauses[0], 3.0) << "the first loss: a try a second";
    // Timed from when the test saw the loss, which may come late: the
    // lower bounds stay well above the one second an unchanged pause gives.
    EXPECT_GE(pauses[1], 1.5) << "lost within 10 s of coming back: two seconds";
    EXPECT_LT(pauses[1], 4.5);
    EXPECT_GE(pauses[2], 3.0) << "again: four seconds";
}

// A wait at start that crosses midnight: the log file is named, and
// announced, when the port opens, for the day it opens on.
TEST_F(Reconnect, FakeClockStartUpWaitAcrossMidnightNamesTheFileWhenThePortOpens)
{
    std::string library = faketimeOrSkip(TARVOLD_PATH);
    if (library.empty())
        return; // skipped
    newDeviceWithoutLink();
    launch({}, fakeClockEnv(library, {"FAKETIME=@2018-02-06 23:59:59"}));
    ASSERT_TRUE(waitForOutput(proc, "Waiting for ", 10)) << proc.out_text << proc.err_text;
    struct timespec midnight = {2, 0};
    nanosleep(&midnight, nullptr); // the fake clock passes midnight while it waits
    pointLinkAt(link, device.path);
    ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text;
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
    kill(proc.pid, SIGTERM);
    EXPECT_EQ(waitForExit(proc, 10), 0) << proc.err_text;

    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"02070000.txt"});
    std::string announced = textAfter(proc.out_text, "Waiting for ");
    EXPECT_NE(announced.find("\nfile name: " + dir.path + "/02070000.txt\n"), std::string::npos) << proc.out_text;
    EXPECT_EQ(proc.out_text.find("file name: "), proc.out_text.rfind("file name: ")) << "announced once";
}

// Whether /proc/self/stat shows a process's controlling terminal (qemu-user
// writes 0 for it): a child in a session of its own takes `terminal` as its
// controlling terminal and reads its tty_nr back. False with errno ENOSYS
// where it does not show.
bool statShowsTheControllingTerminal(const std::string &terminal)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = setsid() < 0 ? -1 : open(terminal.c_str(), O_RDWR);
        if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0)
            _exit(2);
        char stat[1024];
        int stat_fd = open("/proc/self/stat", O_RDONLY);
        ssize_t got = stat_fd < 0 ? -1 : read(stat_fd, stat, sizeof stat - 1);
        if (got <= 0)
            _exit(2);
        stat[got] = '\0';
        const char *after_name = strrchr(stat, ')'); // then state, ppid, pgrp, session, tty_nr
        int tty_nr = 0;
        _exit(after_name != nullptr && sscanf(after_name, ") %*c %*d %*d %*d %d", &tty_nr) == 1 && tty_nr != 0 ? 0 : 1);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return false; // errno from the failed call, or 0: the probe itself failed
    errno = WEXITSTATUS(status) == 0 ? 0 : ENOSYS;
    return WEXITSTATUS(status) == 0;
}

// The exclusive open (TIOCEXCL) belongs to the device and outlives the run
// while another holder keeps it open (the test's pty side, here): every way
// out that runs code gives it back.
TEST_F(Logger, EveryWayOutGivesTheExclusiveOpenBack)
{
    struct Case {
        const char *what;
        const char *keys; // typed, or ...
        int sig;          // ... sent, or, with neither, a read of the port fails
        int status;       // -1: whatever a crash ends with
    } cases[] = {
        {"capital F", "F", 0, 0},
        {"SIGTERM", "", SIGTERM, 0},
        {"ErrorExit after a failed read", "", 0, EIO},
        {"a crash (SIGSEGV)", "", SIGSEGV, -1},
        {"an abort (SIGABRT)", "", SIGABRT, -1},
    };
    ASSERT_OR_SKIP_WHERE_NOT_IMPLEMENTED(exclusiveFlagRead(device.hold), "TIOCGEXCL");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        closePty(device);
        device = openPty();
        std::vector<std::string> env;
        if (c.keys[0] == '\0' && c.sig == 0)
            env = {"LD_PRELOAD=" READFAIL_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0"};
        start({}, env);
        EXPECT_TRUE(exclusive(device.hold)) << "the run holds its port exclusive";
        if (c.keys[0] != '\0')
            sendKeys(proc, c.keys);
        else if (c.sig != 0)
            kill(proc.pid, c.sig);
        else
            writeAll(device.master, cpsRecord(1)); // readable: the read fails
        int status = waitForExit(proc, 10);
        if (c.status >= 0)
            EXPECT_EQ(status, c.status) << proc.err_text;
        else
            EXPECT_NE(status, -1) << "ended";
        EXPECT_FALSE(exclusive(device.hold)) << "still exclusive after the run";
    }
}

// The terminal the logger runs in is no port: /D /dev/tty, or the
// controlling terminal by its name (with or without a standard stream on
// it), is refused before anything is opened.
TEST_F(Logger, OwnTerminalIsRefusedAsAPort)
{
    Pty terminal = openPty();
    ASSERT_OR_SKIP_WHERE_NOT_IMPLEMENTED(exclusiveFlagRead(terminal.hold), "TIOCGEXCL");
    ASSERT_OR_SKIP_WHERE_NOT_IMPLEMENTED(statShowsTheControllingTerminal(terminal.path),
                                         "The controlling terminal in /proc/self/stat");
    const struct {
        std::string name;
        bool streams_away; // stdin too is taken off the terminal (stdout and stderr are pipes)
    } cases[] = {
        {"/dev/tty", false},
        {terminal.path, false},
        {terminal.path, true},
    };
    for (const auto &c : cases) {
        const std::string &name = c.name;
        SCOPED_TRACE(name + (c.streams_away ? " (no standard stream on it)" : ""));
        CaseFolder own(dir.path);
        // setsid --ctty makes the pty on stdin the controlling terminal;
        // the shell then takes stdin away from it.
        std::vector<std::string> argv = {"setsid", "--wait", "--ctty"};
        if (c.streams_away)
            argv.insert(argv.end(), {"sh", "-c", "exec \"$0\" \"$@\" </dev/null"});
        argv.insert(argv.end(), {TARVOLD_PATH, "/D", name, "/P", dir.path + "/"});
        proc = startProcess(argv, dir.path, {}, terminal.hold);
        EXPECT_EQ(waitForExit(proc, 10), 1) << proc.out_text << proc.err_text;
        EXPECT_EQ(proc.err_text, "tarvold: " + name +
                                     " is the terminal tarvold runs in, not a serial port (tarvold /L lists them)\n");
        EXPECT_FALSE(exclusive(terminal.hold));
        EXPECT_TRUE(filesIn(dir.path).empty());
    }
    closePty(terminal);
}

} // namespace
