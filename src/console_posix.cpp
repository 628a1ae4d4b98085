// The console on POSIX: keys, stop requests and the console's output.
//
// A terminal on stdin loses echo and line buffering for the run (signals
// keep working) and gets its settings back at exit, whichever way the
// process ends. A pipe or file on stdin is read the same way, one byte a
// key, so scripts can send F; at its end it is no longer looked at.
// SIGINT, SIGTERM and SIGHUP only set a flag: the read under way returns,
// the cycle finishes and the run ends as with F.
//
// Console lines go out only when stdout takes them at once: through a
// non-blocking open file of its own for a pipe or a terminal (setting
// O_NONBLOCK on stdout itself would change it for the shell that shares
// it), with MSG_DONTWAIT for a socket; a file takes everything.
#if defined(_WIN32)
#error "console_posix.cpp is the POSIX console; Windows builds use console_win32.cpp"
#endif

#include "console.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static volatile sig_atomic_t stop_signalled;
static struct termios saved_terminal;
static bool terminal_changed;
static bool input_ended;
static int console_fd = STDOUT_FILENO;
static bool console_socket;
static bool bounded_writes; // stdout itself, a pipe or terminal: poll() alone guards it

static void onStopSignal(int)
{
    stop_signalled = 1;
}

// In the background of its terminal (stopped and sent on with bg) the
// process must neither read the terminal (SIGTTIN would stop the logging)
// nor take it over.
static bool inBackground()
{
    pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground != -1 && foreground != getpgrp();
}

void consoleRestore()
{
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
    terminal_changed = false;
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
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the wait in a read must return
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A console reader that goes away must not end the logging to the file.
    signal(SIGPIPE, SIG_IGN);
    openConsoleOutput();

    if (isatty(STDIN_FILENO) && !inBackground() && tcgetattr(STDIN_FILENO, &saved_terminal) == 0) {
        struct termios raw = saved_terminal;
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
            terminal_changed = true;
            atexit(consoleRestore);
        }
    }
}

int consoleKeyWaiting()
{
    if (input_ended || inBackground())
        return 0;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return 0;
    if (p.revents & POLLNVAL) {
        input_ended = true; // no stdin at all
        return 0;
    }
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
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

int stopRequested()
{
    return stop_signalled != 0;
}

static long long nowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void consoleWait(int ms)
{
    long long deadline = nowMs() + ms;
    for (long long now = nowMs(); now < deadline && !stop_signalled; now = nowMs()) {
        // A stop signal ends the poll (no SA_RESTART). Stdin at its end, or
        // in the background, is not looked at: the poll is then only a pause.
        bool look = !input_ended && !inBackground();
        struct pollfd p = {look ? STDIN_FILENO : -1, POLLIN, 0};
        if (poll(&p, 1, (int)(deadline - now)) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        if (p.revents & POLLNVAL)
            input_ended = true; // no stdin at all
    }
}

size_t consoleWriteNow(const char *bytes, size_t size)
{
    struct pollfd p = {console_fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT))
        return 0;
    // Without a non-blocking file of its own, no more than a pipe takes
    // at once whenever poll() reports room.
    if (bounded_writes && size > PIPE_BUF)
        size = PIPE_BUF;
    ssize_t w = console_socket ? send(console_fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                               : write(console_fd, bytes, size);
    return w > 0 ? (size_t)w : 0;
}
