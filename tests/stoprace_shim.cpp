// LD_PRELOAD shim: a stop signal that comes just before a wait begins, after
// the logger has looked at its stop flag, the one moment a signal does not
// cut the wait short. STOPRACE_SHIM says which wait: "read", the first
// blocking read() of a terminal other than the standard streams (the port's
// wait for a record's first byte, on a line that has just sent); "poll", the
// first poll() or select() that may wait 500 ms or more (a read of a silent
// line, the pause of /R). The signal (SIGTERM) is raised once, its handler
// runs before the real call begins; "stop signal raised" on stderr says when.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>

typedef ssize_t (*ReadFunction)(int, void *, size_t);
typedef int (*PollFunction)(struct pollfd *, nfds_t, int);
typedef int (*SelectFunction)(int, fd_set *, fd_set *, fd_set *, struct timeval *);

static bool raised;

static void raiseOnceFor(const char *wait)
{
    const char *way = getenv("STOPRACE_SHIM");
    if (raised || way == nullptr || strcmp(way, wait) != 0)
        return;
    raised = true;
    static const char said[] = "stop signal raised\n";
    ssize_t w = write(STDERR_FILENO, said, sizeof said - 1);
    (void)w;
    raise(SIGTERM); // delivered before raise() returns
}

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    static ReadFunction real = (ReadFunction)dlsym(RTLD_NEXT, "read");
    if (fd > 2 && isatty(fd) && (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0)
        raiseOnceFor("read");
    return real(fd, buffer, count);
}

extern "C" ssize_t __read_chk(int fd, void *buffer, size_t count, size_t)
{
    return read(fd, buffer, count);
}

extern "C" int poll(struct pollfd *fds, nfds_t count, int timeout)
{
    static PollFunction real = (PollFunction)dlsym(RTLD_NEXT, "poll");
    if (timeout < 0 || timeout >= 500)
        raiseOnceFor("poll");
    return real(fds, count, timeout);
}

extern "C" int __poll_chk(struct pollfd *fds, nfds_t count, int timeout, size_t)
{
    return poll(fds, count, timeout);
}

extern "C" int select(int count, fd_set *readable, fd_set *writable, fd_set *other, struct timeval *limit)
{
    static SelectFunction real = (SelectFunction)dlsym(RTLD_NEXT, "select");
    if (limit == nullptr || limit->tv_sec > 0 || limit->tv_usec >= 500000)
        raiseOnceFor("poll");
    return real(count, readable, writable, other, limit);
}
