// The log file's platform calls on POSIX: an open that takes only a regular
// file and never waits, stat for its identity, fdatasync.
//
// In a folder others may write to, anyone can put something at a log
// file's name before it is opened (the names are predictable): a FIFO,
// whose open for writing would wait for a reader for ever, or a symbolic
// link to a file of the operator's, which would get the log's lines. So the
// name's last part is opened with O_NOFOLLOW and O_NONBLOCK, and what was
// opened is used only when fstat says it is a regular file.
#if defined(_WIN32)
#error "logdisk_posix.cpp is the POSIX log file layer; Windows builds use logdisk_win32.cpp"
#endif

#include "logdisk.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *openRegularForAppend(const char *name)
{
    int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    int code = 0;
    if (fstat(fd, &st) != 0)
        code = errno;
    else if (!S_ISREG(st.st_mode))
        code = ENXIO; // what the open itself says of a FIFO nobody reads, or a socket
    FILE *file = code == 0 ? fdopen(fd, "a") : nullptr;
    if (file == nullptr) {
        if (code == 0)
            code = errno;
        close(fd);
        errno = code;
    }
    return file;
}

void logOpenFailure(const char *name, int code, char *out, size_t size)
{
    const char *kind = nullptr;
    struct stat st;
    if (lstat(name, &st) == 0) {
        if (S_ISLNK(st.st_mode))
            kind = "a symbolic link is at that name, and a log file is not opened through one";
        else if (S_ISFIFO(st.st_mode))
            kind = "a FIFO is at that name, not a regular file";
        else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            kind = "a device is at that name, not a regular file";
        else if (S_ISSOCK(st.st_mode))
            kind = "a socket is at that name, not a regular file";
        else if (S_ISDIR(st.st_mode))
            kind = "a folder is at that name, not a regular file";
    }
    snprintf(out, size, "%s", kind != nullptr ? kind : strerror(code));
}

bool logEndsMidLine(FILE *file, const char *name)
{
    // Read through a second open of the name, taken only when it is the
    // same file: the log is opened for writing alone.
    struct stat written, seen;
    if (fstat(fileno(file), &written) != 0 || written.st_size == 0)
        return false;
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char last = '\n';
    if (fstat(fd, &seen) != 0 || seen.st_dev != written.st_dev || seen.st_ino != written.st_ino ||
        pread(fd, &last, 1, written.st_size - 1) != 1)
        last = '\n';
    close(fd);
    return last != '\n';
}

long long logFileSize(FILE *file)
{
    struct stat st;
    return fstat(fileno(file), &st) == 0 ? (long long)st.st_size : -1;
}

int cutLogFile(FILE *file, long long size)
{
    return ftruncate(fileno(file), (off_t)size) == 0 ? 0 : errno;
}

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
