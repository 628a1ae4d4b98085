// Stop requests from the system: the stop signals on POSIX (SIGINT,
// SIGTERM, SIGHUP and the others a service manager or a script may send),
// Ctrl+C and Ctrl+Break on Windows. On POSIX also the fatal signals, which
// run every layer's cleanup before the process ends.
//
// A request only sets a flag. The loop reads it at the end of a cycle, the
// wait for a port at each step, so the run ends as with F; on POSIX the
// signal also ends a wait under way (no SA_RESTART), and one that begins
// after it came (stopSignalFd, signalsAtStop), so a read of a silent line
// does not hold the end up. A stop signal that was ignored when the
// process started (nohup, `&` in a script) stays ignored.
//
// signals_posix.cpp and signals_win32.cpp implement this header.
#pragma once

// Catches the stop requests for the run. On POSIX SIGPIPE is ignored too:
// a console reader that goes away must not end the logging to the file;
// and SIGXFSZ: a log file at the file-size limit (ulimit -f) is a write
// that fails, met as a full disk is.
void signalsStart();

// Non-zero once the system has asked the run to end.
int stopRequested();

// POSIX: a descriptor that is readable once a stop signal came (a byte in a
// pipe, written by the handler), -1 before signalsStart. A wait that also
// watches it ends at once for a stop that came between the last look at
// stopRequested() and the wait's start, where the signal itself would have
// found no wait to cut short (readiness.h).
int stopSignalFd();

// POSIX: `hook` runs in the stop signal's handler, after the flag is set:
// for a wait that watches no descriptor (the read() of a port's first byte,
// rs232_posix.cpp). Only async-signal-safe calls; one hook, the last given.
void signalsAtStop(void (*hook)());

// POSIX: `cleanup` runs when a fatal signal ends the process (a crash, an
// abort, a stack overflow, the CPU limit), before the signal
// takes its own course (the handler found before, or the default): the
// exclusive open of the port is given back, the terminal put back. Only
// async-signal-safe calls. The first call catches those signals; each
// cleanup is kept once. (signals_posix.cpp alone: Windows has no such
// signals.)
void signalsAtFatal(void (*cleanup)());
