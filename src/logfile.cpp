// Log files and their daily rotation; keeping the open file the one its name
// leads to, and its contents on the disk.
#include "logfile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "console.h"
#include "logdisk.h"
#include "logwatch.h"

enum {
    SYNC_MS = 10000, // at most this much of the log is lost to a power cut
    CHECK_MS = 1000, // between two looks at what the file's name leads to
    // The same while the file is watched (logwatch.h): the watch tells a
    // removal or rename at once, the look only what it cannot see (a
    // folder of the name renamed, a volume mounted over it).
    WATCHED_CHECK_MS = 10000,
};

char filename[FILENAME_SIZE];
FILE *pFile;
int FileMon;
int FileDay;

// Set while a rotation, writing, or making the file again keeps failing, so
// the operator is told once per episode.
static bool rotation_failing;
static bool write_failing;
static bool remake_failing;
// The file may end in the middle of a line (a write cut short): the next
// write starts with a line feed, so every line starts with its timestamp.
static bool line_open;
// The open file's size as this run left it (-1: unknown), so that a write
// that fails part way can be taken back.
static long long log_size;
// News written since the last push to the disk, and when that push was.
static bool unsynced;
static long long synced_at;
// When the name was last compared with the open file: at most once a second,
// once in 10 s while the file is watched, and whenever the watch fires (each
// cycle while it cannot be made again), so a stream of short reads does not
// pay a system call more each.
static long long checked_at;
// watchLogFile was called: every file opened is watched where it can be.
static bool watching;

void buildFilename(char *out, size_t size, const struct tm *when)
{
    snprintf(out, size, "%s%02ld%02d%02d%02d%s.txt", filename_prefix, (long)when->tm_mon + 1,
             when->tm_mday, when->tm_hour, when->tm_min, filename_suffix);
}

int dateChanged(const struct tm *when)
{
    return (long)when->tm_mon + 1 != FileMon || when->tm_mday != FileDay;
}

void nameLogFile()
{
    takeSnapshot();
    buildFilename(filename, sizeof filename, &tm);
}

void announceLogFile()
{
    // After what stdio holds of the start-up lines; after a wait for the
    // port (consoleStart has run) without waiting for the console.
    fflush(stdout);
    char line[FILENAME_SIZE + 16];
    snprintf(line, sizeof line, "file name: %s\n", filename);
    consoleWrite(line);
}

// A warning of the run, on stderr without waiting (console.h).
static void warn(const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    consoleWarn(line);
}

// Every open of a log file: the first, a new day's, one made again.
// Appending keeps what an earlier run of the same minute, or a restart,
// already wrote. Only a regular file is taken, without waiting (logdisk.h):
// anything else is refused as a file that cannot be made.
static FILE *openLogByName(const char *name)
{
    errno = 0;
    FILE *opened = openRegularForAppend(name);
    if (opened == nullptr && errno == 0)
        errno = EIO;
    return opened;
}

// Why the last openLogByName of `name` failed (its errno still in place).
static const char *openFailure(const char *name)
{
    static char reason[128];
    logOpenFailure(name, errno, reason, sizeof reason);
    return reason;
}

// Takes `opened` as the log file, the old one (if any) closed.
static void useLog(FILE *opened, const char *name)
{
    if (pFile != nullptr)
        fclose(pFile);
    pFile = opened;
    logFileOpened(opened);
    log_size = logFileSize(opened);
    if (watching)
        logWatchFile(opened, name);
    line_open = logEndsMidLine(opened, name);
    unsynced = false;
    synced_at = monotonicMs();
}

// Pushes the file to the disk. A push that fails (a dead volume) counts as a
// failed write: the file is opened again by its name.
static void syncLog()
{
    int code = syncLogFile(pFile);
    if (code != 0 && !write_failing)
        warn("tarvold: cannot write log file %s: %s; lines go to the console only\n", filename, strerror(code));
    if (code != 0)
        write_failing = true;
    unsynced = false;
    synced_at = monotonicMs();
}

// A run that a port failure ends (the serial layer exits at once) still
// leaves what it logged on the disk. Windows' ExitProcess runs no atexit
// handlers: there the lines are flushed, but not pushed.
static void pushLogAtExit()
{
    if (pFile != nullptr && unsynced)
        syncLog();
}

void watchLogFile()
{
    watching = logWatchStart();
    if (watching && pFile != nullptr)
        logWatchFile(pFile, filename);
}

int openFirstLogFile()
{
    FILE *opened = openLogByName(filename);
    if (opened == nullptr)
        return errno;
    static bool push_at_exit;
    if (!push_at_exit)
        push_at_exit = atexit(pushLogAtExit) == 0;
    useLog(opened, filename);
    FileMon = tm.tm_mon + 1;
    FileDay = tm.tm_mday;
    return 0;
}

void rotateLogFile()
{
    if (!dateChanged(&tm)) {
        rotation_failing = false; // back on the file's date: a later failure is news
        return;
    }
    char next[FILENAME_SIZE];
    buildFilename(next, sizeof next, &tm);
    FILE *opened = openLogByName(next);
    if (opened == nullptr) {
        if (!rotation_failing)
            warn("tarvold: cannot start log file %s: %s; still writing to %s\n", next, openFailure(next),
                 filename);
        rotation_failing = true;
        return;
    }
    rotation_failing = false;
    if (unsynced)
        syncLog(); // the day's file is whole on the disk
    useLog(opened, next);
    memcpy(filename, next, sizeof filename);
    FileMon = tm.tm_mon + 1;
    FileDay = tm.tm_mday;
}

// Opens the file again by its name when the name no longer leads to it
// (removed, renamed away; told by the watch at the last wait, or seen within
// a second without one; a folder of the name renamed, within 10 s) or when
// the last write failed (a dead volume that may be back, or mounted again).
// A name that cannot be opened (its folder is gone) is tried again each
// cycle; meanwhile the old file is kept.
static void keepLogReal(long long now)
{
    bool replaced = false;
    if (!write_failing &&
        (remake_failing || logWatchFired() || now - checked_at >= (logWatched() ? WATCHED_CHECK_MS : CHECK_MS))) {
        checked_at = now;
        replaced = logFileReplaced(filename);
    }
    if (!replaced && !write_failing)
        return;
    FILE *opened = openLogByName(filename);
    if (opened == nullptr) {
        if (replaced && !remake_failing)
            warn("tarvold: log file %s was removed or renamed and cannot be made again: %s; "
                 "trying again each cycle\n",
                 filename, openFailure(filename));
        remake_failing = remake_failing || replaced;
        return;
    }
    if (replaced)
        warn("tarvold: log file %s was removed or renamed; writing to a new file of that name\n", filename);
    remake_failing = false;
    useLog(opened, filename);
}

// A write that failed part way (a full disk, the file-size limit) leaves the
// start of a line, which would stay: at the limit nothing more gets in. It
// is taken back, the file cut to its size before the write, when it grew by
// no more than that write (nothing another writer added since is cut).
// False when the file may still end with part of the write.
static bool takeBack(long long before, size_t size)
{
    long long now = logFileSize(pFile);
    if (before < 0 || now < before || now - before > (long long)size)
        return false;
    return now == before || cutLogFile(pFile, before) == 0;
}

void writeLog(const char *lines, bool news)
{
    long long now = monotonicMs();
    keepLogReal(now);
    errno = 0;
    long long before = log_size;
    size_t size = (line_open ? 1 : 0) + strlen(lines);
    bool written = (!line_open || fputs("\n", pFile) >= 0) && fputs(lines, pFile) >= 0;
    written = fflush(pFile) == 0 && written;
    if (!written && !write_failing)
        warn("tarvold: cannot write log file %s: %s; lines go to the console only\n", filename,
             strerror(errno != 0 ? errno : EIO));
    else if (written && write_failing)
        warn("tarvold: log file %s is written again\n", filename);
    write_failing = !written;
    if (!written) {
        clearerr(pFile);
        if (!takeBack(before, size))
            line_open = true; // part of it is in the file: looked at again when it is opened again
        return;
    }
    if (log_size >= 0)
        log_size += (long long)size;
    line_open = false;
    unsynced = unsynced || news;
    if (unsynced && now - synced_at >= SYNC_MS)
        syncLog();
}

void pushLog()
{
    if (pFile != nullptr && unsynced && !write_failing)
        syncLog();
}

const char *logFileFailure(int code)
{
    errno = code;
    return openFailure(filename);
}

void closeLogFile()
{
    if (pFile == nullptr)
        return;
    if (unsynced)
        syncLog();
    fclose(pFile);
    pFile = nullptr;
}
