// Signals on POSIX: each stop signal caught (unless ignored at start) sets
// the flag, makes the stop pipe readable and runs the stop hook; a fatal one
// runs the cleanups the layers gave, then takes its own course.
#if defined(_WIN32)
#error "signals_posix.cpp is the POSIX part; Windows builds use signals_win32.cpp"
#endif

#include "signals.h"

#include <cerrno>
#include <csignal>
#include <cstddef>

#include <fcntl.h>
#include <unistd.h>

static volatile sig_atomic_t stop_signalled;
// The self-pipe: a byte in it once a stop signal came, never read out, so
// every wait that watches its read end ends at once, also one that began
// after the flag was looked at. Both ends non-blocking: a handler never
// waits on a full pipe.
static int stop_pipe[2] = {-1, -1};
static void (*stop_hook)();

static const int stop_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
#if defined(SIGPWR)
    SIGPWR,
#endif
};

static void onStopSignal(int)
{
    int saved_errno = errno;
    stop_signalled = 1; // first: the pipe readable means the flag is set
    if (stop_pipe[1] >= 0) {
        ssize_t w = write(stop_pipe[1], "", 1);
        (void)w; // full: it is readable already
    }
    if (stop_hook != nullptr)
        stop_hook();
    errno = saved_errno;
}

static bool makeStopPipe()
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    for (int fd : ends)
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            close(ends[0]);
            close(ends[1]);
            return false;
        }
    stop_pipe[0] = ends[0];
    stop_pipe[1] = ends[1];
    return true;
}

void signalsStart()
{
    // Without the pipe (no descriptor left) a stop still ends every wait it
    // comes during.
    makeStopPipe();
    for (int sig : stop_signals) {
        struct sigaction found;
        if (sigaction(sig, nullptr, &found) == 0 && found.sa_handler == SIG_IGN)
            continue; // as the shell left it
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the wait in a read must return
        sigaction(sig, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit then fails with EFBIG, as on a full
    // disk, instead of ending the run without a word.
    signal(SIGXFSZ, SIG_IGN);
}

int stopRequested()
{
    return stop_signalled != 0;
}

int stopSignalFd()
{
    return stop_pipe[0];
}

void signalsAtStop(void (*hook)())
{
    stop_hook = hook;
}

// The fatal signals: a crash, an abort, the CPU limit. (SIGXFSZ is ignored
// for the run, signalsStart: a write past the file-size limit fails.)
static const int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGXCPU};
enum { FATAL_COUNT = sizeof fatal_signals / sizeof fatal_signals[0], CLEANUPS_MAX = 4 };
static struct sigaction before_fatal[FATAL_COUNT];
static void (*fatal_cleanups[CLEANUPS_MAX])();
static volatile sig_atomic_t cleanup_count;
// Well above the least a signal frame takes on any machine (under 8 KiB
// with AVX-512's registers).
static char fatal_stack[64 * 1024];

// A fault the kernel raised for an instruction: returning runs it again,
// and it faults again under the handler found before (a sanitizer's then
// sees the fault itself). Anything else (kill(), raise(), abort(), the
// kernel's SIGXCPU) must be sent again.
static bool faultsAgain(int sig, const siginfo_t *info)
{
    return info != nullptr && info->si_code > 0 &&
           (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE);
}

static void onFatalSignal(int sig, siginfo_t *info, void *)
{
    int saved_errno = errno;
    for (int k = 0; k < cleanup_count; k++)
        fatal_cleanups[k]();
    for (int k = 0; k < FATAL_COUNT; k++)
        if (fatal_signals[k] == sig)
            sigaction(sig, &before_fatal[k], nullptr);
    if (!faultsAgain(sig, info))
        raise(sig); // blocked here: delivered once the handler returns
    errno = saved_errno;
}

// The handler runs on a stack of its own: a stack overflow leaves none to
// run it on.
static void catchFatalSignals()
{
    stack_t found;
    if (sigaltstack(nullptr, &found) == 0 && (found.ss_flags & SS_DISABLE)) { // a sanitizer may have one
        stack_t own = {};
        own.ss_sp = fatal_stack;
        own.ss_size = sizeof fatal_stack;
        sigaltstack(&own, nullptr);
    }
    for (int k = 0; k < FATAL_COUNT; k++) {
        struct sigaction action = {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(fatal_signals[k], &action, &before_fatal[k]);
    }
}

void signalsAtFatal(void (*cleanup)())
{
    if (cleanup_count == 0)
        catchFatalSignals();
    for (int k = 0; k < cleanup_count; k++)
        if (fatal_cleanups[k] == cleanup)
            return;
    if (cleanup_count < CLEANUPS_MAX) {
        fatal_cleanups[cleanup_count] = cleanup; // first: the handler reads no slot not yet set
        cleanup_count = cleanup_count + 1;
    }
}
