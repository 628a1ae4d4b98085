// The log file's platform calls on Windows: FlushFileBuffers on the
// stream's own handle. The C runtime opens files without FILE_SHARE_DELETE,
// so an open log file cannot be removed or renamed: its name always leads
// to it, and a failing write is what makes the log reopen it.
#if !defined(_WIN32)
#error "logdisk_win32.cpp is the Windows log file layer; POSIX builds use logdisk_posix.cpp"
#endif

#include "logdisk.h"

#include <cerrno>
#include <cstring>
#include <io.h>

#include <windows.h>

// Appending keeps what an earlier run of the same minute, or a restart,
// already wrote.
FILE *openRegularForAppend(const char *name)
{
    return fopen(name, "a");
}

void logOpenFailure(const char *, int code, char *out, size_t size)
{
    snprintf(out, size, "%s", strerror(code));
}

bool logEndsMidLine(FILE *, const char *name)
{
    FILE *in = fopen(name, "rb");
    if (in == nullptr)
        return false;
    int last = fseek(in, -1, SEEK_END) == 0 ? fgetc(in) : EOF;
    fclose(in);
    return last != EOF && last != '\n';
}

long long logFileSize(FILE *file)
{
    return _filelengthi64(_fileno(file));
}

int cutLogFile(FILE *file, long long size)
{
    return _chsize_s(_fileno(file), size);
}

void logFileOpened(FILE *)
{
}

int logFileReplaced(const char *)
{
    return 0;
}

int syncLogFile(FILE *file)
{
    errno = 0;
    if (fflush(file) != 0)
        return errno != 0 ? errno : EIO;
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(file));
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle))
        return EIO;
    return 0;
}
