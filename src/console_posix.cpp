// The console on POSIX: keys and stop requests.
//
// A terminal on stdin loses echo and line buffering for the run (signals
// keep working) and gets its settings back at exit, whichever way the
// process ends. A pipe or file on stdin is read the same way, one byte a
// key, so scripts can send F; at its end it is no longer looked at.
// SIGINT, SIGTERM and SIGHUP only set a flag: the read under way returns,
// the cycle finishes and the run ends as with F.
#if defined(_WIN32)
#error "console_posix.cpp is the POSIX console; Windows builds use console_win32.cpp"
#endif

#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

static volatile sig_atomic_t stop_signalled;
static struct termios saved_terminal;
static bool terminal_changed;
static bool input_ended;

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
