// Log files and their daily rotation.
#include "logfile.h"

#include <cerrno>
#include <cstring>

char filename[FILENAME_SIZE];
FILE *pFile;
int FileMon;
int FileDay;

// Set while a rotation keeps failing, so the operator is warned only once.
static bool rotation_failing;

void buildFilename(char *out, size_t size, const struct tm *when)
{
    snprintf(out, size, "%s%02d%02d%02d%02d%s.txt", filename_prefix, when->tm_mon + 1,
             when->tm_mday, when->tm_hour, when->tm_min, filename_suffix);
}

int dateChanged(const struct tm *when)
{
    return when->tm_mon + 1 != FileMon || when->tm_mday != FileDay;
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

void closeLogFile()
{
    if (pFile != nullptr)
        fclose(pFile);
    pFile = nullptr;
}
