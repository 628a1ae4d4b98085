// Log files: one per local date, named prefix + MMDDhhmm + suffix + ".txt"
// after the moment each was started, and appended to (never emptied).
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "rx.h"

// Room for the longest prefix and suffix and for any int the format can print.
enum { FILENAME_SIZE = 2 * VALUE_MAX + 4 * sizeof "-2147483648" + sizeof ".txt" };

extern char filename[FILENAME_SIZE];
extern FILE *pFile;
extern int FileMon; // 1..12
extern int FileDay; // 1..31

// prefix + MMDDhhmm + suffix + ".txt" of `when`.
void buildFilename(char *out, size_t size, const struct tm *when);

// Non-zero when `when` falls on another month and day than the open file's.
int dateChanged(const struct tm *when);

// Takes a snapshot and builds `filename` from it.
void nameLogFile();
// Shows "file name: ..." with `filename` on the console (after the
// start-up lines stdio still holds).
void announceLogFile();

// Opens the run's first log file, `filename`, and dates it from the
// snapshot it was named from. Returns 0, or the system error code (pFile
// stays null). Only a regular file is taken, and the open never waits: a
// symbolic link at the name (the folders before it may be links), a FIFO,
// a device or a socket is refused like a file that cannot be made, here
// and at every later open.
int openFirstLogFile();

// From now on every log file opened is watched where the system can
// (logwatch.h; Linux: inotify, waited on in every wait for the port or the
// keyboard): a file removed or renamed away is then made again at the first
// write after the wait that saw it, and the name is looked at once in 10 s
// only, for a folder of it renamed or a volume mounted over it. A file
// that cannot be watched is looked at once a second, as without.
void watchLogFile();

// Why openFirstLogFile failed with `code`: the kind of file refused at the
// name, or the system's text.
const char *logFileFailure(int code);

// Moves to a new file when the latest snapshot's date differs from the open
// file's, the old one pushed to the disk first. A file that cannot be opened
// leaves the current one in use, with one warning on stderr per episode; the
// next cycle tries again. Warnings go out as consoleWarn has them: never
// waiting for stderr.
void rotateLogFile();

// Appends a cycle's lines to the open file and flushes them; at least every
// 10 s of writing, the file is pushed to the disk. Lines that are no `news`
// (a silent read's) go to the disk with the next push and cause none
// themselves, so an idle line costs no wait for the disk. Before writing, a file
// whose name no longer leads to it (removed, renamed away; looked at once a
// second, or as watchLogFile says), or whose last write failed (a dead
// volume), is opened again by its name; a name that
// cannot be opened is tried again each cycle. A write that fails (a full
// disk, the file-size limit) is reported on stderr once, naming the file
// and the reason; so is the first write that succeeds again, and a file
// made again. What a write that failed part way left in the file is taken
// back (the file cut to its size before it), so the file holds whole lines;
// where that cannot be done, the next write starts with a line feed.
void writeLog(const char *lines, bool news = true);

// Pushes what was written to the disk now: for a line that may be the last
// for hours (/R's "port lost"), which no record's push follows soon.
void pushLog();

// Pushes the file to the disk and closes it.
void closeLogFile();
