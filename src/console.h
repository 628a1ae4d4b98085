// The console for the receive loop: keys, the lines shown there, and the
// terminal it runs in, which is no port (the stop requests of the system
// are signals.h's).
//
// The loop never waits for a key: it asks once per cycle whether one is
// waiting and, if so, reads it without echo. Nor does it ever wait for the
// console to take a line: the log file has each line already, so a console
// that takes nothing (a pipe nobody reads, a terminal stopped with Ctrl+S)
// misses lines and is told how many once it takes output again. The run's
// warnings on standard error go the same way.
//
// console_posix.cpp and console_win32.cpp implement the platform part of
// this header, console_lines.cpp the lines.
#pragma once

#include <cstddef>

// Non-zero when `portname` is the terminal this process runs in (/dev/tty,
// or the controlling terminal by its own name): opened as a port it would
// take the operator's keys and leave the terminal exclusive. Windows: 0.
int consoleOwnTerminal(const char *portname);

// Before anything else is opened: a standard stream (0, 1, 2) that is
// closed gets the null device, so the port or the log cannot take its
// number and receive the console's lines, keys or warnings.
void consoleKeepStandardStreams();

// Prepares the console for the run (no echo, no line buffering, stdout and
// stderr written without blocking) and arranges for consoleRestore at
// process exit.
void consoleStart();

// Puts the console back as consoleStart found it. Safe to call more than
// once, and from every way out, a fatal signal's handler among them (only
// async-signal-safe calls).
void consoleRestore();

// Non-zero when a key is waiting; never blocks.
int consoleKeyWaiting();

// Reads one waiting key without echo; -1 when there is none any more.
int consoleKeyRead();

// Waits `ms` milliseconds, or less: until a stop is requested or, when
// `keys` is true, a key is waiting. The one pause of a run that waits for
// its port.
void consoleWait(int ms, bool keys);

// Shows the text (whole lines, the last one may lack its line feed) on the
// console without waiting. The lines the console does not take now are
// left out whole; a line begun is finished first the next time, and then
// one line tells how many were missed. Each call also gives standard error
// a chance to say what it missed (consoleWarn).
void consoleWrite(const char *lines);

// Shows whole lines on standard error the same way, never waiting: the
// warnings of a run. What standard error does not take is left out, and
// one line there tells how many were missed once it takes output again.
// Before consoleStart, a plain write.
void consoleWarn(const char *lines);

// A line for the console and the journal both (/R's waiting, lost and
// back): on stdout, and on stderr too unless the two are one file (a
// terminal), where it would stand twice.
void consoleTell(const char *lines);

enum ConsoleStream { CONSOLE_OUT, CONSOLE_ERR };

// Platform part of consoleWrite and consoleWarn: hands stdout or stderr as
// many of the `size` bytes as it takes at once, without waiting; returns
// how many it took.
size_t consoleWriteNow(ConsoleStream stream, const char *bytes, size_t size);

// Platform part: true when stdout and stderr are one file (a terminal both,
// as a shell leaves them), so that a line one of them has begun is ended
// before the other writes.
bool consoleOneFile();
