// tarvold-export's platform part for Windows.
#if !defined(_WIN32)
#error "export_win32.cpp is the Windows implementation; build export_posix.cpp elsewhere"
#endif
#include "export_platform.h"
#include "zone_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#if defined(__MINGW32__)
// tarvold-export *.txt: unquoted wildcards expanded to the file names, as
// tarvold has them (MSVC builds would link setargv.obj).
int _dowildcard = -1;
#endif

void binaryStandardStreams()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

// The runtime reads TZ as "CET-1CEST" (with or without a rule); it knows no
// zone names, and what it cannot read it takes for UTC without a word, so
// that is refused first.
bool useTimeZone(const char *zone, char *why, size_t size)
{
    if (zone[0] == '\0') {
        snprintf(why, size, "an empty zone");
        return false;
    }
    if (!windowsZoneText(zone, why, size))
        return false;
    if (_putenv_s("TZ", zone) != 0) {
        snprintf(why, size, "the zone cannot be set");
        return false;
    }
    _tzset();
    return true;
}

void useEnvironmentZone()
{
    const char *zone = getenv("TZ");
    char why[320];
    if (zone != nullptr && zone[0] != '\0' && !windowsZoneText(zone, why, sizeof why)) {
        fprintf(stderr, "tarvold-export: TZ=%s is not used: %s; the system's time zone is used\n", zone, why);
        _putenv("TZ=");
    }
    _tzset();
}

bool replaceFile(const char *from, const char *to, char *why, size_t size)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DWORD code = GetLastError();
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    size_t length = strlen(text); // the system's text ends in CR LF: the caller ends the line
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
        text[--length] = '\0';
    snprintf(why, size, "error %lu: %s", (unsigned long)code, text);
    return false;
}

unsigned long processNumber()
{
    return (unsigned long)_getpid();
}

// Full path names compared without case: two names of one file through a
// link are not caught, the log given as FILE by mistake is.
bool sameFile(const char *a, const char *b)
{
    char first[MAX_PATH], second[MAX_PATH];
    if (_fullpath(first, a, sizeof first) == nullptr || _fullpath(second, b, sizeof second) == nullptr)
        return _stricmp(a, b) == 0;
    return _stricmp(first, second) == 0;
}

// In the user's temporary folder (tmpfile() would take the drive's root),
// deleted when its last descriptor is closed.
int temporaryDescriptor(char *why, size_t size)
{
    wchar_t folder[MAX_PATH + 1], path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"tvx", 0, path) == 0) {
        snprintf(why, size, "no temporary file (error %lu)", (unsigned long)GetLastError());
        return -1;
    }
    int descriptor = _wopen(path, _O_RDWR | _O_BINARY | _O_TRUNC | _O_TEMPORARY);
    if (descriptor < 0)
        snprintf(why, size, "no temporary file: %s", strerror(errno));
    return descriptor;
}

// Named pipes are read through standard input here.
bool readOnlyOnce(const char *)
{
    return false;
}

bool copyInput(const char *path, int descriptor, char *why, size_t size)
{
    bool standard = strcmp(path, "-") == 0;
    int from = standard ? 0 : _open(path, _O_RDONLY | _O_BINARY);
    if (from < 0) {
        snprintf(why, size, "%s", strerror(errno));
        return false;
    }
    char chunk[1 << 16];
    bool copied = false;
    for (;;) {
        int got = _read(from, chunk, sizeof chunk);
        if (got < 0) {
            snprintf(why, size, "%s", strerror(errno));
            break;
        }
        if (got == 0) {
            copied = true;
            break;
        }
        if (_write(descriptor, chunk, (unsigned)got) != got) {
            snprintf(why, size, "%s", strerror(errno));
            break;
        }
    }
    if (!standard)
        _close(from);
    return copied;
}

int rewoundDescriptor(int descriptor)
{
    _lseek(descriptor, 0, SEEK_SET);
    return _dup(descriptor);
}
