// What the log file needs from the platform beyond the C streams: its open,
// whether its name still leads to the open file and a push of its contents
// to the disk. One file per platform.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens `name` to append to it, made if missing (read and write for all,
// less the umask). On POSIX only a regular file is taken, and the open
// never waits: a symbolic link at the name is not followed (the folders
// before it may be links), and a FIFO, device, socket or folder there is
// refused. Returns the stream, or null with errno set.
FILE *openRegularForAppend(const char *name);

// Why openRegularForAppend(`name`) failed with `code`, as a short text
// into `out`: the kind of file that was refused, else the system's text.
void logOpenFailure(const char *name, int code, char *out, size_t size);

// Whether the open `file`, opened by `name`, ends in the middle of a line
// (its last byte is not a line feed).
bool logEndsMidLine(FILE *file, const char *name);

// The open `file`'s size in bytes, or -1 when it cannot be told.
long long logFileSize(FILE *file);

// Cuts the open `file` back to `size` bytes: what a write that failed part
// way (a full disk, the file-size limit) left of its lines. Returns 0, or
// the system error code.
int cutLogFile(FILE *file, long long size);

// Takes note of which file `file` is, for logFileReplaced.
void logFileOpened(FILE *file);

// Non-zero when `name` no longer leads to the file last given to
// logFileOpened: the file was removed or renamed away, another took its
// name, or its folder is gone.
int logFileReplaced(const char *name);

// Writes what the stream holds and pushes the file's contents to the disk,
// so a power cut cannot take them. Returns 0, or the system error code.
int syncLogFile(FILE *file);
