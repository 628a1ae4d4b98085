// LD_PRELOAD shim: the first read() of a terminal other than the standard
// streams (the port, once the logger reads it) crashes the logger the way
// CRASH_SHIM says: "overflow", a runaway recursion until the stack is
// exhausted; "spin", a loop on the CPU until a CPU limit (SIGXCPU) ends it.
// Anything else is passed on to the real read().
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

typedef ssize_t (*ReadFunction)(int, void *, size_t);

static volatile bool deeper_still = true; // read at every level: no loop can stand in for the recursion

__attribute__((noinline)) static int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = (char)depth;
    if (deeper_still)
        return recurse(depth + 1) + frame[0];
    return frame[0];
}

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    static ReadFunction real = (ReadFunction)dlsym(RTLD_NEXT, "read");
    if (fd > 2 && isatty(fd)) {
        const char *way = getenv("CRASH_SHIM");
        if (way != nullptr && strcmp(way, "overflow") == 0)
            return recurse(0);
        if (way != nullptr && strcmp(way, "spin") == 0)
            while (deeper_still) {
            }
    }
    return real(fd, buffer, count);
}

// The same for callers built with _FORTIFY_SOURCE.
extern "C" ssize_t __read_chk(int fd, void *buffer, size_t count, size_t)
{
    return read(fd, buffer, count);
}
