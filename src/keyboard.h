// Keyboard polling and stop requests for the receive loop.
//
// The loop never waits for a key: it asks once per cycle whether one is
// waiting and, if so, reads it without echo. Stop requests from the system
// (signals on POSIX, Ctrl+C and Ctrl+Break on Windows) only set a flag that
// the loop reads at the end of a cycle.
//
// keyboard_posix.cpp and keyboard_win32.cpp implement this header.
#pragma once

// Prepares the console for the run (no echo, no line buffering, stop
// requests caught) and arranges for keyboardRestore at process exit.
void keyboardStart();

// Puts the console back as keyboardStart found it. Safe to call more than
// once, and from every way out.
void keyboardRestore();

// Non-zero when a key is waiting; never blocks.
int keyboardWaiting();

// Reads one waiting key without echo; -1 when there is none any more.
int keyboardRead();

// Non-zero once the system has asked the run to end.
int stopRequested();
