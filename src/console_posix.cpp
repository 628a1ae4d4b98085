// The console on POSIX: keys, the terminal's job control and the console's
// output.
//
// A terminal on stdin loses echo and line buffering for the run (signals
// keep working) and gets its settings back at exit, whichever way the
// process ends, and while the process is stopped (Ctrl+Z); continued in the
// foreground (fg) it is raw again. A pipe or file on stdin is read the same
// way, one byte a key, so scripts can send F; at its end it is no longer
// looked at.
//
// Console lines go out only when stdout takes them at once: through a
// non-blocking open file of its own for a pipe or a terminal (setting
// O_NONBLOCK on stdout itself would change it for the shell that shares
// it), with MSG_DONTWAIT for a socket; a file takes everything.
#if defined(_WIN32)
#error "console_posix.cpp is the POSIX console; Windows builds use console_win32.cpp"
#endif

#include "console.h"
#include "readiness.h"
#include "signals.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
static int console_fd = STDOUT_FILENO;
static bool console_socket;
static bool bounded_writes; // stdout itself, a pipe or terminal: poll() alone guards it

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
    if (terminal_changed && !inBackground())
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP); // stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &tstp, nullptr); // blocked again until the handler returns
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

// A file description of stdout's own that never blocks; stdout itself
// where there is none to be had (then poll() alone keeps writes from
// waiting, as long as they fit the room it reports).
static void openConsoleOutput()
{
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) != 0)
        return;
    if (S_ISSOCK(out.st_mode)) {
        console_socket = true;
    } else if (S_ISFIFO(out.st_mode) || S_ISCHR(out.st_mode)) {
        int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0)
            console_fd = fd;
        else
            bounded_writes = true;
    }
}

void consoleStart()
{
    openConsoleOutput();

    stdin_terminal = isatty(STDIN_FILENO) != 0;
    if (!stdin_terminal)
        return;
    atexit(consoleRestore);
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
    if (input_ended || inBackground())
        return 0;
    short revents = 0;
    if (waitReady(STDIN_FILENO, POLLIN, 0, &revents) <= 0)
        return 0;
    if (revents & POLLNVAL) {
        input_ended = true; // no stdin at all
        return 0;
    }
    return (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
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

size_t consoleWriteNow(const char *bytes, size_t size)
{
    short revents = 0;
    if (waitReady(console_fd, POLLOUT, 0, &revents) <= 0 || !(revents & POLLOUT))
        return 0;
    // Without a non-blocking file of its own, no more than a pipe takes
    // at once whenever poll() reports room.
    if (bounded_writes && size > PIPE_BUF)
        size = PIPE_BUF;
    ssize_t w = console_socket ? send(console_fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                               : write(console_fd, bytes, size);
    return w > 0 ? (size_t)w : 0;
}

void consoleWait(int ms, bool keys)
{
    long long deadline = monotonicMs() + ms;
    for (long long now = monotonicMs(); now < deadline && !stopRequested(); now = monotonicMs()) {
        // A stop signal ends the poll (no SA_RESTART). Stdin at its end, or
        // in the background, is not looked at: the poll is then only a pause.
        bool look = keys && !input_ended && !inBackground();
        short revents = 0;
        if (waitReady(look ? STDIN_FILENO : -1, POLLIN, (int)(deadline - now), &revents) > 0 &&
            (revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        if (revents & POLLNVAL)
            input_ended = true; // no stdin at all
    }
}
