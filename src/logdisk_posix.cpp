// The log file's platform calls on POSIX: stat for its identity, fdatasync.
#if defined(_WIN32)
#error "logdisk_posix.cpp is the POSIX log file layer; Windows builds use logdisk_win32.cpp"
#endif

#include "logdisk.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

// The open file's identity, taken once when it is opened: a look at the
// name is then one stat. (An open file keeps its inode, so no other file
// can have its number while it is open.)
static bool known;
static dev_t open_dev;
static ino_t open_ino;

void logFileOpened(FILE *file)
{
    struct stat open_file;
    known = fstat(fileno(file), &open_file) == 0;
    if (known) {
        open_dev = open_file.st_dev;
        open_ino = open_file.st_ino;
    }
}

int logFileReplaced(const char *name)
{
    if (!known)
        return 0; // nothing to compare with: leave the file as it is
    struct stat named;
    if (stat(name, &named) != 0)
        return errno == ENOENT || errno == ENOTDIR; // not another error of a failing volume
    return open_dev != named.st_dev || open_ino != named.st_ino;
}

int syncLogFile(FILE *file)
{
    errno = 0;
    if (fflush(file) != 0)
        return errno != 0 ? errno : EIO;
    // Only what retrieving the data needs (its size), not every time stamp;
    // a system without fdatasync (macOS declares none) syncs it all.
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    if (fdatasync(fileno(file)) != 0)
#else
    if (fsync(fileno(file)) != 0)
#endif
        return errno != 0 ? errno : EIO;
    return 0;
}
