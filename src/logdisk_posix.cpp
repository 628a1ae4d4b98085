// The log file's platform calls on POSIX: stat for its identity, fdatasync.
#if defined(_WIN32)
#error "logdisk_posix.cpp is the POSIX log file layer; Windows builds use logdisk_win32.cpp"
#endif

#include "logdisk.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

int logFileReplaced(FILE *file, const char *name)
{
    struct stat open_file, named;
    if (fstat(fileno(file), &open_file) != 0)
        return 0; // nothing to compare with: leave the file as it is
    if (open_file.st_nlink == 0)
        return 1;
    if (stat(name, &named) != 0)
        return errno == ENOENT || errno == ENOTDIR; // not another error of a failing volume
    return open_file.st_dev != named.st_dev || open_file.st_ino != named.st_ino;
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
