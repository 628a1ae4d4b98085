// Log files end to end: disk faults, the file made again by its name, power cuts, the date under a fake clock.
#include "e2e_fixture.h"

#include <fstream>
#include <functional>

#include <sys/time.h>

namespace {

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

// In a folder others may write to, anyone can put a FIFO or a symbolic link
// at a log file's name ahead of time (the names are predictable): at the
// name the run starts with, or where the open file was moved away from. A
// FIFO must not hang the run, a link must not send the lines into a file
// of the operator's: each is refused like a file that cannot be made.
TEST_F(Logger, NameThatLeadsToNoRegularFileIsRefused)
{
    enum When { AT_START, IN_PLACE_OF_THE_OPEN_FILE };
    enum Thing { FIFO, LINK };
    const struct {
        const char *what;
        When when;
        Thing thing;
        std::string reason;
        int status; // of a run that ends at the start
    } cases[] = {
        {"a FIFO at the start's name", AT_START, FIFO, "a FIFO is at that name, not a regular file", ENXIO},
        {"a link at the start's name to a file of the operator's", AT_START, LINK,
         "a symbolic link is at that name, and a log file is not opened through one", ELOOP},
        {"the log moved away and a FIFO made at its name", IN_PLACE_OF_THE_OPEN_FILE, FIFO,
         "a FIFO is at that name, not a regular file", 0},
        {"the log moved away and a link at its name to a file of the operator's", IN_PLACE_OF_THE_OPEN_FILE, LINK,
         "a symbolic link is at that name, and a log file is not opened through one", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        const std::string secret = dir.path + "/secret.txt"; // after the run's log, when it has one
        auto put = [&](const std::string &name) {
            if (c.thing == FIFO)
                ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
            else
                ASSERT_EQ(symlink(secret.c_str(), name.c_str()), 0);
        };
        if (c.when == AT_START) {
            std::ofstream(secret) << "private\n";
            time_t t = time(nullptr);
            for (time_t at : {t, t + 60}) { // the run's minute, or the next
                struct tm when;
                gmtime_r(&at, &when);
                char name[32];
                strftime(name, sizeof name, "%m%d%H%M.txt", &when);
                put(dir.path + "/" + name);
            }
            Process p = startProcess({TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/"}, dir.path, {"TZ=UTC"});
            EXPECT_EQ(waitForExit(p, 10), c.status) << "the open waited";
            EXPECT_NE(p.err_text.find("tarvold: cannot create log file " + dir.path + "/"), std::string::npos)
                << p.err_text;
            EXPECT_NE(p.err_text.find(".txt: " + c.reason + "\n"), std::string::npos) << p.err_text;
        } else {
            closePty(device);
            device = openPty();
            start();
            std::string name = dir.path + "/" + waitForFileIn(dir.path, 10);
            std::ofstream(secret) << "private\n";
            writeAll(device.master, cpsRecord(1));
            ASSERT_TRUE(waitForFileText(name, "CPS, 1, A", 10));
            ASSERT_EQ(rename(name.c_str(), (dir.path + "/moved.txt").c_str()), 0);
            put(name);
            const std::string warning = "tarvold: log file " + name +
                                        " was removed or renamed and cannot be made again: " + c.reason +
                                        "; trying again each cycle\n";
            EXPECT_TRUE(waitForOutput(proc, warning, 10, true)) << proc.err_text;
            writeAll(device.master, cpsRecord(2));
            EXPECT_TRUE(waitForFileText(dir.path + "/moved.txt", "CPS, 2, A", 10)) << "the lines stopped";
            sendKeys(proc, "F");
            EXPECT_EQ(waitForExit(proc, 10), 0) << "the keys were not read";
            EXPECT_EQ(proc.err_text.find(warning), proc.err_text.rfind(warning)) << "warned once";
        }
        EXPECT_EQ(readFile(secret), "private\n");
    }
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

// How many lines are neither a whole record of cpsRecord nor a silent read.
int cutLines(const std::string &log)
{
    int count = 0;
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = log.substr(at, end - at);
        if (!(line.size() >= 3 && line.compare(line.size() - 3, 3, ", C") == 0) &&
            !(line.size() >= 3 && line.compare(line.size() - 3, 3, "0, ") == 0))
            count++;
    }
    return count;
}

// A write cut short by the full disk is taken back: the file holds whole
// lines only, and the next line that gets in starts on a line of its own.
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
    EXPECT_EQ(cutLines(log), 0) << log;
}

// A file-size limit (ulimit -f, LimitFSIZE=) is met as a full disk: one
// warning and the run goes on, instead of the SIGXFSZ that ends it. The
// line the limit cut short is taken back, so the file holds whole lines
// only; once the limit is raised, the file is written again.
TEST_F(Logger, AFileSizeLimitIsMetAsAFullDiskAndLeavesWholeLines)
{
    if (runCommand({"prlimit", "--version"}, 10).empty())
        GTEST_SKIP() << "prlimit (util-linux) is not installed";
    const long limit = 2000;
    proc = startProcess({"prlimit", "--fsize=" + std::to_string(limit) + ":unlimited", TARVOLD_PATH, "/D",
                         device.path, "/P", dir.path + "/"},
                        dir.path, {"TZ=UTC"});
    ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text << proc.err_text;
    const std::string report = "tarvold: cannot write log file " + dir.path + "/";
    for (int k = 0; k < 200 && proc.err_text.find(report) == std::string::npos; k++) {
        writeAll(device.master, cpsRecord(k));
        ASSERT_TRUE(waitForOutput(proc, "CPS, " + std::to_string(k) + ", A", 10))
            << "record " << k << ", exit " << waitForExit(proc, 0) << ": " << proc.err_text;
        collectQuietly(proc);
    }
    ASSERT_NE(proc.err_text.find(report), std::string::npos) << "the limit was never met";
    EXPECT_NE(proc.err_text.find("File too large"), std::string::npos) << proc.err_text;
    writeAll(device.master, cpsRecord(500));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 500, A", 10)); // the console goes on
    ASSERT_TRUE(running(proc));
    EXPECT_EQ(proc.err_text.find(report), proc.err_text.rfind(report)) << "reported once";
    std::string name = dir.path + "/" + filesIn(dir.path).at(0);
    std::string log = readFile(name);
    EXPECT_LE((long)log.size(), limit);
    EXPECT_GT((long)log.size(), limit - 100) << "the file was filled up to its last whole line";
    EXPECT_EQ(log.back(), '\n') << "the last line is whole: " << log;
    EXPECT_EQ(cutLines(log), 0) << log;

    runCommand({"prlimit", "--pid", std::to_string(proc.pid), "--fsize=unlimited"}, 10);
    writeAll(device.master, cpsRecord(1000));
    ASSERT_TRUE(waitForOutput(proc, "is written again", 10, true)) << proc.err_text;
    sendKeys(proc, "F");
    EXPECT_EQ(waitForExit(proc, 10), 0);
    log = readFile(name);
    EXPECT_NE(log.find("CPS, 1000, A, 6, B, 7, C\n"), std::string::npos) << log;
    EXPECT_EQ(stampsMidLine(log), 0) << log;
    EXPECT_EQ(cutLines(log), 0) << log;
}

// Sends records from `k` on, a quarter of a second apart, until one lands in
// the file `name` (or `seconds` have passed); `k` is left at the one that
// did. Returns the seconds from `since` to when it was sent.
double sendUntilLogged(Pty &device, int &k, const std::string &name, double since, double seconds = 10)
{
    for (double until = now() + seconds; now() < until; k++) {
        double sent = now();
        writeAll(device.master, cpsRecord(k));
        if (waitForFileText(name, cpsRecord(k).substr(0, 9), 0.25))
            return sent - since;
    }
    return 1e9;
}

// Today's log file removed or renamed while the logger runs: seen within a
// second (at the next wait for the port where the file is watched, else by
// a look at the name once a second), and the lines from then on land in a
// new file of the same name, with one warning.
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

// Linux watches the open log file (inotify, in the port's own wait): the
// first record after the file left its name is already in the new file of
// that name. A change that leaves the file at its name (touch, chmod: the
// same events) changes nothing.
TEST_F(Logger, WatchedLogFileIsMadeAgainForTheNextRecord)
{
    int probe = inotify_init1(IN_CLOEXEC);
    if (probe < 0)
        GTEST_SKIP() << "no inotify instance to be had here: " << strerror(errno);
    close(probe);
    const struct {
        const char *what;
        std::function<void(const std::string &name, const std::string &other)> change;
        bool replaced;
    } cases[] = {
        {"rm", [](const std::string &name, const std::string &) { ASSERT_EQ(unlink(name.c_str()), 0); }, true},
        {"mv to another name",
         [](const std::string &name, const std::string &other) { ASSERT_EQ(rename(name.c_str(), other.c_str()), 0); },
         true},
        {"another file moved onto the name",
         [](const std::string &name, const std::string &other) {
             std::ofstream(other) << "another\n";
             ASSERT_EQ(rename(other.c_str(), name.c_str()), 0);
         },
         true},
        {"a second link kept, the name removed",
         [](const std::string &name, const std::string &other) {
             ASSERT_EQ(link(name.c_str(), other.c_str()), 0);
             ASSERT_EQ(unlink(name.c_str()), 0);
         },
         true},
        {"chmod and touch: the file stays",
         [](const std::string &name, const std::string &) {
             ASSERT_EQ(chmod(name.c_str(), 0640), 0);
             ASSERT_EQ(utimes(name.c_str(), nullptr), 0);
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        start();
        std::string name = dir.path + "/" + waitForFileIn(dir.path, 10);
        writeAll(device.master, cpsRecord(10));
        ASSERT_TRUE(waitForOutput(proc, "CPS, 10, A", 10));
        c.change(name, dir.path + "/other.txt");
        writeAll(device.master, cpsRecord(11));
        // The console's line comes after the file's.
        ASSERT_TRUE(waitForOutput(proc, "CPS, 11, A", 10));
        std::string log = readFile(name);
        EXPECT_NE(log.find("CPS, 11, A, 6, B, 7, C\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("CPS, 10, A") == std::string::npos, c.replaced) << log;
        kill(proc.pid, SIGTERM);
        ASSERT_EQ(waitForExit(proc, 10), 0);
        const std::string warning = "tarvold: log file " + name + " was removed or renamed; writing to a new file of that name\n";
        EXPECT_EQ(proc.err_text, loggingLine(device.path, name) + (c.replaced ? warning : ""));
    }
}

// What the watch cannot see, a folder of the name renamed (the file itself
// stays where it was, at another name), the look at the whole name sees
// within 10 s: the lines go on in a new file at the name, in a new folder.
TEST_F(Logger, RenamedLogFolderIsSeenByTheLookAtTheName)
{
    std::string logs = dir.path + "/logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    start({"/P", logs + "/"});
    std::string file = waitForFileIn(logs, 10);
    std::string name = logs + "/" + file;
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForFileText(name, "CPS, 1, A", 10));
    ASSERT_EQ(rename(logs.c_str(), (logs + ".old").c_str()), 0);
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    double moved = now();
    int k = 2;
    EXPECT_LT(sendUntilLogged(device, k, name, moved, 20), 10 + 5.0) << "10 s, and slack";
    kill(proc.pid, SIGTERM);
    ASSERT_EQ(waitForExit(proc, 10), 0);
    EXPECT_EQ(proc.err_text, loggingLine(device.path, name) + "tarvold: log file " + name +
                                 " was removed or renamed; writing to a new file of that name\n");
    std::string old_log = readFile(logs + ".old/" + file);
    for (int before = 1; before < k; before++)
        EXPECT_NE(old_log.find(cpsRecord(before).substr(0, 9)), std::string::npos) << old_log;
    EXPECT_EQ(old_log.find(cpsRecord(k).substr(0, 9)), std::string::npos) << old_log;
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
    EXPECT_EQ(proc.err_text, loggingLine(device.path, name) + gone + "tarvold: log file " + name +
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

    ASSERT_OR_SKIP_WHERE_NOT_IMPLEMENTED(disk.shutDown(), "EXT4_IOC_SHUTDOWN");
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
        ASSERT_OR_SKIP_WHERE_NOT_IMPLEMENTED(disk.shutDown(), "EXT4_IOC_SHUTDOWN");
        if (c.end == STILL_RUNNING) {
            kill(proc.pid, SIGTERM);
            waitForExit(proc, 10);
        }
        ASSERT_TRUE(disk.mountAgain());
        expectOnTheDiskAfterTheCut(c.what, readFile(name), sent_at, cut, c.lost_at_most);
    }
}

class FakeClock : public Logger {
protected:
    void SetUp() override
    {
        library = faketimeOrSkip(TARVOLD_PATH);
    }
    std::vector<std::string> at(const std::string &moment)
    {
        return fakeClockEnv(library, {"FAKETIME=@" + moment});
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
    expectOneSilentReadThenTheEnd();
}

// Past the end of a 32-bit time_t (19.01.2038): the stamps and the file
// name carry the date. A 32-bit build reads the clock with the 64-bit time
// functions; where the preloaded libfaketime fakes only the 32-bit ones (as
// Debian 12's armhf one), it cannot move that clock, and the imported
// symbols show what the date would have.
class FakeClock2038 : public FakeClock {
protected:
    void SetUp() override
    {
        library = faketimeOrSkip();
    }
};

TEST_F(FakeClock2038, StampsAndFileNameGoOnPast2038)
{
    std::string own = dynamicSymbols(TARVOLD_PATH);
    ASSERT_TRUE(namesSymbol(own, "poll")) << "readelf (binutils) lists tarvold's symbols:\n" << own;
    if (namesSymbol(own, "__clock_gettime64")) {
        for (const char *narrow : {"clock_gettime", "time", "localtime", "localtime_r", "gmtime_r", "mktime"})
            EXPECT_FALSE(namesSymbol(own, narrow)) << narrow << ": a 32-bit time function";
        EXPECT_TRUE(namesSymbol(own, "__localtime64")) << "the calendar from the 64-bit time_t";
        std::string why_not = faketimeCannotReach(TARVOLD_PATH, library);
        if (!why_not.empty())
            GTEST_SKIP() << why_not << "; its imported symbols show it would have the date";
    }
    start({}, at("2038-02-01 10:20:30"));
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10)) << proc.out_text;
    kill(proc.pid, SIGTERM);
    ASSERT_EQ(waitForExit(proc, 10), 0);
    std::vector<std::string> files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(0, 4), "0201") << files[0];
    std::string log = readFile(dir.path + "/" + files[0]);
    EXPECT_EQ(log.substr(0, 17), "01.02.2038 10:20:") << log;
}

TEST_F(FakeClock, ExistingLogFileOfTheSameNameIsAppendedTo)
{
    std::string name = dir.path + "/02061905.txt";
    writeTextFile(name, "earlier run\n");
    start({}, at("2018-02-06 19:05:07"));
    sendKeys(proc, "F");
    writeAll(device.master, cpsRecord(1));
    ASSERT_EQ(waitForExit(proc, 10), 0);
    EXPECT_EQ(withoutStamps(readFile(name)), "earlier run\n<stamp>,   23, CPS, 1, A, 6, B, 7, C\n");
}

} // namespace
