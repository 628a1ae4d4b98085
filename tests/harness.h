// Test helpers without gtest, shared by the unit, end-to-end and wine tests
// and the bench: a pseudo-terminal as the device, the logger as a child
// process with pipes on its stdin, stdout and stderr, waits that always
// carry a deadline, files and record text. Helpers that assert live in
// harness_gtest.h.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// A pseudo-terminal pair made raw (so bytes pass unchanged); `master` is the
// device's end, `path` the one the logger opens.
struct Pty {
    int master = -1;
    int hold = -1; // the device side, held open so its settings stay
    std::string path;
};
Pty openPty();
void closePty(Pty &pty);
void writeAll(int fd, const std::string &bytes);
// Reads the device's end into `got` until it holds `needle` or time is up.
bool readDeviceUntil(Pty &pty, std::string &got, const std::string &needle, double seconds);

struct Process {
    pid_t pid = -1;
    int in = -1;  // our end of its stdin (-1 when stdin is something else)
    int out = -1; // our ends of its stdout and stderr
    int err = -1;
    std::string out_text, err_text;
};
// Starts argv[0] with `env` added to ours, in `cwd`. With `stdin_fd` >= 0
// the child's stdin is that descriptor instead of a pipe; with `stdout_fd`
// >= 0 its stdout (then `out` is -1).
Process startProcess(const std::vector<std::string> &argv, const std::string &cwd,
                     const std::vector<std::string> &env = {}, int stdin_fd = -1, int stdout_fd = -1);
// Collects output until stdout (or stderr) holds `needle` or time is up.
bool waitForOutput(Process &p, const std::string &needle, double seconds, bool on_stderr = false);
// Takes in whatever output is waiting, without waiting for more.
void collectQuietly(Process &p);
// Collects the rest of the output and the exit status (128 + signal for a
// signal); kills the process and returns -1 if it outlives the deadline.
int waitForExit(Process &p, double seconds);
void sendKeys(Process &p, const std::string &keys);
// True while the process has not ended (it is not reaped here).
bool running(const Process &p);
// Waits until the file at `path` exists and holds `needle`.
bool waitForFileText(const std::string &path, const std::string &needle, double seconds);
// Waits until logBody() of the file at `path` holds `needle` (squeezed).
bool waitForLogBody(const std::string &path, const std::string &needle, double seconds);
// Waits until the folder holds a file; its name, or "" at the deadline.
std::string waitForFileIn(const std::string &dir, double seconds);
// Runs a command to its end; its stdout, or "" after a failure or timeout.
std::string runCommand(const std::vector<std::string> &argv, double seconds,
                       const std::vector<std::string> &env = {}, int *status = nullptr);

// A fresh folder under /tmp, removed with all it holds at the end.
// An ext4 file system in an image on a loop device, mounted at `path`
// (below `folder`), which can be shut down as a dying disk or a power cut
// would leave it, and mounted again from the same image. Detached whatever
// the test's outcome; `why_not` says why it could not be made ("" when it
// was).
struct LoopDisk {
    explicit LoopDisk(const std::string &folder);
    ~LoopDisk();
    // Every later write fails with EIO; what the journal has not committed
    // is lost, as in a power cut.
    bool shutDown() const;
    // Unmounted (lazily: the logger may hold a file of it open) and mounted
    // again from the image on a new loop device.
    bool mountAgain();
    std::string image, path, why_not;
    std::vector<std::string> devices;

private:
    bool mount();
};

struct TempDir {
    TempDir();
    ~TempDir();
    bool remove(); // removes it now; false when that failed
    std::string path;
    bool removed = false;
};
// A fresh folder in the place of `path` (a fixture's folder) while it
// lives: one case of a table runs and logs in a folder of its own.
struct CaseFolder {
    explicit CaseFolder(std::string &path) : fixtures(path) { fixtures.swap(own.path); }
    ~CaseFolder() { fixtures.swap(own.path); }
    CaseFolder(const CaseFolder &) = delete;
    CaseFolder &operator=(const CaseFolder &) = delete;
    std::string &fixtures;
    TempDir own;
};
std::string readFile(const std::string &path);
std::vector<std::string> filesIn(const std::string &dir); // sorted names
// What follows the first `marker` in `text` ("" without one).
std::string textAfter(const std::string &text, const std::string &marker);
// Every timestamp "DD.MM.YYYY hh:mm:ss, " replaced by "<stamp>, ".
std::string withoutStamps(const std::string &text);
// A log's text with every line prefix "DD.MM.YYYY hh:mm:ss, nnnn, " at the
// start of a line and all white space taken out: what the device sent, if
// nothing was lost.
std::string logBody(const std::string &log);
// `text` without white space.
std::string squeezed(const std::string &text);
// What `print` writes to the stream it is given.
std::string printedBy(const std::function<void(FILE *)> &print);
// True when `tool` is a command on PATH.
bool onPath(const std::string &tool);
// The k-th record of the device: "CPS, k, A, 6, B, 7, C" and CR LF.
std::string cpsRecord(long k);
// Sends records 0, 1, ... one a second for `seconds`, by the logger's own
// output as the clock, each once the one before is on its console;
// `sent_at` gets the time each was sent. False when one was not shown
// within `wait` seconds.
bool sendOneASecond(Pty &device, Process &logger, double seconds, double wait, std::vector<double> &sent_at);
// The help screen with its file name example's minute taken out.
std::string helpWithoutTheMinute(std::string text);
// The lines of a run without the silence lines between reads
// ("<stamp>,    0, ", ending in LF or CR LF).
std::string withoutSilence(const std::string &lines);
// Where Debian's libfaketime is, or "" when it is not installed.
std::string faketimeLibrary();
// Whether readelf's table of a binary's dynamic symbols (readelf --dyn-syms)
// names `symbol`, imported or defined, with or without a version.
bool namesSymbol(const std::string &table, const std::string &symbol);
std::string dynamicSymbols(const std::string &binary);
// Why `library` cannot move `program`'s clock ("" where it can): a 32-bit
// build with a 64-bit time_t calls __clock_gettime64, which a libfaketime
// built for the 32-bit time_t (Debian 12's armhf one) does not fake.
std::string faketimeCannotReach(const std::string &program, const std::string &library);
// The environment that runs a program on libfaketime (`library`) with
// `settings` (FAKETIME=..., FAKETIME_FMT=..., TZ and whatever else the run
// needs): its clock of day only, read afresh at each call, while timeouts
// stay on the real monotonic clock.
std::vector<std::string> fakeClockEnv(const std::string &library, const std::vector<std::string> &settings);
double secondsSince(double start);
double now();
