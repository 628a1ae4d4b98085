// What tarvold-export needs from the platform: binary standard streams, the
// time zone, a file put in another's place at once. One file per platform
// (export_posix.cpp, export_win32.cpp).
#pragma once

#include <cstddef>

// Standard input and output pass bytes unchanged (no CR LF, no Ctrl+Z).
void binaryStandardStreams();

// Makes `zone` (a TZ value: "Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3",
// "UTC") the zone of localtime and mktime. False, with the reason in `why`,
// when the zone is not known here.
bool useTimeZone(const char *zone, char *why, size_t size);

// The zone of TZ, or the system's. Windows: a TZ that the C runtime
// cannot apply (a zone name, which it would read as UTC) is dropped with a
// warning on stderr, and the system's zone is used.
void useEnvironmentZone();

// Renames `from` to `to`, replacing `to` at once. False, with the system's
// reason in `why`, when that failed.
bool replaceFile(const char *from, const char *to, char *why, size_t size);

// This process's id, for a temporary file name of its own.
unsigned long processNumber();

// True when `a` and `b` name the same file (or the same name, when neither
// is there yet).
bool sameFile(const char *a, const char *b);

// A file of its own for the bytes of an input that can be read only once
// (standard input, a pipe, a FIFO), removed when the program ends: its
// descriptor, or -1 with the reason in `why`.
int temporaryDescriptor(char *why, size_t size);

// Whether `path` names an input that can be read only once (POSIX: a FIFO,
// a pipe of the shell's <(...), a device); false for a regular file and for
// a name that is not there (its open then says why).
bool readOnlyOnce(const char *path);

// Copies all of the input `path` ("-": standard input) to `descriptor`;
// false, the reason in `why`, when that failed.
bool copyInput(const char *path, int descriptor, char *why, size_t size);

// A new descriptor of the file `descriptor` names, read from its start.
int rewoundDescriptor(int descriptor);
