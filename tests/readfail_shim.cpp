// LD_PRELOAD shim: read() of a terminal other than the standard streams
// fails with EIO, as a serial adapter's does after a fault that leaves the
// device in place (and other holders of it open). With READFAIL_AFTER=N in
// the environment the first N reads of such a terminal that bring bytes are
// passed on first (a line that has sent, then fails). Anything else is
// passed on to the real read().
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

typedef ssize_t (*ReadFunction)(int, void *, size_t);

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    static ReadFunction real = (ReadFunction)dlsym(RTLD_NEXT, "read");
    static const char *after = getenv("READFAIL_AFTER");
    static long passed_on = after != nullptr ? atol(after) : 0;
    if (fd > 2 && isatty(fd)) {
        if (passed_on <= 0) {
            errno = EIO;
            return -1;
        }
        ssize_t r = real(fd, buffer, count);
        if (r > 0)
            passed_on--;
        return r;
    }
    return real(fd, buffer, count);
}

// The same for callers built with _FORTIFY_SOURCE.
extern "C" ssize_t __read_chk(int fd, void *buffer, size_t count, size_t)
{
    return read(fd, buffer, count);
}
