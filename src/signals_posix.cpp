// Stop signals on POSIX: each one caught (unless ignored at start) only sets
// the flag.
#if defined(_WIN32)
#error "signals_posix.cpp is the POSIX part; Windows builds use signals_win32.cpp"
#endif

#include "signals.h"

#include <csignal>

static volatile sig_atomic_t stop_signalled;

static const int stop_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
#if defined(SIGPWR)
    SIGPWR,
#endif
};

static void onStopSignal(int)
{
    stop_signalled = 1;
}

void signalsStart()
{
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
