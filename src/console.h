// The console for the receive loop: keys and stop requests.
//
// The loop never waits for a key: it asks once per cycle whether one is
// waiting and, if so, reads it without echo. Stop requests from the system
// (signals on POSIX, Ctrl+C and Ctrl+Break on Windows) only set a flag that
// the loop reads at the end of a cycle.
//
// console_posix.cpp and console_win32.cpp implement this header.
#pragma once

// Prepares the console for the run (no echo, no line buffering, stop
// requests caught) and arranges for consoleRestore at process exit.
void consoleStart();

// Puts the console back as consoleStart found it. Safe to call more than
// once, and from every way out.
void consoleRestore();

// Non-zero when a key is waiting; never blocks.
int consoleKeyWaiting();

// Reads one waiting key without echo; -1 when there is none any more.
int consoleKeyRead();

// Non-zero once the system has asked the run to end.
int stopRequested();

// Waits `ms` milliseconds, or less: until a key is waiting or a stop is
// requested. The one pause of a run that waits for its port.
void consoleWait(int ms);
