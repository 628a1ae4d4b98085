// poll(), with select() for a descriptor that poll() will not take.
#if defined(_WIN32)
#error "readiness_posix.cpp is POSIX only"
#endif

#include "readiness.h"
#include "signals.h" // stopSignalFd: a stop that came before the wait began ends it

#include <cerrno>

#include <fcntl.h>
#include <sys/select.h>

// The descriptor every wait also waits on, and what takes in what it holds.
static int also_fd = -1;
static void (*also_readable)();

// What the other descriptors said: what the caller is told instead of its
// own descriptor's readiness, or 1 when that is to be told.
static int othersSaid(bool stop, bool also, bool own_ready)
{
    if (also)
        also_readable(); // taken in also when a stop ends the wait
    if (stop) {
        errno = EINTR; // as if the signal had come during the wait
        return -1;
    }
    if (also && !own_ready)
        return 0; // only the other descriptor: the caller's deadline decides
    return 1;
}

static void setIfOpen(int fd, fd_set *set, int *highest)
{
    if (fd < 0 || fd >= FD_SETSIZE)
        return;
    FD_SET(fd, set);
    if (fd > *highest)
        *highest = fd;
}

// select() as a stand-in for one poll() entry, beside the stop pipe and the
// other descriptor. A device that hung up is readable to select(), and the
// read that follows tells the end.
static int selectReady(int fd, short events, int timeout_ms, int stop_fd, short *revents)
{
    if (fd >= FD_SETSIZE) {
        *revents = POLLNVAL; // beyond what an fd_set holds: as poll said
        return 1;
    }
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int highest = -1;
    if (events & POLLIN)
        setIfOpen(fd, &readable, &highest);
    if (events & POLLOUT)
        setIfOpen(fd, &writable, &highest);
    setIfOpen(stop_fd, &readable, &highest);
    setIfOpen(also_fd, &readable, &highest);
    struct timeval limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int ready = select(highest + 1, &readable, &writable, nullptr, timeout_ms < 0 ? nullptr : &limit);
    if (ready <= 0)
        return ready;
    auto fired = [&](int other) { return other >= 0 && other < FD_SETSIZE && FD_ISSET(other, &readable); };
    bool own = fd >= 0 && (FD_ISSET(fd, &readable) || FD_ISSET(fd, &writable));
    int said = othersSaid(fired(stop_fd), fired(also_fd), own);
    if (said != 1)
        return said;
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
    // The other entries cost the wait nothing more than the first: one
    // poll() either way.
    int stop_fd = stopSignalFd();
    struct pollfd all[3] = {{fd, events, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    struct pollfd *stop = nullptr, *also = nullptr;
    if (stop_fd >= 0) {
        stop = &all[count++];
        stop->fd = stop_fd;
    }
    if (also_fd >= 0) {
        also = &all[count++];
        also->fd = also_fd;
    }
    struct pollfd &p = all[0];
    *revents = 0;
    int ready = poll(all, count, timeout_ms);
    if (ready <= 0)
        return ready;
    int said = othersSaid(stop != nullptr && stop->revents != 0, also != nullptr && also->revents != 0,
                          p.revents != 0);
    if (said != 1)
        return said;
    // POLLNVAL on a descriptor that is open: this poll() takes no devices.
    if ((p.revents & POLLNVAL) && fcntl(fd, F_GETFD) != -1)
        return selectReady(fd, events, timeout_ms, stop_fd, revents);
    *revents = p.revents;
    return 1;
}
