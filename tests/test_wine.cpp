// The Windows build, tarvold.exe, under wine: COM ports mapped to
// pseudo-terminals, the message box and the console keys under Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness_gtest.h"
#include "record_cases.h"
#include "version.h"

namespace {

const char notice[] = "\r\nPress F (capital letter F, not small f) for exit.\r\n\r\n";

// What a text-mode stream makes of what the program writes.
std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The name wine gives a path of the machine (drive Z: is its root).
std::string windowsPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

// A program built beside tarvold.exe.
std::string exeBeside(const std::string &name)
{
    std::string exe = TARVOLD_EXE;
    return exe.substr(0, exe.rfind('/') + 1) + name;
}

// One wine prefix for the whole suite (making it takes seconds): ctest runs
// each test as a process of its own, one at a time, and WINE_PREFIX_DIR (in
// the build tree) keeps the prefix from one to the next; the first makes it.
// Without it a process makes one of its own. COM12 is the device's pty
// (mapped again by each process), COM7 stays unmapped, COM13 leads to a
// path in the prefix that a test makes (and points at a pty) when it likes.
// Xvfb runs when it is installed.
class Wine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (std::string(TARVOLD_EXE).empty() || access(TARVOLD_EXE, R_OK) != 0)
            why_skipped = "tarvold.exe was not built (configure with -DTARVOLD_WINDOWS_EXE=...)";
        else if (!onPath("wine") || !onPath("wineserver"))
            why_skipped = "wine is not installed (Debian packages wine, wine64)";
        if (!why_skipped.empty())
            return;
        if (std::string(WINE_PREFIX_DIR).empty()) {
            own_prefix = std::make_unique<TempDir>();
            prefix_dir = own_prefix->path;
        } else {
            prefix_dir = WINE_PREFIX_DIR;
            mkdir(prefix_dir.c_str(), 0700);
        }
        device = openPty();
        env = {"WINEPREFIX=" + prefix_dir, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
               "DISPLAY="};
        // COM12 leads to a link in the prefix that each process points at
        // its own pty: the registry stays as the first process left it.
        const std::string com12 = prefix_dir + "/com12", mapped = prefix_dir + "/ports-mapped";
        unlink(com12.c_str());
        if (symlink(device.path.c_str(), com12.c_str()) != 0)
            why_skipped = "cannot make " + com12 + ": " + strerror(errno);
        later = prefix_dir + "/later";
        if (access(mapped.c_str(), R_OK) == 0 || !why_skipped.empty())
            return keepServerAndStartXvfb();
        int status = 0;
        if (access((prefix_dir + "/system.reg").c_str(), R_OK) != 0)
            runCommand({"wineboot", "-i"}, 120, env, &status);
        runCommand({"wine", "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM12", "/d", com12, "/f"}, 60, env,
                   &status);
        if (status != 0)
            why_skipped = "could not map COM12 in the wine registry";
        runCommand({"wine", "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM13", "/d", later,
                    "/f"},
                   60, env, &status);
        if (status != 0)
            why_skipped = "could not map COM13 in the wine registry";
        runCommand({"wineserver", "-k"}, 30, env);
        runCommand({"wineserver", "-w"}, 30, env);
        if (why_skipped.empty())
            writeTextFile(mapped, "COM12 and COM13 are in the registry\n");
        keepServerAndStartXvfb();
    }
    // In the shared prefix one wineserver serves case after case: it stays
    // 20 s after its last process, so the next case (a process of its own)
    // does not start one again (some 10 s each under load). Its output
    // goes nowhere: it must not hold the pipes of the command that starts it.
    static void keepServerAndStartXvfb()
    {
        if (why_skipped.empty() && !own_prefix)
            runCommand({"sh", "-c", "wineserver -p20 </dev/null >/dev/null 2>&1"}, 30, env);
        startXvfb();
    }
    static void startXvfb()
    {
        if (onPath("Xvfb") && onPath("xdotool")) {
            // Xvfb picks a free display and names it once it is ready.
            xvfb = startProcess({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                 "800x600x24"},
                                "");
            if (waitForOutput(xvfb, "\n", 30))
                display = ":" + xvfb.out_text.substr(0, xvfb.out_text.find('\n'));
            else
                why_no_display = "Xvfb did not start: " + xvfb.err_text;
        }
    }
    static void TearDownTestSuite()
    {
        if (own_prefix) {
            runCommand({"wineserver", "-k"}, 30, env);
            runCommand({"wineserver", "-w"}, 30, env);
        }
        if (xvfb.pid > 0) {
            kill(xvfb.pid, SIGTERM);
            waitForExit(xvfb, 10);
        }
        closePty(device);
        own_prefix.reset();
    }
    void SetUp() override
    {
        if (!why_skipped.empty())
            GTEST_SKIP() << why_skipped;
        drainDevice();
    }
    void TearDown() override
    {
        if (proc.pid > 0)
            waitForExit(proc, 0);
    }
    static void drainDevice()
    {
        std::string got;
        readDeviceUntil(device, got, "\x01never", 0);
    }
    // A run on the display: the wineserver kept from the last case has a
    // desktop process without one, so it goes first.
    std::vector<std::string> withDisplay()
    {
        runCommand({"wineserver", "-k"}, 30, env);
        runCommand({"wineserver", "-w"}, 30, env);
        std::vector<std::string> e = env;
        e.back() = "DISPLAY=" + display;
        return e;
    }
    void start(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"wine", TARVOLD_EXE});
        proc = startProcess(args, dir.path, env);
        ASSERT_TRUE(waitForOutput(proc, notice, 60)) << proc.out_text << proc.err_text;
    }
    // A run on COM12 that logs into a folder on `disk`; `name` its log file.
    void startOnLoopDisk(LoopDisk &disk, std::string &name)
    {
        if (!disk.why_not.empty())
            GTEST_SKIP() << disk.why_not;
        std::string logs = disk.path + "/logs";
        ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
        start({"/C", "12", "/P", "disk/logs/"});
        name = logs + "/" + waitForFileIn(logs, 20);
    }
    std::string cycleLines() { return withoutStamps(textAfter(proc.out_text, notice)); }
    std::string logText() { return textOfOnlyFile(dir.path); }
    // Ctrl+C: the read under way ends at its timeout, then the run stops.
    void stop()
    {
        kill(proc.pid, SIGINT);
        EXPECT_EQ(waitForExit(proc, 20), 0) << proc.err_text;
    }

    static inline std::string why_skipped;
    static inline std::unique_ptr<TempDir> own_prefix; // without WINE_PREFIX_DIR
    static inline std::string prefix_dir;
    static inline Pty device;
    static inline std::string later; // where COM13 leads
    static inline std::vector<std::string> env;
    static inline std::string display;
    // Why `display` is "", for the tests that need a window.
    static inline std::string why_no_display = "Xvfb and xdotool are not installed (Debian packages xvfb, xdotool)";
    static inline Process xvfb;
    TempDir dir;
    Process proc;
};

TEST_F(Wine, EachKindOfReadGivesItsLinesOnConsoleAndInTheLog)
{
    const std::string silent = crlf("<stamp>,    0, \n");
    for (const RecordCase &c : recordCases()) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        start({"/C", "12"});
        writeAll(device.master, c.sent);
        const std::string lines = crlf(c.lines);
        std::string last_line = lines.substr(lines.rfind("<stamp>, ") + 9);
        ASSERT_TRUE(waitForOutput(proc, last_line.substr(0, 12), 20)) << proc.out_text;
        stop();
        // Ctrl+C may come in time to end the run after this cycle, or one
        // read later, after an empty line.
        std::string console = cycleLines();
        EXPECT_TRUE(console == lines || console == lines + silent) << console;
        std::string log = withoutStamps(logText());
        EXPECT_TRUE(log == lines || log == lines + silent) << log;
    }
}

TEST_F(Wine, SummaryShowsTheComNameAndTheWelcomeTextReachesTheDevice)
{
    start({"/C", "12", "/W", "HELO", "/S", "_A"});
    std::string got;
    EXPECT_TRUE(readDeviceUntil(device, got, "HELO\n", 20));
    EXPECT_EQ(got, "HELO\n");
    EXPECT_NE(proc.out_text.find("\r\nCom Port: COM12\r\nWelcome message: HELO\r\nFile name sufix: _A\r\n"
                                 "file name: "),
              std::string::npos)
        << proc.out_text;
    stop();
    std::vector<std::string> files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size(), std::string("MMDDhhmm_A.txt").size());
}

TEST_F(Wine, UnmappedPortIsACreateFileFailureWithItsCode)
{
    Process p = startProcess({"wine", TARVOLD_EXE, "/C", "7"}, dir.path, env);
    EXPECT_EQ(waitForExit(p, 60), 2); // ERROR_FILE_NOT_FOUND
    EXPECT_NE(p.out_text.find("Com Port: COM7\r\n"), std::string::npos) << p.out_text;
    EXPECT_EQ(p.out_text.find("Press F"), std::string::npos);
    EXPECT_TRUE(filesIn(dir.path).empty());
}

// Scripts and runs without a desktop see the box's text too, and then, as
// on Linux, the device it tried and what to do: the whole of stderr.
TEST_F(Wine, ErrorBoxTextAlsoGoesToStderrWithTheDeviceAndAHint)
{
    struct Case {
        std::vector<std::string> args;
        const char *device;
    } cases[] = {
        {{"/C", "7"}, "COM7"},
        {{"/D", "\\\\.\\COM77"}, "COM77"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        std::vector<std::string> argv = {"wine", TARVOLD_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process p = startProcess(argv, dir.path, env);
        EXPECT_EQ(waitForExit(p, 60), 2);
        EXPECT_EQ(p.err_text, "Error\r\nCreateFile failed with error 2:\r\nFile not found.\r\nDevice: " +
                                  std::string(c.device) +
                                  "\r\nHint: tarvold /L lists the serial ports of this machine\r\n");
    }
}

// /R: a COM port that is not there at start is waited for; one that goes
// away is reopened, and the run goes on in the same log file.
TEST_F(Wine, WithSlashRAComPortIsWaitedForAndReopened)
{
    unlink(later.c_str());
    proc = startProcess({"wine", TARVOLD_EXE, "/C", "13", "/R", "/W", "HELO"}, dir.path, env);
    ASSERT_TRUE(waitForOutput(proc, "Waiting for \\\\.\\COM13: ", 60)) << proc.out_text << proc.err_text;
    EXPECT_FALSE(waitForOutput(proc, notice, 2.5)) << "opened a port that is not there";
    EXPECT_TRUE(filesIn(dir.path).empty());

    Pty first = openPty();
    pointLinkAt(later, first.path);
    ASSERT_TRUE(waitForOutput(proc, notice, 20)) << proc.out_text;
    std::string got;
    EXPECT_TRUE(readDeviceUntil(first, got, "HELO\n", 20));
    writeAll(first.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 20)) << proc.out_text;

    pointLinkAt(later, prefix_dir + "/gone"); // unplugged
    closePty(first);
    ASSERT_TRUE(waitForOutput(proc, "port lost: ReadFile failed with error ", 20)) << proc.out_text;
    Pty second = openPty();
    pointLinkAt(later, second.path);
    ASSERT_TRUE(waitForOutput(proc, "port back\r\n", 20)) << proc.out_text;
    got.clear();
    EXPECT_TRUE(readDeviceUntil(second, got, "HELO\n", 20)); // sent again
    writeAll(second.master, cpsRecord(2));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 2, A", 20)) << proc.out_text;
    stop();
    closePty(second);

    std::string console = cycleLines();
    size_t lost_at = console.find("<stamp>, port lost: ");
    ASSERT_NE(lost_at, std::string::npos) << console;
    std::string lost = console.substr(lost_at, console.find('\n', lost_at) + 1 - lost_at);
    const std::string lines = crlf("<stamp>,   23, CPS, 1, A, 6, B, 7, C\n") + lost +
                              crlf("<stamp>, port back\n<stamp>,   23, CPS, 2, A, 6, B, 7, C\n");
    EXPECT_EQ(withoutSilence(console), lines);
    EXPECT_EQ(withoutSilence(withoutStamps(logText())), lines); // one file across the unplug
}

// /R's waiting, lost and back lines go to stdout and to stderr; where the
// two are one file they are said there once. A file both, as a shell's or
// cmd.exe's `>out.txt 2>&1` leaves them, and the console: wine gives a
// program started on a terminal a console of its own there. Two files get
// each line once each.
TEST_F(Wine, WithSlashROnOneFileForStdoutAndStderrEachNoteIsSaidOnce)
{
    enum By { SHELL, CMD, CONSOLE };
    struct Case {
        By by;
        const char *redirect;
        bool two_files; // stderr in err.txt
        const char *what;
    } cases[] = {
        {SHELL, ">out.txt 2>&1", false, "one file, redirected by the shell that starts wine"},
        {CMD, ">out.txt 2>&1", false, "one file, redirected by cmd.exe"},
        {CMD, ">out.txt 2>err.txt", true, "two files, redirected by cmd.exe"},
        {CONSOLE, "", false, "the console, on a terminal"},
    };
    auto times = [](const std::string &text, const std::string &note) {
        int n = 0;
        for (size_t at = text.find(note); at != std::string::npos; at = text.find(note, at + 1))
            n++;
        return n;
    };
    // The wine server and its services, started here, keep the output they
    // are given (and the server writes to it on a hangup): not a case's file.
    runCommand({"sh", "-c", "wine cmd /c exit >/dev/null 2>&1"}, 60, env);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        unlink(later.c_str());
        const std::string out = dir.path + "/out.txt", err = dir.path + "/err.txt";
        Pty console = openPty();
        struct winsize size = {25, 200, 0, 0}; // the lost line in one row
        ioctl(console.hold, TIOCSWINSZ, &size);
        if (c.by == SHELL) {
            proc = startProcess({"sh", "-c", std::string("exec wine \"$@\" ") + c.redirect, "sh", TARVOLD_EXE, "/C", "13", "/R"},
                                dir.path, env);
        } else if (c.by == CMD) {
            writeTextFile(dir.path + "/run.bat",
                          "@echo off\r\n" + windowsPath(TARVOLD_EXE) + " /C 13 /R " + c.redirect + "\r\n");
            proc = startProcess({"wine", "cmd", "/c", "run.bat"}, dir.path, env);
        } else {
            proc = startProcess({"sh", "-c", "exec wine \"$@\" 2>&1", "sh", TARVOLD_EXE, "/C", "13", "/R"}, dir.path, env,
                                console.hold, console.hold);
        }
        std::string shown;
        auto readShown = [&](const std::string &needle, double seconds) {
            if (c.by == CONSOLE)
                return readDeviceUntil(console, shown, needle, seconds);
            bool found = waitForFileText(out, needle, seconds);
            shown = readFile(out);
            return found;
        };
        const std::string waiting = "Waiting for \\\\.\\COM13: ", lost = ", port lost: ", back = ", port back";
        ASSERT_TRUE(readShown(waiting, 60)) << shown << proc.err_text;
        Pty first = openPty();
        pointLinkAt(later, first.path);
        ASSERT_TRUE(readShown("Press F (capital letter F", 20)) << shown;
        pointLinkAt(later, prefix_dir + "/gone");
        closePty(first);
        ASSERT_TRUE(readShown(lost, 20)) << shown;
        Pty second = openPty();
        pointLinkAt(later, second.path);
        ASSERT_TRUE(readShown(back, 20)) << shown;
        if (c.by == CONSOLE)
            kill(proc.pid, SIGINT); // wine's console on a terminal hands _kbhit no keys
        else
            sendKeys(proc, "F");
        EXPECT_EQ(waitForExit(proc, 20), 0) << shown;
        readShown("\x01never", 0); // the rest, written before the exit
        closePty(second);
        closePty(console);
        for (const std::string &note : {waiting, lost, back}) {
            EXPECT_EQ(times(shown, note), 1) << note << "\n" << shown;
            if (c.two_files) {
                EXPECT_EQ(times(readFile(err), note), 1) << note << " on stderr:\n" << readFile(err);
            }
        }
    }
}

// Wine fails the overlapped read of a vanished device (its pty closed) at
// once: the unplug is a ReadFile failure with the device and no hint.
// (Its synchronous reads gave empty reads instead, and the failed port
// state after them was error 21.)
TEST_F(Wine, UnpluggedDeviceIsAReadFileFailure)
{
    Pty own = openPty();
    pointLinkAt(later, own.path);
    start({"/C", "13"});
    writeAll(own.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 20));
    closePty(own);
    EXPECT_EQ(waitForExit(proc, 30), 109) << proc.out_text; // ERROR_BROKEN_PIPE
    EXPECT_NE(proc.err_text.find("Error\r\nReadFile failed with error 109:"), std::string::npos)
        << proc.err_text;
    EXPECT_NE(proc.err_text.find("\r\nDevice: COM13\r\n"), std::string::npos) << proc.err_text;
    EXPECT_EQ(proc.err_text.find("Hint:"), std::string::npos) << proc.err_text;
    EXPECT_NE(logText().find("CPS, 1, A, 6, B, 7, C\r\n"), std::string::npos);
}

// While it waits, Ctrl+C ends the run at once, and no message box appears.
// Without a display the box cannot be looked for: the rest runs, then the
// test is skipped with the reason.
TEST_F(Wine, WithSlashRWaitingShowsNoBoxAndCtrlCEndsIt)
{
    proc = startProcess({"wine", TARVOLD_EXE, "/C", "7", "/R"}, dir.path, withDisplay());
    ASSERT_TRUE(waitForOutput(proc, "Waiting for \\\\.\\COM7: CreateFile failed with error 2: ", 60))
        << proc.out_text << proc.err_text;
    if (!display.empty()) {
        struct timespec pause = {2, 0};
        nanosleep(&pause, nullptr); // two more tries
        EXPECT_EQ(runCommand({"xdotool", "search", "--name", "^Error$"}, 20, {"DISPLAY=" + display}), "")
            << "a message box";
    }
    double asked = now();
    kill(proc.pid, SIGINT);
    EXPECT_EQ(waitForExit(proc, 20), 0) << proc.err_text;
    EXPECT_LT(secondsSince(asked), 3.0);
    EXPECT_TRUE(filesIn(dir.path).empty());
    if (display.empty())
        GTEST_SKIP() << "no message box looked for: " << why_no_display;
}

TEST_F(Wine, UnquotedWildcardsAreExpandedToFileNames)
{
    writeAll(creat((dir.path + "/one.pfx").c_str(), 0600), "");
    Process p = startProcess({"wine", TARVOLD_EXE, "/C", "7", "/P", "*.pfx"}, dir.path, env);
    EXPECT_EQ(waitForExit(p, 60), 2);
    EXPECT_NE(p.out_text.find("File name preffix: one.pfx\r\n"), std::string::npos) << p.out_text;
}

// tarvold-export.exe (built beside tarvold.exe): a --tz the runtime would
// quietly read as UTC (a zone name, a text it cannot read) is refused with
// status 2; a POSIX TZ string gives its offset.
TEST_F(Wine, ExportRefusesAZoneTheRuntimeCannotApply)
{
    std::string exe = std::string(TARVOLD_EXE);
    exe = exe.substr(0, exe.rfind('/') + 1) + "tarvold-export.exe";
    if (access(exe.c_str(), R_OK) != 0)
        GTEST_SKIP() << exe << " was not built";
    writeAll(creat((dir.path + "/a.txt").c_str(), 0600), "22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C\r\n");
    struct {
        const char *zone;
        int status;
        const char *out; // a text stdout holds, or stderr when the zone is refused
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 0, "2026-12-22T06:16:34+01:00,23,5,6,7,C"},
        {"EST5EDT", 0, "2026-12-22T06:16:34-05:00,23,5,6,7,C"},
        {"Europe/Berlin", 2, "--tz Europe/Berlin: Windows' C runtime knows no zone names"},
        {"garbage", 2, "--tz garbage: not a TZ string that Windows' C runtime reads as meant"},
        {"AEST-10AEDT", 2, "--tz AEST-10AEDT: not a TZ string"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        Process p = startProcess({"wine", exe, "--tz", c.zone, "a.txt"}, dir.path, env);
        EXPECT_EQ(waitForExit(p, 60), c.status) << p.err_text;
        EXPECT_NE((c.status == 0 ? p.out_text : p.err_text).find(c.out), std::string::npos)
            << p.out_text << p.err_text;
    }
}

// A --prom file that cannot be renamed into place (a folder at its name):
// the system's reason ends the message, with one line break.
TEST_F(Wine, ExportsFailedPromRenameEndsItsMessageWithOneLineBreak)
{
    const std::string exe = exeBeside("tarvold-export.exe");
    if (access(exe.c_str(), R_OK) != 0)
        GTEST_SKIP() << exe << " was not built";
    writeTextFile(dir.path + "/a.txt", "22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C\r\n");
    ASSERT_EQ(mkdir((dir.path + "/x.prom").c_str(), 0700), 0);
    Process p = startProcess({"wine", exe, "--prom", "x.prom", "a.txt"}, dir.path, env);
    EXPECT_EQ(waitForExit(p, 60), 1);
    // (wine may say first that it updated the prefix)
    EXPECT_EQ(textAfter(p.err_text, "tarvold-export: "), "cannot write x.prom: error 5: Access denied.\r\n")
        << p.err_text;
}

TEST_F(Wine, HelpScreenEndsWithStatusZero)
{
    Process p = startProcess({"wine", TARVOLD_EXE, "/W", "hello", "/H"}, dir.path, env);
    EXPECT_EQ(waitForExit(p, 60), 0);
    EXPECT_NE(p.out_text.find("/C : port number.\r\n/W : welcome message to be sent\r\n"), std::string::npos);
    EXPECT_NE(p.out_text.find("COM1 opens \\\\.\\COM1"), std::string::npos) << p.out_text;
    EXPECT_TRUE(filesIn(dir.path).empty());
}

TEST_F(Wine, HelpAndVersionAnswerInBothWorldsWithStatusZero)
{
    expectHelpAndVersionForms({"wine", TARVOLD_EXE}, dir.path, env, 60, "\r\n");
}

// The runtime expands an unquoted /? to the one-character names in the root
// of the current drive (/a for a file a there); the program still sees /?,
// but only where it stood as the runtime split the line. The drive is T:,
// mapped to a folder of our own that holds such a name. Each command line
// is typed into a batch file, so it reaches the program as written, quotes
// and all.
TEST_F(Wine, QuestionMarkIsHelpEvenWhereTheDriveRootMatchesIt)
{
    TempDir drive;
    writeAll(creat((drive.path + "/a").c_str(), 0600), "");
    mkdir((drive.path + "/work").c_str(), 0700);
    const std::string letter = prefix_dir + "/dosdevices/t:";
    unlink(letter.c_str());
    ASSERT_EQ(symlink(drive.path.c_str(), letter.c_str()), 0);
    struct Unmap {
        std::string letter;
        ~Unmap() { unlink(letter.c_str()); }
    } unmap{letter};
    const std::string batch = dir.path + "/typed.bat";
    struct Case {
        const char *typed;
        const char *welcome; // nullptr: the help screen; otherwise a run on COM7 with this text
        const char *what;
    } cases[] = {
        {"/? /C 7", nullptr, "first: would be /a, passed over, and a run on COM7"},
        {"/W hi /? /C 7", nullptr, "after a value"},
        {"/C /?", nullptr, "as the value of /C, examined next as an option"},
        {"/C 7 /W \"\"\"\" /?", nullptr,
         "after a value that is one quote: CommandLineToArgvW takes /? into it"},
        {"/W \"a\"\"b /?\" /C 7", "a\"b /?", "inside a quoted value with a doubled quote: CommandLineToArgvW ends the value before it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeTextFile(batch, "@echo off\r\n" + windowsPath(TARVOLD_EXE) + " " + c.typed + "\r\n");
        Process p = startProcess({"wine", "cmd", "/c", windowsPath(batch)}, drive.path + "/work", env);
        int status = waitForExit(p, 60);
        if (c.welcome == nullptr) {
            EXPECT_EQ(status, 0) << p.out_text;
            EXPECT_NE(p.out_text.find("\r\n/C : port number.\r\n"), std::string::npos) << p.out_text;
            EXPECT_EQ(p.out_text.find("Com Port:"), std::string::npos) << p.out_text;
        } else {
            EXPECT_EQ(status, 2) << p.out_text; // COM7 is not there
            EXPECT_NE(p.out_text.find("Com Port: COM7\r\nWelcome message: " + std::string(c.welcome) + "\r\n"),
                      std::string::npos)
                << p.out_text;
        }
    }
    // The expansion itself stays on: the same pattern with a backslash gets the name.
    Process q = startProcess({"wine", TARVOLD_EXE, "/C", "7", "/P", "\\?"}, drive.path + "/work", env);
    EXPECT_EQ(waitForExit(q, 60), 2);
    EXPECT_NE(q.out_text.find("File name preffix: \\a\r\n"), std::string::npos) << q.out_text;
}

// The COM ports the drivers entered under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// in port order; none is opened (COM9 and COM33 exist only there). Wine
// keeps that key in memory only: one wineserver must live from the entries
// to the run.
TEST_F(Wine, PortListShowsTheRegistrysComPorts)
{
    runCommand({"wineserver", "-k"}, 30, env);
    runCommand({"wineserver", "-w"}, 30, env);
    Process server = startProcess({"wineserver", "-f", "-p"}, "", env); // in the foreground, until killed
    // The first wine process starts wine's services, which stay with the
    // server and keep whatever output they were given: not one we wait on.
    runCommand({"sh", "-c", "wine reg query 'HKLM\\Software' >/dev/null 2>&1"}, 60, env);
    const std::string key = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
    auto add = [&](const char *device, const char *port) {
        int status = -1;
        runCommand({"wine", "reg", "add", key, "/v", device, "/d", port, "/f"}, 60, env, &status);
        return status;
    };
    // Wine fills the key once its services are up, and fills it afresh:
    // ours go in after its own COM12 (mapped to our pty) is there.
    bool filled = false;
    for (double until = now() + 60; !filled && now() < until;)
        filled = runCommand({"wine", "reg", "query", key}, 60, env).find("COM12") != std::string::npos;
    ASSERT_TRUE(filled) << "wine entered no COM12 under " << key;
    ASSERT_EQ(add("\\Device\\TarvoldTest32", "COM33"), 0);
    ASSERT_EQ(add("\\Device\\TarvoldTest8", "COM9"), 0);
    Process p = startProcess({"wine", TARVOLD_EXE, "/L"}, dir.path, env);
    EXPECT_EQ(waitForExit(p, 60), 0);
    size_t nine = p.out_text.find("\r\nCOM9 (\\Device\\TarvoldTest8)\r\n");
    size_t thirty_three = p.out_text.find("\r\nCOM33 (\\Device\\TarvoldTest32)\r\n");
    // Wine's own ports are there too: COM12, and COM1 for a /dev/ttyS0 (a
    // machine without one shows COM9 first).
    if (nine == std::string::npos && p.out_text.rfind("COM9 (", 0) == 0)
        nine = 0;
    size_t twelve = p.out_text.find("\r\nCOM12 (");
    EXPECT_LT(nine, twelve) << p.out_text;
    EXPECT_LT(twelve, thirty_three) << p.out_text;
    EXPECT_NE(nine, std::string::npos) << p.out_text;
    EXPECT_NE(thirty_three, std::string::npos) << p.out_text;
    EXPECT_LT(nine, thirty_three) << p.out_text;
    EXPECT_EQ(p.out_text.find("tarvold "), std::string::npos) << "no banner: " << p.out_text;
    runCommand({"wineserver", "-k"}, 30, env); // and with it the entries
    EXPECT_GE(waitForExit(server, 30), 0);
}

// tarvold.exe as a service of wine's service manager, on a wine server
// that lives from `sc create` to the end (the services stay with it). The
// first wine process starts the services with its output and its
// WINEDEBUG: wine's Event Log is its trace lines (ReportEvent's strings on
// the eventlog channel), in `events`.
class WineService {
public:
    WineService(const std::vector<std::string> &env, const std::string &events) : env_(env)
    {
        runCommand({"wineserver", "-k"}, 30, env_);
        runCommand({"wineserver", "-w"}, 30, env_);
        server_ = startProcess({"wineserver", "-f", "-p"}, "", env_);
        std::vector<std::string> traced = env_;
        traced.push_back("WINEDEBUG=-all,err+eventlog,warn+eventlog,trace+eventlog");
        runCommand({"sh", "-c", "exec wine sc query eventlog >\"$1\" 2>&1", "sh", events}, 60, traced, &status_);
        if (status_ != 0)
            why_not = "wine's service manager does not answer (wine sc query eventlog: status " + std::to_string(status_) +
                      "): " + readFile(events);
    }
    ~WineService()
    {
        for (const std::string &name : made_) {
            runCommand({"wine", "sc", "stop", name}, 30, env_);
            runCommand({"wine", "sc", "delete", name}, 30, env_);
        }
        runCommand({"wineserver", "-k"}, 30, env_);
        waitForExit(server_, 30);
    }
    // `sc create` and `sc start`; false when either failed.
    bool start(const std::string &name, const std::string &command_line)
    {
        int status = -1;
        runCommand({"wine", "sc", "delete", name}, 60, env_); // one an interrupted run left in the prefix
        runCommand({"wine", "sc", "create", name, "binpath=", command_line}, 60, env_, &status);
        if (status != 0)
            return false;
        made_.push_back(name);
        runCommand({"wine", "sc", "start", name}, 60, env_, &status);
        return status == 0;
    }
    void stop(const std::string &name) { runCommand({"wine", "sc", "stop", name}, 60, env_); }
    // `sc query`'s STATE, WIN32_EXIT_CODE and SERVICE_EXIT_CODE.
    struct State {
        std::string state;
        long win32_code = -1, service_code = -1;
    };
    State query(const std::string &name)
    {
        std::string text = runCommand({"wine", "sc", "query", name}, 60, env_);
        State got;
        auto field = [&](const char *key) -> std::string {
            size_t at = text.find(key);
            if (at == std::string::npos || (at = text.find(':', at)) == std::string::npos)
                return "";
            return text.substr(at + 1, text.find('\n', at) - at - 1);
        };
        char word[32] = "";
        sscanf(field("STATE").c_str(), "%*d %31s", word);
        got.state = word;
        got.win32_code = strtol(field("WIN32_EXIT_CODE").c_str(), nullptr, 10);
        got.service_code = strtol(field("SERVICE_EXIT_CODE").c_str(), nullptr, 10);
        return got;
    }
    // Waits until the state is `state`; the last one queried.
    State waitFor(const std::string &name, const std::string &state, double seconds)
    {
        State got = query(name);
        for (double until = now() + seconds; got.state != state && now() < until;)
            got = query(name);
        return got;
    }
    std::string why_not;

private:
    std::vector<std::string> env_;
    Process server_;
    std::vector<std::string> made_;
    int status_ = -1;
};

// Installed with sc create, the options in binPath: RUNNING once it logs,
// the records in the log file of its folder, and sc stop ends it at once
// (the read under way cut short) with exit code 0 and the file whole.
TEST_F(Wine, ServiceStartedByScLogsAndScStopEndsItWithCodeZero)
{
    const std::string events = dir.path + "/events.txt", logs = dir.path + "/logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    WineService services(env, events);
    if (!services.why_not.empty())
        GTEST_SKIP() << services.why_not;
    ASSERT_TRUE(services.start("tarvold-COM12", windowsPath(TARVOLD_EXE) + " /C 12 /P " + windowsPath(logs) + "\\"));
    EXPECT_EQ(services.waitFor("tarvold-COM12", "RUNNING", 30).state, "RUNNING");
    const std::string log = logs + "/" + waitForFileIn(logs, 30);
    for (long k = 1; k <= 3; k++) {
        writeAll(device.master, cpsRecord(k));
        ASSERT_TRUE(waitForFileText(log, "CPS, " + std::to_string(k) + ", A", 20)) << readFile(log);
    }
    double asked = now();
    services.stop("tarvold-COM12");
    WineService::State stopped = services.waitFor("tarvold-COM12", "STOPPED", 20);
    EXPECT_LT(secondsSince(asked), 3.0 + 2.0) << "3 s, and room for a loaded machine";
    EXPECT_EQ(stopped.state, "STOPPED");
    EXPECT_EQ(stopped.win32_code, 0);
    std::string text = readFile(log);
    EXPECT_NE(text.find("CPS, 3, A, 6, B, 7, C\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "a line left unfinished";
    EXPECT_EQ(withoutSilence(withoutStamps(text)),
              crlf("<stamp>,   23, CPS, 1, A, 6, B, 7, C\n<stamp>,   23, CPS, 2, A, 6, B, 7, C\n"
                   "<stamp>,   23, CPS, 3, A, 6, B, 7, C\n"));
}

// A port that is not there, without /R: the service stops with the error
// as its own exit code (1066, ERROR_SERVICE_SPECIFIC_ERROR, and 2), no box
// holds it up, and the report is in the Event Log. With /R it is RUNNING
// while it waits (the Event Log says for what), and logs once the port
// appears.
TEST_F(Wine, ServiceStopsWithTheErrorsCodeOrWithSlashRWaitsForItsPort)
{
    const std::string events = dir.path + "/events.txt", logs = dir.path + "/logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    std::vector<std::string> shown = display.empty() ? env : withDisplay();
    WineService services(shown, events);
    if (!services.why_not.empty())
        GTEST_SKIP() << services.why_not;
    unlink(later.c_str());
    const std::string exe = windowsPath(TARVOLD_EXE), folder = windowsPath(logs) + "\\";

    ASSERT_TRUE(services.start("tarvold-COM7", exe + " /C 7 /P " + folder));
    WineService::State failed = services.waitFor("tarvold-COM7", "STOPPED", 30);
    EXPECT_EQ(failed.state, "STOPPED") << "held up (by a box?)";
    EXPECT_EQ(failed.win32_code, 1066);
    EXPECT_EQ(failed.service_code, 2);
    EXPECT_TRUE(waitForFileText(events, "err:eventlog:ReportEventW L\"Error\\r\\nCreateFile failed with error 2:\\r\\n"
                                        "File not found.\\r\\nDevice: COM7\\r\\nHint: tarvold /L lists",
                                20))
        << readFile(events);
    if (!display.empty()) {
        EXPECT_EQ(runCommand({"xdotool", "search", "--name", "^Error$"}, 20, {"DISPLAY=" + display}), "")
            << "a message box";
    }

    ASSERT_TRUE(services.start("tarvold-COM13", exe + " /C 13 /R /P " + folder));
    EXPECT_EQ(services.waitFor("tarvold-COM13", "RUNNING", 30).state, "RUNNING");
    EXPECT_TRUE(waitForFileText(events, "warn:eventlog:ReportEventW L\"Waiting for \\\\\\\\.\\\\COM13: ", 20))
        << readFile(events);
    EXPECT_TRUE(filesIn(logs).empty());
    Pty own = openPty();
    pointLinkAt(later, own.path);
    const std::string log = logs + "/" + waitForFileIn(logs, 30);
    writeAll(own.master, cpsRecord(1));
    EXPECT_TRUE(waitForFileText(log, "CPS, 1, A, 6, B, 7, C\r\n", 20)) << readFile(log);
    services.stop("tarvold-COM13");
    WineService::State stopped = services.waitFor("tarvold-COM13", "STOPPED", 20);
    EXPECT_EQ(stopped.state, "STOPPED");
    EXPECT_EQ(stopped.win32_code, 0);
    closePty(own);
    if (display.empty())
        GTEST_SKIP() << "no message box looked for: " << why_no_display;
}

// A task run without a logged-on user has a window station that is not
// visible (made without WSF_VISIBLE, as hidden_station.exe makes one): no
// box waits there for a click, the report is on stderr and the process
// ends with the code at once.
TEST_F(Wine, NoBoxWhereTheWindowStationIsNotVisible)
{
    if (display.empty())
        GTEST_SKIP() << "wine shows no box without a display anyway: " << why_no_display;
    const std::string helper = exeBeside("hidden_station.exe");
    if (access(helper.c_str(), R_OK) != 0)
        GTEST_SKIP() << helper << " was not built (it is built beside tarvold.exe)";
    Process p = startProcess({"wine", helper, windowsPath(TARVOLD_EXE), "/C", "7"}, dir.path, withDisplay());
    EXPECT_EQ(waitForExit(p, 40), 2) << "held up by a box? " << p.err_text;
    EXPECT_NE(p.err_text.find("Error\r\nCreateFile failed with error 2:\r\nFile not found.\r\nDevice: COM7\r\n"),
              std::string::npos)
        << p.err_text;
    EXPECT_EQ(runCommand({"xdotool", "search", "--name", "^Error$"}, 20, {"DISPLAY=" + display}), "") << "a message box";
}

// A zone name in TZ, which the runtime would read as UTC: not used, said on
// stderr, and the system's zone stamps the run (wine makes it from the
// same TZ: Berlin). tarvold-export.exe does the same with TZ; its --tz is
// refused (ExportRefusesAZoneTheRuntimeCannotApply).
TEST_F(Wine, ZoneNameInTzIsNotUsedAndSaysSo)
{
    std::vector<std::string> zoned = env;
    zoned.push_back("TZ=Europe/Berlin");
    proc = startProcess({"wine", TARVOLD_EXE, "/C", "12", "/T", "iso"}, dir.path, zoned);
    ASSERT_TRUE(waitForOutput(proc, notice, 60)) << proc.out_text << proc.err_text;
    EXPECT_NE(proc.err_text.find("tarvold: TZ=Europe/Berlin is not used: Windows' C runtime knows no zone names; "),
              std::string::npos)
        << proc.err_text;
    EXPECT_NE(proc.err_text.find("; the system's time zone is used\r\n"), std::string::npos) << proc.err_text;
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 20)) << proc.out_text;
    stop();
    std::string log = logText();
    size_t at = log.find(",   23, CPS, 1, A");
    ASSERT_GE(at, 6u) << log;
    std::string offset = log.substr(at - 6, 6);
    EXPECT_TRUE(offset == "+01:00" || offset == "+02:00") << "Berlin's offset, not UTC's: " << log;

    const std::string exe = exeBeside("tarvold-export.exe");
    if (access(exe.c_str(), R_OK) != 0)
        GTEST_SKIP() << exe << " was not built";
    writeTextFile(dir.path + "/a.txt", "22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C\r\n");
    Process p = startProcess({"wine", exe, "a.txt"}, dir.path, zoned);
    EXPECT_EQ(waitForExit(p, 60), 0) << p.err_text;
    EXPECT_NE(p.out_text.find("2026-12-22T06:16:34+01:00,23,5,6,7,C"), std::string::npos) << p.out_text;
    EXPECT_NE(p.err_text.find("tarvold-export: TZ=Europe/Berlin is not used: Windows' C runtime knows no zone "
                              "names; "),
              std::string::npos)
        << p.err_text;
}

// /D COM12 opens COM12: the \\.\ form that COM10 and above need is added.
TEST_F(Wine, SlashDComTwelveOpensComTwelve)
{
    start({"/D", "COM12"});
    EXPECT_NE(proc.out_text.find("\r\nCom Port: COM12\r\n"), std::string::npos) << proc.out_text;
    writeAll(device.master, cpsRecord(1));
    EXPECT_TRUE(waitForOutput(proc, "CPS, 1, A", 20)) << proc.out_text << proc.err_text;
    stop();
}

// Error 5, what Windows answers for a COM port another program holds (wine
// for a folder at the port's place), gets its hint.
TEST_F(Wine, AccessDeniedOnThePortGetsTheHint)
{
    TempDir folder;
    pointLinkAt(later, folder.path);
    Process p = startProcess({"wine", TARVOLD_EXE, "/C", "13"}, dir.path, env);
    EXPECT_EQ(waitForExit(p, 60), 5) << p.err_text;
    EXPECT_NE(p.err_text.find("Error\r\nCreateFile failed with error 5:\r\n"), std::string::npos) << p.err_text;
    EXPECT_NE(p.err_text.find("\r\nDevice: COM13\r\nHint: another program may hold the port (a terminal, another "
                              "logger, a vendor's tool); a port opens for one program at a time\r\n"),
              std::string::npos)
        << p.err_text;
}

TEST_F(Wine, MessageBoxWaitsForOkThenTheProcessExitsWithTheCode)
{
    if (display.empty())
        GTEST_SKIP() << why_no_display;
    proc = startProcess({"wine", TARVOLD_EXE, "/C", "7"}, dir.path, withDisplay());
    std::string window = runCommand({"xdotool", "search", "--sync", "--name", "^Error$"}, 60,
                                    {"DISPLAY=" + display});
    ASSERT_FALSE(window.empty()) << "no window named Error";
    EXPECT_TRUE(running(proc)); // held by the box until OK
    window = window.substr(0, window.find('\n'));
    runCommand({"xdotool", "key", "--window", window, "Return"}, 20, {"DISPLAY=" + display});
    EXPECT_EQ(waitForExit(proc, 30), 2);
}

// A folder name outside every ANSI code page (Greek and Japanese beside
// German): the exe's manifest makes UTF-8 its active code page, so the
// argument reaches the A calls as UTF-8 and names the folder byte for byte.
TEST_F(Wine, PrefixFolderWithANonAsciiNameHoldsTheLog)
{
    const std::string folder = "Me\xc3\x9f" "daten_\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1_\xe6\x97\xa5\xe6\x9c\xac";
    ASSERT_EQ(mkdir((dir.path + "/" + folder).c_str(), 0700), 0);
    start({"/C", "12", "/P", folder + "/"});
    EXPECT_NE(proc.out_text.find("File name preffix: " + folder + "/\r\n"), std::string::npos)
        << proc.out_text;
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1,", 20)) << proc.out_text << proc.err_text;
    stop();
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{folder}) << "a file beside the folder";
    EXPECT_NE(textOfOnlyFile(dir.path + "/" + folder).find("CPS, 1, A, 6, B, 7, C\r\n"), std::string::npos);
}

TEST_F(Wine, CapitalFEndsTheRunSmallFDoesNot)
{
    if (display.empty())
        GTEST_SKIP() << why_no_display;
    proc = startProcess({"wineconsole", TARVOLD_EXE, "/C", "12", "/S", "_keys"}, dir.path, withDisplay());
    std::string window = runCommand({"xdotool", "search", "--sync", "--name", "tarvold"}, 60,
                                    {"DISPLAY=" + display});
    ASSERT_FALSE(window.empty()) << "no console window";
    window = window.substr(0, window.find('\n'));
    // Keys sent to a window with XSendEvent do not reach the console; the focus and real key
    // events do.
    auto key = [&](const char *name) {
        runCommand({"xdotool", "windowfocus", window}, 20, {"DISPLAY=" + display});
        runCommand({"xdotool", "key", name}, 20, {"DISPLAY=" + display});
    };
    const std::string log = dir.path + "/" + waitForFileIn(dir.path, 60);
    auto logged = [&](int k) {
        writeAll(device.master, cpsRecord(k));
        return waitForFileText(log, "CPS, " + std::to_string(k) + ",", 30);
    };
    ASSERT_TRUE(logged(1));
    key("f");
    ASSERT_TRUE(logged(2));
    ASSERT_TRUE(logged(3)); // f has been read by now ...
    ASSERT_TRUE(logged(4)); // ... and the run goes on
    key("F");
    EXPECT_EQ(waitForExit(proc, 30), 0);
    EXPECT_NE(readFile(log).find("CPS, 4, A, 6, B, 7, C\r\n"), std::string::npos);
}

// Keys on a stdin pipe, as from `(sleep 12; echo F) | tarvold.exe /C 12`:
// one byte a key, so f goes by and F ends the run; a pipe that ends is no
// longer looked at, and the run goes on.
TEST_F(Wine, CapitalFOnAStdinPipeEndsTheRun)
{
    struct Case {
        const char *keys;
        bool closed; // the pipe ends after the keys
        bool ends;
        const char *what;
    } cases[] = {
        {"f\n", true, false, "echo f, and the pipe ends"},
        {"f\nF\n", false, true, "echo F after echo f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        start({"/C", "12"});
        writeAll(device.master, cpsRecord(1));
        ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 20)) << proc.out_text;
        sendKeys(proc, c.keys);
        if (c.closed) {
            close(proc.in);
            proc.in = -1;
        }
        if (c.ends) {
            EXPECT_EQ(waitForExit(proc, 20), 0) << "F was not read";
            continue;
        }
        // Three more records: every key has been read by the end of them.
        for (long k = 2; k <= 4; k++) {
            writeAll(device.master, cpsRecord(k));
            ASSERT_TRUE(waitForOutput(proc, "CPS, " + std::to_string(k) + ", A", 20)) << proc.out_text;
        }
        EXPECT_TRUE(running(proc));
        stop();
    }
}

// stdout a pipe nobody reads: the writer thread waits, the reads and the
// log go on; once the pipe is read, one line tells what the console missed.
TEST_F(Wine, ConsoleThatTakesNothingDoesNotHoldUpTheLog)
{
    start({"/C", "12"});
    const std::string log = dir.path + "/" + waitForFileIn(dir.path, 60);
    std::string sent;
    for (long k = 1; k <= 3000; k++) // about 70 kB, more than twice the pipe's room as lines
        sent += cpsRecord(k);
    for (size_t at = 0; at < sent.size(); at += 4600)
        writeAll(device.master, sent.substr(at, 4600));
    EXPECT_TRUE(waitForLogBody(log, cpsRecord(3000), 120)) << "the log stopped with the console";
    EXPECT_EQ(logBody(readFile(log)), squeezed(sent));
    int waiting = 0;
    ioctl(proc.out, FIONREAD, &waiting);
    EXPECT_GT(waiting, 48000) << "the pipe was not full";
    EXPECT_TRUE(waitForOutput(proc, " not shown here (the console took no output); they are in the log file\r\n", 30))
        << proc.out_text.substr(proc.out_text.size() > 300 ? proc.out_text.size() - 300 : 0);
    stop();
}

} // namespace

namespace {

// The log volume dies (writes fail with EIO) and is mounted again at the
// same place: the Windows build, which cannot see a file replaced, opens it
// again by its name after the failed write, and the lines go on in it.
TEST_F(Wine, DeadVolumeMountedAgainGetsTheNewLines)
{
    LoopDisk disk(dir.path);
    std::string name;
    startOnLoopDisk(disk, name);
    if (IsSkipped() || HasFatalFailure())
        return;
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForFileText(name, "CPS, 1, A", 20)) << proc.err_text;
    sync(); // record 1 is on the disk: this test is about what comes after

    ASSERT_TRUE(disk.shutDown()) << "EXT4_IOC_SHUTDOWN: " << strerror(errno);
    writeAll(device.master, cpsRecord(2));
    ASSERT_TRUE(waitForOutput(proc, "tarvold: cannot write log file disk/logs/", 20, true)) << proc.err_text;
    ASSERT_TRUE(disk.mountAgain());
    writeAll(device.master, cpsRecord(3));
    EXPECT_TRUE(waitForFileText(name, "CPS, 3, A", 20)) << proc.err_text;
    EXPECT_TRUE(waitForOutput(proc, " is written again", 20, true)) << proc.err_text;
    stop();
    std::string log = readFile(name);
    EXPECT_NE(log.find("CPS, 1, A, 6, B, 7, C\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("CPS, 3, A, 6, B, 7, C\r\n"), std::string::npos) << log;
}

// The Windows build pushes its log to the disk (FlushFileBuffers) at least
// every 10 s: a power cut 20 s into a run finds every record older than
// 10 s (and slack) on the disk.
TEST_F(Wine, PowerCutLosesAtMostTheLastTenSeconds)
{
    LoopDisk disk(dir.path);
    std::string name;
    startOnLoopDisk(disk, name);
    if (IsSkipped() || HasFatalFailure())
        return;
    std::vector<double> sent_at;
    ASSERT_TRUE(sendOneASecond(device, proc, 20, 20, sent_at)) << "record " << sent_at.size() - 1 << " not shown";
    double cut = now();
    ASSERT_TRUE(disk.shutDown()) << "EXT4_IOC_SHUTDOWN: " << strerror(errno);
    kill(proc.pid, SIGKILL);
    waitForExit(proc, 20);
    ASSERT_TRUE(disk.mountAgain());
    expectOnTheDiskAfterTheCut("under wine", readFile(name), sent_at, cut, 10 + 3);
}

} // namespace

// /T under wine: both forms stamp the moment of the read, the iso form with
// the offset the runtime has for a POSIX TZ rule (its own DST dates).
TEST_F(Wine, SlashTStampsTheMomentInIsoAndUtc)
{
    for (const char *form : {"iso", "utc"}) {
        SCOPED_TRACE(form);
        CaseFolder own(dir.path);
        std::vector<std::string> args = {"wine", TARVOLD_EXE, "/C", "12", "/T", form};
        std::vector<std::string> zoned = env;
        zoned.push_back("TZ=CET-1CEST,M3.5.0,M10.5.0/3");
        proc = startProcess(args, dir.path, zoned);
        ASSERT_TRUE(waitForOutput(proc, notice, 60)) << proc.out_text << proc.err_text;
        time_t before = time(nullptr);
        writeAll(device.master, cpsRecord(1));
        ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 20)) << proc.out_text;
        time_t after = time(nullptr) + 1;
        stop();
        std::string log = logText();
        size_t at = log.find(",   23, CPS, 1, A, 6, B, 7, C\r\n");
        ASSERT_NE(at, std::string::npos) << log;
        size_t start = log.rfind('\n', at);
        std::string stamp = log.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, oh = 0, om = 0;
        char zone = 0;
        if (std::string(form) == "iso") {
            ASSERT_EQ(sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &y, &mo, &d, &h, &mi, &s, &ms, &zone,
                             &oh, &om),
                      10)
                << stamp;
            EXPECT_EQ(zone, '+') << stamp;
            EXPECT_TRUE(oh == 1 || oh == 2) << stamp;
            EXPECT_EQ(om, 0) << stamp;
        } else {
            ASSERT_EQ(sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &zone), 8)
                << stamp;
            EXPECT_EQ(zone, 'Z') << stamp;
        }
        EXPECT_EQ(stamp.size(), std::string(form) == "iso" ? 29u : 24u) << stamp;
        struct tm utc = {};
        utc.tm_year = y - 1900;
        utc.tm_mon = mo - 1;
        utc.tm_mday = d;
        utc.tm_hour = h - oh;
        utc.tm_min = mi;
        utc.tm_sec = s;
        time_t moment = timegm(&utc);
        EXPECT_GE(moment, before - 1) << stamp;
        EXPECT_LE(moment, after) << stamp;
        EXPECT_NE(proc.out_text.find(stamp + ",   23, CPS, 1, A"), std::string::npos) << proc.out_text;
    }
}

// /T iso across a DST change under libfaketime: the offset changes and no
// stamp repeats. The runtime reads a POSIX TZ string's zone and offsets but
// takes its DST dates from the United States' rules (the second Sunday of
// March, the first of November), whatever rule the string gives.
TEST_F(Wine, FakeClockSlashTIsoAcrossTheRuntimesDstChanges)
{
    std::string library = faketimeOrSkip();
    if (library.empty())
        return; // skipped
    struct Change {
        const char *what;
        long long at; // the change, seconds since 1970
        const char *before, *after;
    } changes[] = {
        {"fall-back, 1 November 2026 00:00 UTC", 1793491200, "+02:00, ", "+01:00, "},
        {"spring-forward, 8 March 2026 01:00 UTC", 1772931600, "+01:00, ", "+02:00, "},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        std::vector<std::string> zoned = fakeClockEnv(
            library, {"TZ=CET-1CEST,M3.5.0,M10.5.0/3", "FAKETIME_FMT=%s", "FAKETIME=@" + std::to_string(c.at - 20)});
        zoned.insert(zoned.begin(), env.begin(), env.end());
        proc = startProcess({"wine", TARVOLD_EXE, "/C", "12", "/T", "iso"}, dir.path, zoned);
        ASSERT_TRUE(waitForOutput(proc, notice, 60)) << proc.out_text << proc.err_text;
        ASSERT_TRUE(waitForOutput(proc, c.after, 40)) << proc.out_text;
        stop();
        std::string log = logText();
        ASSERT_NE(log.find(c.before), std::string::npos) << "no stamp before the change: " << log;
        long long previous = 0;
        std::string previous_stamp;
        for (size_t at = 0; at < log.size();) {
            size_t end = log.find('\n', at);
            std::string line = log.substr(at, end - at);
            at = end == std::string::npos ? log.size() : end + 1;
            int y, mo, d, h, mi, s, ms, oh, om;
            char sign;
            if (sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &y, &mo, &d, &h, &mi, &s, &ms, &sign, &oh,
                       &om) != 10)
                continue;
            struct tm fields = {};
            fields.tm_year = y - 1900;
            fields.tm_mon = mo - 1;
            fields.tm_mday = d;
            fields.tm_hour = h;
            fields.tm_min = mi;
            fields.tm_sec = s;
            long long moment = (long long)timegm(&fields) * 1000 + ms - (sign == '-' ? -1 : 1) * (oh * 60 + om) * 60000LL;
            std::string stamp = line.substr(0, 29);
            EXPECT_GT(moment, previous) << previous_stamp << " then " << stamp;
            EXPECT_NE(stamp, previous_stamp);
            previous = moment;
            previous_stamp = stamp;
        }
    }
}

// tarvold-export.exe opens a log whose name is Greek, as tarvold.exe names
// it with /P αβγ_ (the manifest makes UTF-8 the code page of its names), and
// reads standard input through its temporary file (CSV reads twice).
TEST_F(Wine, ExportReadsALogWithAGreekName)
{
    std::string exe = std::string(TARVOLD_EXE);
    exe = exe.substr(0, exe.rfind('/') + 1) + "tarvold-export.exe";
    if (access(exe.c_str(), R_OK) != 0)
        GTEST_SKIP() << exe << " was not built";
    std::string name = "\u03b1\u03b2\u03b3_01020758.txt";
    writeAll(creat((dir.path + "/" + name).c_str(), 0600), "02.01.2027 07:58:00,   23, CPS, 5, A, 6, B, 7, C\r\n");
    const char row[] = "2027-01-02T07:58:00+00:00,23,5,6,7,C";
    Process p = startProcess({"wine", exe, "--tz", "UTC", name}, dir.path, env);
    EXPECT_EQ(waitForExit(p, 60), 0) << p.err_text;
    EXPECT_NE(p.out_text.find(row), std::string::npos) << p.out_text << p.err_text;
    int in = open((dir.path + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    Process q = startProcess({"wine", exe, "--tz", "UTC", "-"}, dir.path, env, in);
    close(in);
    EXPECT_EQ(waitForExit(q, 60), 0) << q.err_text;
    EXPECT_NE(q.out_text.find(row), std::string::npos) << q.out_text << q.err_text;
}

// Skipped by the status: 77 when the tests that ran passed and some were
// skipped (no display, no libfaketime), so a failing test is never reported
// as skipped (ctest's SKIP_REGULAR_EXPRESSION would, for a test that failed
// and then skipped). ctest runs one test a process; run by hand, the whole
// suite gets the same status.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    return status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? 77 : status;
}
