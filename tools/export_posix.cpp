// tarvold-export's platform part for Linux, macOS and the BSDs.
#if defined(_WIN32)
#error "export_posix.cpp is the POSIX implementation; build export_win32.cpp on Windows"
#endif
#include "export_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps POSIX calls for the exporter; those that can fail for a system reason put its text in the
// caller's buffer. The streams need no setup here, since POSIX makes no difference between text
// and binary. An input that gives its bytes once goes through four steps: readOnlyOnce detects it,
// temporaryDescriptor makes a nameless file, copyInput fills it, and rewoundDescriptor hands it
// out afresh for each reading. The zone functions change state of the whole process, so they must
// run before any local time is worked out.
void binaryStandardStreams() {}

// A name without digits ("Europe/Berlin", "UTC") is a file of the zone
// database (glibc would take an unknown one for UTC without a word); one
// with digits is a POSIX rule ("CET-1CEST,M3.5.0,M10.5.0/3") or a file
// such as "Etc/GMT+1".
bool useTimeZone(const char *zone, char *why, size_t size)
{
    // TZ may start with a colon: it is skipped for the check only, and setenv gets the zone as
    // given.
    const char *name = zone[0] == ':' ? zone + 1 : zone;
    if (name[0] == '\0') {
        snprintf(why, size, "an empty zone");
        return false;
    }
    if (strpbrk(name, "0123456789") == nullptr) {
        char path[4096];
        const char *dir = getenv("TZDIR");
        if (name[0] == '/')
            snprintf(path, sizeof path, "%s", name);
        else
            snprintf(path, sizeof path, "%s/%s", dir != nullptr && dir[0] != '\0' ? dir : "/usr/share/zoneinfo", name);
        struct stat info;
        // A directory of the database, such as "Europe", exists too but is no zone, hence the test
        // for a regular file.
        if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
            snprintf(why, size, "no such zone (%s: %s)", path, strerror(errno != 0 ? errno : ENOENT));
            return false;
        }
    }
    if (setenv("TZ", zone, 1) != 0) {
        snprintf(why, size, "%s", strerror(errno));
        return false;
    }
    tzset();
    return true;
}

void useEnvironmentZone()
{
    tzset(); // the C library reads TZ, zone names included
}

bool replaceFile(const char *from, const char *to, char *why, size_t size)
{
    // rename is atomic only within one file system and fails across two, so `from` has to be made
    // on the same one as `to`.
    if (rename(from, to) == 0)
        return true;
    snprintf(why, size, "%s", strerror(errno));
    return false;
}

unsigned long processNumber()
{
    return (unsigned long)getpid();
}

bool sameFile(const char *a, const char *b)
{
    struct stat first, second;
    // Device and inode also match through links and other spellings of a path, which comparing the
    // names would miss.
    if (stat(a, &first) == 0 && stat(b, &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return strcmp(a, b) == 0;
}

int temporaryDescriptor(char *why, size_t size)
{
    const char *dir = getenv("TMPDIR");
    char path[4096];
    snprintf(path, sizeof path, "%s/tarvold-export.XXXXXX", dir != nullptr && dir[0] != '\0' ? dir : "/tmp");
    int descriptor = mkstemp(path);
    if (descriptor < 0) {
        snprintf(why, size, "%s: %s", path, strerror(errno));
        return -1;
    }
    unlink(path); // gone with the last descriptor
    return descriptor;
}

bool readOnlyOnce(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool copyInput(const char *path, int descriptor, char *why, size_t size)
{
    bool standard = strcmp(path, "-") == 0;
    int from = standard ? 0 : open(path, O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        snprintf(why, size, "%s", strerror(errno));
        return false;
    }
    char chunk[1 << 16];
    bool copied = false;
    for (;;) {
        // The bytes are copied as they come, still compressed if they were: zlib unpacks them when
        // the copy is read.
        ssize_t got = read(from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            snprintf(why, size, "%s", strerror(errno));
            break;
        }
        if (got == 0) {
            copied = true;
            break;
        }
        ssize_t done = 0;
        // write may take less than it was given: after 40000 of 65536 bytes, the next call starts
        // at chunk + 40000 with 25536 left.
        while (done < got) {
            ssize_t put = write(descriptor, chunk + done, (size_t)(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                break;
            done += put;
        }
        // Only a failed write leaves the loop early, so errno is still its own.
        if (done < got) {
            snprintf(why, size, "%s", strerror(errno));
            break;
        }
    }
    if (!standard)
        close(from);
    return copied;
}

int rewoundDescriptor(int descriptor)
{
    // A duplicate shares its file offset with the original, so this rewinds earlier duplicates
    // too: finish with one before asking for the next. Closing the duplicate leaves the original
    // open for another pass.
    lseek(descriptor, 0, SEEK_SET);
    return dup(descriptor);
}
