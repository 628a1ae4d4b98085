// Log files and their daily rotation.
#include "logfile.h"

#include <cerrno>
#include <cstring>

char filename[FILENAME_SIZE];
FILE *pFile;
int FileMon;
int FileDay;

// Set while a rotation, or writing, keeps failing, so the operator is told
// once per episode.
static bool rotation_failing;
static bool write_failing;

void buildFilename(char *out, size_t size, const struct tm *when)
{
    snprintf(out, size, "%s%02ld%02d%02d%02d%s.txt", filename_prefix, (long)when->tm_mon + 1,
             when->tm_mday, when->tm_hour, when->tm_min, filename_suffix);
}

int dateChanged(const struct tm *when)
{
    return (long)when->tm_mon + 1 != FileMon || when->tm_mday != FileDay;
}

void nameAndAnnounceLogFile()
{
    takeSnapshot();
    buildFilename(filename, sizeof filename, &tm);
    printf("file name: %s\n", filename);
}

// Appending keeps what an earlier run of the same minute, or a restart,
// already wrote.
static FILE *openLog(const char *name)
{
    return fopen(name, "a");
}

int createLogFile()
{
    pFile = openLog(filename);
    if (pFile == nullptr)
        return errno != 0 ? errno : EIO;
    FileMon = tm.tm_mon + 1;
    FileDay = tm.tm_mday;
    return 0;
}

void rotateLogFile()
{
    if (!dateChanged(&tm))
        return;
    char next[FILENAME_SIZE];
    buildFilename(next, sizeof next, &tm);
    FILE *opened = openLog(next);
    if (opened == nullptr) {
        if (!rotation_failing)
            fprintf(stderr, "tarvold: cannot start log file %s: %s; still writing to %s\n", next,
                    strerror(errno), filename);
        rotation_failing = true;
        return;
    }
    rotation_failing = false;
    fclose(pFile);
    pFile = opened;
    memcpy(filename, next, sizeof filename);
    FileMon = tm.tm_mon + 1;
    FileDay = tm.tm_mday;
}

void writeLog(const char *lines)
{
    errno = 0;
    bool written = fputs(lines, pFile) >= 0;
    written = fflush(pFile) == 0 && written;
    if (!written && !write_failing)
        fprintf(stderr, "tarvold: cannot write log file %s: %s; lines go to the console only\n",
                filename, strerror(errno != 0 ? errno : EIO));
    else if (written && write_failing)
        fprintf(stderr, "tarvold: log file %s is written again\n", filename);
    write_failing = !written;
    if (!written)
        clearerr(pFile);
}

void closeLogFile()
{
    if (pFile != nullptr)
        fclose(pFile);
    pFile = nullptr;
}
