/*
 * Starts programs as child processes, gives them a pseudo-terminal to use as a serial device, and
 * waits with deadlines for what they print, write to files or return. startProcess makes the
 * pipes. The waiting functions empty them through collect into the texts of the Process, and
 * waitForExit reaps the child and closes what is left, so it comes last for each process.
 * runCommand packs that whole path into one call, and the temporary folder, the loop-mounted disk
 * and the tool checks are built on it. The rest turns logs and output into text that can be
 * compared without timestamps or line breaks.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

// Monotonic, so a change of the system's date does not move a deadline. Only differences between
// two values mean anything.
double now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

double secondsSince(double start)
{
    return now() - start;
}

// Rounded up by one millisecond, so that a poll() does not return just short of the deadline and
// make its loop spin: 0.0004 s left gives 1, 2.5 s gives 2501. A deadline that has passed gives 0,
// a poll that only looks.
static int msLeft(double deadline)
{
    double left = deadline - now();
    return left <= 0 ? 0 : (int)(left * 1000) + 1;
}

// The terminal is raw from the start, so bytes pass unchanged and without echo. `hold` keeps the
// device side open for the whole test: on Linux the master reports a hangup whenever nobody has
// the device open, as before the program opens it or after it ends.
Pty openPty()
{
    Pty pty;
    char name[256];
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    cfsetspeed(&raw, B9600);
    if (openpty(&pty.master, &pty.hold, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Neither end may leak into a started program: an inherited copy would keep the terminal open
    // after closePty.
    fcntl(pty.master, F_SETFD, FD_CLOEXEC);
    fcntl(pty.hold, F_SETFD, FD_CLOEXEC);
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    pty.path = name;
    return pty;
}

void closePty(Pty &pty)
{
    if (pty.hold >= 0)
        close(pty.hold);
    if (pty.master >= 0)
        close(pty.master);
    pty.hold = pty.master = -1;
}

void writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    double deadline = now() + 10;
    // A short write goes on from `done`. On a full non-blocking descriptor poll() waits for room;
    // any other error, or the deadline, ends the loop with the rest unsent.
    while (done < bytes.size() && now() < deadline) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += (size_t)w;
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, msLeft(deadline));
        } else {
            break;
        }
    }
}

// `got` belongs to the caller and keeps growing over several calls. Bytes read beyond the needle
// stay in it, and a needle already there returns true without a read.
bool readDeviceUntil(Pty &pty, std::string &got, const std::string &needle, double seconds)
{
    double deadline = now() + seconds;
    while (got.find(needle) == std::string::npos) {
        struct pollfd p = {pty.master, POLLIN, 0};
        if (poll(&p, 1, msLeft(deadline)) <= 0)
            return false;
        char buffer[512];
        ssize_t r = read(pty.master, buffer, sizeof buffer);
        if (r > 0)
            got.append(buffer, (size_t)r);
    }
    return true;
}

Process startProcess(const std::vector<std::string> &argv, const std::string &cwd,
                     const std::vector<std::string> &env, int stdin_fd, int stdout_fd)
{
    int in[2], out[2], err[2];
    // Close-on-exec on all six ends: the child keeps only the copies dup2 makes on 0, 1 and 2,
    // which do not inherit the flag. A child started later cannot hold an earlier one's pipe open
    // and so hide its end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    Process p;
    p.pid = fork();
    if (p.pid == 0) {
        dup2(stdin_fd >= 0 ? stdin_fd : in[0], 0);
        dup2(stdout_fd >= 0 ? stdout_fd : out[1], 1);
        dup2(err[1], 2);
        // Before the exec, so a relative program path containing a slash is looked up from `cwd`.
        // The codes 126 and 127 follow the shell's: could not be run, not found.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        if (stdin_fd >= 0)
            setsid(); // its own session: the test's terminal is not its own
        // putenv keeps the pointer it is given, hence the copy. A later entry of the same name
        // replaces an earlier one.
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(strdup(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent must give up the child's ends: with its own copy of a write end open, it would
    // not see the end of the output when the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (stdin_fd >= 0) {
        close(in[1]);
        in[1] = -1;
    }
    if (stdout_fd >= 0) {
        close(out[0]);
        out[0] = -1;
    }
    p.in = in[1];
    p.out = out[0];
    p.err = err[0];
    if (p.out >= 0)
        fcntl(p.out, F_SETFL, O_NONBLOCK);
    fcntl(p.err, F_SETFL, O_NONBLOCK);
    return p;
}

// Moves whatever is readable into the texts; false once both pipes ended.
static bool collect(Process &p, int timeout_ms)
{
    // poll() skips a negative descriptor, so a pipe that has ended, or a stdout that went
    // elsewhere, simply drops out.
    struct pollfd fds[2] = {{p.out, POLLIN, 0}, {p.err, POLLIN, 0}};
    if (p.out < 0 && p.err < 0)
        return false;
    // A timeout is not an end: true here means only that more may come, and the callers look at
    // their own deadline.
    if (poll(fds, 2, timeout_ms) <= 0)
        return true;
    int *ends[2] = {&p.out, &p.err};
    std::string *texts[2] = {&p.out_text, &p.err_text};
    for (int k = 0; k < 2; k++) {
        if (*ends[k] < 0 || fds[k].revents == 0)
            continue;
        char buffer[4096];
        ssize_t r = read(*ends[k], buffer, sizeof buffer);
        if (r > 0) {
            // At most one buffer for each pipe and call; the callers loop for the rest. A read of
            // 0 bytes is the end of the pipe, while EAGAIN leaves it open.
            texts[k]->append(buffer, (size_t)r);
        } else if (r == 0 || errno != EAGAIN) {
            close(*ends[k]);
            *ends[k] = -1;
        }
    }
    return true;
}

void collectQuietly(Process &p)
{
    // collect also returns true when nothing was waiting, so the poll() inside the loop is what
    // ends it for a program that is still running but silent.
    while (collect(p, 0) && (p.out >= 0 || p.err >= 0)) {
        struct pollfd fds[2] = {{p.out, POLLIN, 0}, {p.err, POLLIN, 0}};
        if (poll(fds, 2, 0) <= 0)
            break;
    }
}

bool waitForOutput(Process &p, const std::string &needle, double seconds, bool on_stderr)
{
    double deadline = now() + seconds;
    // A reference, so the search sees what collect appends. It covers the whole text: a needle
    // printed before the call counts too.
    const std::string &text = on_stderr ? p.err_text : p.out_text;
    while (text.find(needle) == std::string::npos) {
        if (now() >= deadline || !collect(p, msLeft(deadline)))
            return text.find(needle) != std::string::npos;
    }
    return true;
}

// Returns the exit code, 128 plus the signal's number for a death by signal (SIGTERM, 15, gives
// 143), or -1 when the time ran out and the process was killed here. With 0 seconds, a process
// still running is killed at once.
int waitForExit(Process &p, double seconds)
{
    double deadline = now() + seconds;
    // The output is read while waiting: a child blocked on a full pipe would not get to its exit.
    while (now() < deadline && collect(p, msLeft(deadline))) {
    }
    // Both pipes have ended; wait for the exit itself on a pidfd.
    int pidfd = (int)syscall(SYS_pidfd_open, p.pid, 0);
    if (pidfd >= 0) {
        struct pollfd exited = {pidfd, POLLIN, 0};
        poll(&exited, 1, msLeft(deadline));
        close(pidfd);
    }
    int status = 0;
    pid_t done = waitpid(p.pid, &status, WNOHANG);
    if (done == 0) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &status, 0);
    }
    for (int *fd : {&p.in, &p.out, &p.err}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    // Marks the process as reaped: running() is then false, and the fixture's TearDown does not
    // wait for it a second time.
    p.pid = -1;
    if (done == 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void sendKeys(Process &p, const std::string &keys)
{
    writeAll(p.in, keys);
}

TempDir::TempDir()
{
    char pattern[] = "/tmp/tarvold-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir()
{
    if (!removed && !remove())
        fprintf(stderr, "could not remove %s\n", path.c_str());
}

// `removed` is set only on success, so after a failed call the destructor tries once more.
bool TempDir::remove()
{
    int status = -1;
    runCommand({"rm", "-rf", "--", path}, 60, {}, &status);
    removed = status == 0;
    return removed;
}

// Each step runs only if the one before it worked, and the first that fails leaves its reason in
// `why_not`.
LoopDisk::LoopDisk(const std::string &folder) : image(folder + "/ext4.img"), path(folder + "/disk")
{
    if (access("/usr/sbin/mkfs.ext4", X_OK) != 0 && access("/sbin/mkfs.ext4", X_OK) != 0) {
        why_not = "mkfs.ext4 is not installed (Debian package e2fsprogs)";
        return;
    }
    int status = -1;
    runCommand({"truncate", "-s", "16M", image}, 10, {}, &status);
    if (status == 0)
        runCommand({"mkfs.ext4", "-q", "-F", image}, 30, {}, &status);
    if (status != 0) {
        why_not = "cannot make an ext4 image";
        return;
    }
    mkdir(path.c_str(), 0700);
    if (!mount())
        why_not = "cannot attach a loop device and mount it here (needs root and /dev/loop*)";
}

LoopDisk::~LoopDisk()
{
    // Each mount() added a device, so each one is detached. The unmount is lazy (-l), so a file
    // still open does not block it, and an unmount that finds nothing mounted does no harm.
    for (const std::string &device : devices) {
        runCommand({"umount", "-l", path}, 20);
        runCommand({"losetup", "-d", device}, 20);
    }
}

// A new loop device each time: the one under the old mount stays busy as
// long as a file of it is open.
bool LoopDisk::mount()
{
    std::string device = runCommand({"losetup", "-f", "--show", image}, 20);
    if (device.empty())
        return false;
    // losetup prints the name with a line feed: "/dev/loop3\n" becomes "/dev/loop3". The device is
    // noted before the mount is tried, so the destructor detaches it even if that fails.
    device.erase(device.find_last_not_of('\n') + 1);
    devices.push_back(device);
    int status = -1;
    runCommand({"mount", device, path}, 20, {}, &status);
    return status == 0;
}

// Stops the file system without flushing its journal, much as a power cut would. The mount stays
// in place, with its file operations failing, until mountAgain replaces it with a fresh mount of
// the same image.
bool LoopDisk::shutDown() const
{
    const unsigned long EXT4_IOC_SHUTDOWN = _IOR('X', 125, uint32_t);
    uint32_t flags = 2; // EXT4_GOING_FLAGS_NOLOGFLUSH
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    bool done = fd >= 0 && ioctl(fd, EXT4_IOC_SHUTDOWN, &flags) == 0;
    if (fd >= 0)
        close(fd);
    return done;
}

bool LoopDisk::mountAgain()
{
    runCommand({"umount", "-l", path}, 20);
    return mount();
}

// A file that cannot be opened reads as empty text, so the waits below can ask for it before it
// exists.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no particular order; sorting makes comparisons and "the first file"
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string textAfter(const std::string &text, const std::string &marker)
{
    size_t at = text.find(marker);
    return at == std::string::npos ? "" : text.substr(at + marker.size());
}

// Matches only the default form, "22.12.2026 06:16:34, ", wherever it stands in the text, not just
// at the start of a line.
std::string withoutStamps(const std::string &text)
{
    static const std::regex stamp("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}, ");
    return std::regex_replace(text, stamp, "<stamp>, ");
}

// WNOWAIT leaves an ended child to be reaped, so waitForExit can still fetch its status. With
// WNOHANG, an si_pid of 0 means it has not ended.
bool running(const Process &p)
{
    siginfo_t info = {};
    return p.pid > 0 && waitid(P_PID, (id_t)p.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// Waits, looking again after every change in the folder, until `ready`.
template <typename Ready>
static bool waitForFolder(const std::string &dir, double seconds, Ready ready)
{
    double deadline = now() + seconds;
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The watch is set before `ready` is first asked, so a change that falls between the question
    // and the poll() is queued, not missed.
    inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
    bool done = false;
    while (!(done = ready()) && now() < deadline) {
        struct pollfd p = {watch, POLLIN, 0};
        // The queued events are read away, their content unused: left in place they would make
        // every following poll() return at once.
        if (poll(&p, 1, msLeft(deadline)) > 0) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
    }
    close(watch);
    return done;
}

// The folder is watched, not the file, which may not exist yet. `path` needs a slash: for
// "/tmp/x/a.log" the watch is on "/tmp/x".
bool waitForFileText(const std::string &path, const std::string &needle, double seconds)
{
    return waitForFolder(path.substr(0, path.rfind('/')), seconds,
                         [&] { return readFile(path).find(needle) != std::string::npos; });
}

// Both sides are compared without white space and line prefixes, so a needle that the log splits
// over two lines is still found.
bool waitForLogBody(const std::string &path, const std::string &needle, double seconds)
{
    const std::string wanted = squeezed(needle);
    return waitForFolder(path.substr(0, path.rfind('/')), seconds,
                         [&] { return logBody(readFile(path)).find(wanted) != std::string::npos; });
}

std::string waitForFileIn(const std::string &dir, double seconds)
{
    std::vector<std::string> files;
    waitForFolder(dir, seconds, [&] { return !(files = filesIn(dir)).empty(); });
    return files.empty() ? "" : files[0];
}

std::string runCommand(const std::vector<std::string> &argv, double seconds,
                       const std::vector<std::string> &env, int *status)
{
    // An empty stdin: a command that asks for input gets the end of file and does not wait until
    // the deadline.
    int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Process p = startProcess(argv, "", env, none);
    close(none);
    int code = waitForExit(p, seconds);
    if (status != nullptr)
        *status = code;
    // The output counts only with exit code 0; a failure and a timeout (-1) both give "", so
    // `status` is what tells them from a command that printed nothing.
    return code == 0 ? p.out_text : "";
}

// Length of a line prefix at `at`, or 0. Every line ends in a line feed, so
// a prefix stands only at the start of a line: one in the middle of a line
// is text, and shows in the body.
static size_t prefixAt(const std::string &log, size_t at)
{
    if (at != 0 && log[at - 1] != '\n')
        return 0;
    // A 0 stands for any digit, the other characters for themselves. After these 21 characters
    // come spaces, a number and ", ": "22.12.2026 06:16:34,   17, abc" has a prefix of 21 + 2 + 2
    // + 2 = 27 characters.
    static const char shape[] = "00.00.0000 00:00:00, ";
    for (size_t k = 0; shape[k] != '\0'; k++) {
        char c = at + k < log.size() ? log[at + k] : '\0';
        if (shape[k] == '0' ? !isdigit((unsigned char)c) : c != shape[k])
            return 0;
    }
    size_t end = at + sizeof shape - 1;
    while (end < log.size() && log[end] == ' ')
        end++;
    size_t digits = end;
    while (end < log.size() && isdigit((unsigned char)log[end]))
        end++;
    if (end == digits || log.compare(end, 2, ", ") != 0)
        return 0;
    return end + 2 - at;
}

std::string logBody(const std::string &log)
{
    std::string body;
    body.reserve(log.size());
    // The prefix is tested before the character is taken. Line feeds go with the other white
    // space, so two lines with the texts "ab" and "c d" give "abcd".
    for (size_t at = 0; at < log.size();) {
        if (size_t skip = prefixAt(log, at)) {
            at += skip;
            continue;
        }
        if (!isspace((unsigned char)log[at]))
            body += log[at];
        at++;
    }
    return body;
}

std::string printedBy(const std::function<void(FILE *)> &print)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    if (f == nullptr)
        return "";
    print(f);
    // The stream must be closed before `text` and `size` are read: open_memstream brings them up
    // to date only on a flush or close. The buffer is then the caller's to free.
    fclose(f);
    std::string s(text, size);
    free(text);
    return s;
}

std::string squeezed(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (!isspace((unsigned char)c))
            out += c;
    return out;
}

// The libfaketime of the architecture the tests were built for (under
// qemu-user ld.so ignores a preload of this machine's own), Debian's
// multiarch folder first.
std::string faketimeLibrary()
{
    // sizeof counts the terminator, so more than 1 means the macro's text is not empty.
    const char *multiarch = sizeof TARVOLD_MULTIARCH > 1 ? "/usr/lib/" TARVOLD_MULTIARCH "/faketime/libfaketime.so.1" : "";
    for (const char *path : {multiarch, "/usr/lib/faketime/libfaketime.so.1"})
        if (path[0] != '\0' && access(path, R_OK) == 0)
            return path;
    return "";
}

// The space before and the character after keep longer names out: "clock_gettime" is not found in
// " clock_gettime64". An "@" starts the symbol's version in readelf's table.
bool namesSymbol(const std::string &table, const std::string &symbol)
{
    for (size_t at = table.find(" " + symbol); at != std::string::npos; at = table.find(" " + symbol, at + 1)) {
        size_t after = at + 1 + symbol.size();
        char next = after < table.size() ? table[after] : '\n';
        if (next == '@' || next == '\n' || next == ' ')
            return true;
    }
    return false;
}

std::string dynamicSymbols(const std::string &binary)
{
    return runCommand({"readelf", "--dyn-syms", "-W", binary}, 10);
}

// Returns the reason, or "" when none was found, which is also the answer when the program's
// symbols cannot be read.
std::string faketimeCannotReach(const std::string &program, const std::string &library)
{
    if (!namesSymbol(dynamicSymbols(program), "__clock_gettime64") ||
        namesSymbol(dynamicSymbols(library), "__clock_gettime64"))
        return "";
    return program + " reads the clock with the 64-bit time functions (__clock_gettime64) and " + library +
           " fakes only the 32-bit ones";
}

std::vector<std::string> fakeClockEnv(const std::string &library, const std::vector<std::string> &settings)
{
    std::vector<std::string> env = {"LD_PRELOAD=" + library};
    env.insert(env.end(), settings.begin(), settings.end());
    // Added last, so they win over `settings` when startProcess sets them in order. The monotonic
    // clock stays real, so waits measured on it keep their true length.
    env.insert(env.end(), {"FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_NO_CACHE=1"});
    return env;
}

bool onPath(const std::string &tool)
{
    return !runCommand({"sh", "-c", "command -v " + tool}, 10).empty();
}

std::string cpsRecord(long k)
{
    return "CPS, " + std::to_string(k) + ", A, 6, B, 7, C\r\n";
}

bool sendOneASecond(Pty &device, Process &logger, double seconds, double wait, std::vector<double> &sent_at)
{
    double begun = now();
    for (int k = 0; secondsSince(begun) < seconds; k++) {
        writeAll(device.master, cpsRecord(k));
        sent_at.push_back(now());
        // The ", A" closes the number: without it "CPS, 1" would also be found in "CPS, 10".
        if (!waitForOutput(logger, "CPS, " + std::to_string(k) + ", A", wait))
            return false;
        // A wait for text that does not come keeps collecting output until the next record is due.
        // The time is counted from `begun`, so delays do not add up: if record 3 shows after 3.4
        // s, the wait is 0.6 s.
        waitForOutput(logger, "never printed", std::max(0.0, begun + (double)(k + 1) - now()));
    }
    return true;
}

// Expects lines that have been through withoutStamps. Only a whole line with a count of 0 and no
// text is dropped; a last line without a line feed is handled too.
std::string withoutSilence(const std::string &lines)
{
    std::string kept;
    for (size_t at = 0, end; at < lines.size(); at = end) {
        end = lines.find('\n', at);
        end = end == std::string::npos ? lines.size() : end + 1;
        std::string line = lines.substr(at, end - at);
        if (line != "<stamp>,    0, \n" && line != "<stamp>,    0, \r\n")
            kept += line;
    }
    return kept;
}

// Puts a fixed text over the eight digits of the time, so that two help texts compare equal
// whatever minute they were printed in: "R1W1_12220616" becomes "R1W1_MMDDhhmm".
std::string helpWithoutTheMinute(std::string text)
{
    const std::string marker = "The file name will be: R1W1_";
    size_t at = text.find(marker);
    if (at != std::string::npos)
        text.replace(at + marker.size(), 8, "MMDDhhmm");
    return text;
}
