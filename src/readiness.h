// Waiting until a descriptor can be read or written, for the POSIX serial
// port and console.
//
// poll() where it takes the descriptor, select() where it does not: macOS'
// poll() answers POLLNVAL for every device (its man page, BUGS), ports and
// terminals alike, while select() waits on them.
#pragma once

#include <poll.h>

// Waits at most `timeout_ms` (-1: without limit) until `fd` is ready for
// `events` (POLLIN, POLLOUT). Returns 1 with what was seen in *revents
// (POLLIN, POLLOUT, POLLHUP, POLLERR, POLLNVAL), 0 when the time ran out,
// -1 with errno (EINTR: a signal came). A negative `fd` is only a pause.
// Once a stop signal has come (signals.h, stopSignalFd) every wait returns
// -1 with EINTR at once, also one that began after it: the signal finds no
// wait to cut short when it comes just after the caller looked at the flag.
int waitReady(int fd, short events, int timeout_ms, short *revents);

// A descriptor every waitReady also waits on for POLLIN, beside its own
// (the log file's watch, logwatch.h), and what to run when it is readable:
// `on_readable` takes in what it holds. -1 for none. A wait that it ends
// before its own descriptor is ready returns 0, as if its time had run
// out: every caller looks at its own deadline again.
void waitAlsoWatches(int fd, void (*on_readable)());
