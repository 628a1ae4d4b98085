// LD_PRELOAD shim: poll() as macOS has it, answering POLLNVAL at once for
// every terminal or serial device in the set (macOS' poll() takes no
// devices), and passing anything else on to the real poll().
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cstddef>

typedef int (*PollFunction)(struct pollfd *, nfds_t, int);

extern "C" int poll(struct pollfd *fds, nfds_t count, int timeout)
{
    static PollFunction real = (PollFunction)dlsym(RTLD_NEXT, "poll");
    int refused = 0;
    for (nfds_t k = 0; k < count; k++) {
        fds[k].revents = 0;
        if (fds[k].fd >= 0 && isatty(fds[k].fd)) {
            fds[k].revents = POLLNVAL;
            refused++;
        }
    }
    if (refused > 0)
        return refused;
    return real(fds, count, timeout);
}

// The same for callers built with _FORTIFY_SOURCE.
extern "C" int __poll_chk(struct pollfd *fds, nfds_t count, int timeout, size_t)
{
    return poll(fds, count, timeout);
}
