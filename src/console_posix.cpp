// The console on POSIX: keys, the terminal's job control, the console's
// output, and which terminal is the process's own (no port may be that).
//
// A terminal on stdin loses echo and line buffering for the run (signals
// keep working) and gets its settings back at exit, whichever way the
// process ends, and while the process is stopped (Ctrl+Z); continued in the
// foreground (fg) it is raw again. A pipe or file on stdin is read the same
// way, one byte a key, so scripts can send F; at its end it is no longer
// looked at.
//
// Console lines (stdout) and warnings (stderr) go out only as far as the
// stream takes them at once, whatever it is: a socket with MSG_DONTWAIT; a
// pipe, a terminal or anything else through a non-blocking open file of its
// own (setting O_NONBLOCK on the stream itself would change it for the shell
// that shares it); where none is to be had (no /proc, a terminal of another
// user after su or setpriv), on the stream itself with O_NONBLOCK set only
// for the write and then put back; a regular file takes everything. No
// poll() first: a write that would wait fails with EAGAIN, "not taken".
#if defined(_WIN32)
#error "console_posix.cpp is the POSIX console; Windows builds use console_win32.cpp"
#endif

#include "console.h"
#include "clock.h"
#include "readiness.h"
#include "signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h> // makedev
#endif
#include <termios.h>
#include <unistd.h>

// Where send() knows no MSG_NOSIGNAL (older macOS), SIGPIPE, ignored for
// the run, keeps a reader that went away from ending it all the same.
#if !defined(MSG_NOSIGNAL)
#define MSG_NOSIGNAL 0
#endif

static struct termios saved_terminal;
static struct termios raw_terminal;
static volatile sig_atomic_t terminal_changed;
static bool stdin_terminal;
static bool input_ended;
// How a stream is written; a plain write() until consoleStart has looked.
enum OutputWay {
    WRITE_AS_IS,    // a non-blocking file of its own, or a regular file
    SEND_DONTWAIT,  // a socket
    SWITCH_NONBLOCK, // the stream itself: O_NONBLOCK only for the write
    DISCARD          // the null device (a service's stdout): taken, not written
};
struct Output {
    int fd;
    OutputWay way;
};
static Output outputs[] = {{STDOUT_FILENO, WRITE_AS_IS}, {STDERR_FILENO, WRITE_AS_IS}};
// While a write with O_NONBLOCK switched on is under way: the stream and
// its flags, put back if Ctrl+Z stops the process in between (the shell
// shares them).
static volatile sig_atomic_t switched_fd = -1;
static volatile sig_atomic_t switched_flags;

void consoleKeepStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, since those below are open.
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null != fd && null >= 0)
            close(null);
    }
}

#ifdef __linux__
// The controlling terminal's device number from /proc/self/stat (tty_nr,
// the 7th field; the command name before it may hold spaces and ")", so
// the fields are read after the last ")"). False when there is none.
static bool controllingTerminal(dev_t *device)
{
    FILE *stat_file = fopen("/proc/self/stat", "re");
    if (stat_file == nullptr)
        return false;
    char line[1024];
    size_t length = fread(line, 1, sizeof line - 1, stat_file);
    fclose(stat_file);
    line[length] = '\0';
    const char *end_of_name = strrchr(line, ')');
    long long tty_nr = 0;
    if (end_of_name == nullptr || sscanf(end_of_name + 1, " %*c %*d %*d %*d %lld", &tty_nr) != 1 || tty_nr == 0)
        return false;
    unsigned long long nr = (unsigned long long)tty_nr;
    *device = makedev((nr >> 8) & 0xfff, (nr & 0xff) | ((nr >> 12) & 0xfff00));
    return true;
}
#else
static bool controllingTerminal(dev_t *)
{
    return false;
}
#endif

// The terminal this process runs in: /dev/tty by any name, or the
// controlling terminal by its own: on Linux by its device number, elsewhere
// only when a standard stream is on it (a descriptor of /dev/tty itself
// shows only /dev/tty; and opening the port to ask would toggle its modem
// lines).
int consoleOwnTerminal(const char *portname)
{
    struct stat port, own;
    if (stat(portname, &port) != 0 || !S_ISCHR(port.st_mode))
        return 0;
    if (stat("/dev/tty", &own) == 0 && own.st_rdev == port.st_rdev)
        return 1;
    dev_t controlling;
    if (controllingTerminal(&controlling) && controlling == port.st_rdev)
        return 1;
    pid_t session = getsid(0);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
        if (isatty(fd) && tcgetsid(fd) == session && fstat(fd, &own) == 0 && own.st_rdev == port.st_rdev)
            return 1;
    return 0;
}

// In the background of its terminal (stopped and sent on with bg) the
// process must neither read the terminal (SIGTTIN would stop the logging)
// nor take it over.
static bool inBackground()
{
    pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground != -1 && foreground != getpgrp();
}

// Called from the signal handlers too: only async-signal-safe calls.
static void makeRaw()
{
    int saved_errno = errno;
    if (stdin_terminal && !inBackground()) {
        if (!terminal_changed && tcgetattr(STDIN_FILENO, &saved_terminal) == 0) {
            raw_terminal = saved_terminal;
            raw_terminal.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
            raw_terminal.c_cc[VMIN] = 1;
            raw_terminal.c_cc[VTIME] = 0;
            terminal_changed = 1;
        }
        if (terminal_changed)
            tcsetattr(STDIN_FILENO, TCSANOW, &raw_terminal);
    }
    errno = saved_errno;
}

static void catchSignal(int sig, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Ctrl+Z: the terminal goes back to the shell as it was found, then the
// process stops as it would without this handler.
static void onTerminalStop(int)
{
    int saved_errno = errno;
    int switched = switched_fd;
    if (switched >= 0)
        fcntl(switched, F_SETFL, (int)switched_flags);
    if (terminal_changed && !inBackground())
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP); // stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &tstp, nullptr); // blocked again until the handler returns
    if (switched >= 0)
        fcntl(switched, F_SETFL, (int)switched_flags | O_NONBLOCK);
    catchSignal(SIGTSTP, onTerminalStop);
    errno = saved_errno;
}

// fg: raw again, now that the process has the terminal back.
static void onContinue(int)
{
    makeRaw();
}

static void blockTerminalSignals(int how)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    sigprocmask(how, &set, nullptr);
}

void consoleRestore()
{
    blockTerminalSignals(SIG_BLOCK); // no handler may make it raw again now
    if (terminal_changed) {
        // Also from the background, where SIGTTOU would otherwise stop the
        // process at its very end.
        struct sigaction ignore = {}, previous;
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGTTOU, &ignore, &previous);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
        sigaction(SIGTTOU, &previous, nullptr);
    }
    terminal_changed = 0;
}

// Chooses how the stream on `fd` is written for the run.
static Output openOutput(int fd)
{
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    if (known && S_ISREG(st.st_mode))
        return {fd, WRITE_AS_IS};
    if (known && S_ISSOCK(st.st_mode))
        return {fd, SEND_DONTWAIT};
    // Writing to the null device changes nothing: a system call a cycle saved.
    struct stat null_device;
    if (known && S_ISCHR(st.st_mode) && stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode) &&
        st.st_rdev == null_device.st_rdev)
        return {fd, DISCARD};
    char own[32];
    snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    int reopened = open(own, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reopened >= 0)
        return {reopened, WRITE_AS_IS};
    return {fd, SWITCH_NONBLOCK};
}

static bool one_file;

bool consoleOneFile()
{
    return one_file;
}

void consoleStart()
{
    outputs[CONSOLE_OUT] = openOutput(STDOUT_FILENO);
    outputs[CONSOLE_ERR] = openOutput(STDERR_FILENO);
    struct stat out, err;
    one_file = fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
               ((out.st_dev == err.st_dev && out.st_ino == err.st_ino) ||
                (S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) && out.st_rdev == err.st_rdev));

    stdin_terminal = isatty(STDIN_FILENO) != 0;
    if (!stdin_terminal)
        return;
    atexit(consoleRestore);
    signalsAtFatal(consoleRestore); // a crash, too, gives the terminal back
    struct sigaction found;
    if (sigaction(SIGTSTP, nullptr, &found) == 0 && found.sa_handler != SIG_IGN) // unless the shell left it so
        catchSignal(SIGTSTP, onTerminalStop);
    catchSignal(SIGCONT, onContinue);
    blockTerminalSignals(SIG_BLOCK);
    makeRaw();
    blockTerminalSignals(SIG_UNBLOCK);
}

int consoleKeyWaiting()
{
    if (input_ended)
        return 0;
    short revents = 0;
    if (waitReady(STDIN_FILENO, POLLIN, 0, &revents) <= 0)
        return 0;
    if (revents & POLLNVAL) {
        input_ended = true; // no stdin at all
        return 0;
    }
    // Asked only now, once there is something to read: a look that finds
    // nothing costs one poll().
    return (revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !inBackground();
}

int consoleKeyRead()
{
    unsigned char key;
    if (input_ended)
        return -1;
    ssize_t r = read(STDIN_FILENO, &key, 1);
    if (r < 0 && errno == EINTR)
        return -1;
    if (r != 1) {
        input_ended = true; // end of a pipe or file, or a terminal gone
        return -1;
    }
    return key;
}

// O_NONBLOCK on the stream's own file description for this one write.
static ssize_t writeSwitched(int fd, const char *bytes, size_t size)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    if (flags & O_NONBLOCK)
        return write(fd, bytes, size);
    switched_flags = flags;
    switched_fd = fd;
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        switched_fd = -1;
        return -1;
    }
    ssize_t w = write(fd, bytes, size);
    switched_fd = -1; // first: a stop in between must not set it again
    fcntl(fd, F_SETFL, flags);
    return w;
}

size_t consoleWriteNow(ConsoleStream stream, const char *bytes, size_t size)
{
    const Output &out = outputs[stream];
    ssize_t w;
    switch (out.way) {
    case SEND_DONTWAIT: w = send(out.fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL); break;
    case SWITCH_NONBLOCK: w = writeSwitched(out.fd, bytes, size); break;
    case DISCARD: return size;
    default: w = write(out.fd, bytes, size); break;
    }
    return w > 0 ? (size_t)w : 0;
}

void consoleWait(int ms, bool keys)
{
    long long deadline = monotonicUs() + ms * 1000LL;
    for (long long now = monotonicUs(); now < deadline && !stopRequested(); now = monotonicUs()) {
        // A stop signal ends the poll (no SA_RESTART). Stdin at its end, or
        // in the background, is not looked at: the poll is then only a pause.
        bool look = keys && !input_ended && !inBackground();
        short revents = 0;
        if (waitReady(look ? STDIN_FILENO : -1, POLLIN, msUntil(now, deadline), &revents) > 0 &&
            (revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        if (revents & POLLNVAL)
            input_ended = true; // no stdin at all
    }
}
