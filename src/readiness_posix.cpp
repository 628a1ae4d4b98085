// poll(), with select() for a descriptor that poll() will not take.
#if defined(_WIN32)
#error "readiness_posix.cpp is POSIX only"
#endif

#include "readiness.h"

#include <fcntl.h>
#include <sys/select.h>

// select() as a stand-in for one poll() entry. A device that hung up is
// readable to select(), and the read that follows tells the end.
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
    struct timeval limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int ready = select(fd + 1, &readable, &writable, nullptr, timeout_ms < 0 ? nullptr : &limit);
    if (ready <= 0)
        return ready;
    *revents = (short)((FD_ISSET(fd, &readable) ? POLLIN : 0) | (FD_ISSET(fd, &writable) ? POLLOUT : 0));
    return 1;
}

int waitReady(int fd, short events, int timeout_ms, short *revents)
{
    struct pollfd p = {fd, events, 0};
    *revents = 0;
    int ready = poll(&p, 1, timeout_ms);
    if (ready <= 0)
        return ready;
    // POLLNVAL on a descriptor that is open: this poll() takes no devices.
    if ((p.revents & POLLNVAL) && fcntl(fd, F_GETFD) != -1)
        return selectReady(fd, events, timeout_ms, revents);
    *revents = p.revents;
    return 1;
}
