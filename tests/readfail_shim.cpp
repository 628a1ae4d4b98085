// LD_PRELOAD shim: read() of a terminal other than the standard streams
// fails with EIO, as a serial adapter's does after a fault that leaves the
// device in place (and other holders of it open). Anything else is passed
// on to the real read().
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

typedef ssize_t (*ReadFunction)(int, void *, size_t);

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    static ReadFunction real = (ReadFunction)dlsym(RTLD_NEXT, "read");
    if (fd > 2 && isatty(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count);
}

// The same for callers built with _FORTIFY_SOURCE.
extern "C" ssize_t __read_chk(int fd, void *buffer, size_t count, size_t)
{
    return read(fd, buffer, count);
}
