// poll(), with select() for a descriptor that poll() will not take.
#if defined(_WIN32)
#error "readiness_posix.cpp is POSIX only"
#endif

#include "readiness.h"

#include <fcntl.h>
#include <sys/select.h>

// The descriptor every wait also waits on, and what takes in what it holds.
static int also_fd = -1;
static void (*also_readable)();

// select() as a stand-in for one poll() entry, and the other descriptor's.
// A device that hung up is readable to select(), and the read that follows
// tells the end.
static int selectReady(int fd, short events, int timeout_ms, short *revents)
{
    if (fd >= FD_SETSIZE) {
        *revents = POLLNVAL; // beyond what an fd_set holds: as poll said
        return 1;
    }
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    if (events & POLLIN)
        FD_SET(fd, &readable);
    if (events & POLLOUT)
        FD_SET(fd, &writable);
    int also = also_fd >= 0 && also_fd < FD_SETSIZE ? also_fd : -1;
    if (also >= 0)
        FD_SET(also, &readable);
    struct timeval limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int ready =
        select((fd > also ? fd : also) + 1, &readable, &writable, nullptr, timeout_ms < 0 ? nullptr : &limit);
    if (ready <= 0)
        return ready;
    if (also >= 0 && FD_ISSET(also, &readable)) {
        also_readable();
        if (!FD_ISSET(fd, &readable) && !FD_ISSET(fd, &writable))
            return 0;
    }
    *revents = (short)((FD_ISSET(fd, &readable) ? POLLIN : 0) | (FD_ISSET(fd, &writable) ? POLLOUT : 0));
    return 1;
}

void waitAlsoWatches(int fd, void (*on_readable)())
{
    also_fd = fd;
    also_readable = on_readable;
}

int waitReady(int fd, short events, int timeout_ms, short *revents)
{
    // The second entry costs the wait nothing more than the first: one
    // poll() either way.
    struct pollfd all[2] = {{fd, events, 0}, {also_fd, POLLIN, 0}};
    struct pollfd &p = all[0];
    *revents = 0;
    int ready = poll(all, also_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready <= 0)
        return ready;
    if (also_fd >= 0 && all[1].revents != 0) {
        also_readable();
        if (p.revents == 0)
            return 0; // only the other descriptor: the caller's deadline decides
    }
    // POLLNVAL on a descriptor that is open: this poll() takes no devices.
    if ((p.revents & POLLNVAL) && fcntl(fd, F_GETFD) != -1)
        return selectReady(fd, events, timeout_ms, revents);
    *revents = p.revents;
    return 1;
}
