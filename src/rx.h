// tarvold's receiver: the process-wide state its files share, and a map of
// the house.
//
// Principles of operation. One thread and one loop (main.cpp): each receive
// cycle reads the port once (a read ends 50 ms after the last byte, after
// 239 bytes, or 2.44 s after it began), takes a time snapshot, rotates the
// log file if the local date changed, writes the cycle's lines to the log and
// then to the console, and looks once at the keyboard. Nothing waits for the
// console; signals only set a flag the loop reads.
//
// The receiver (portable, no platform code):
//   main.cpp       start-up, the receive loop, /R's wait, lost and back;
//                  h, readbuffer, tx_text, pres_F_to_stop, i
//   retry.h        /R's pause between two tries, longer for a port that flaps
//   cmdline.*      the option scan, the summary, help and version lines
//   logfile.*      log file names, daily rotation, writing, keeping the file
//                  real and on the disk; filename, pFile, FileMon, FileDay
//   cycle.*        splitting a read into the token slots a1..e7 and
//                  formatting the cycle's lines
//   console_lines.cpp  the console's lines: missed ones counted, never halved
//   calendar.*     day counts of the calendar, for the ISO and UTC stamps
//                  (and for tarvold-export, which reads them back)
//   rx.h, rx_state.cpp  the settings and the time snapshot (below)
//
// The platform layers, one header each and one file per platform
// (_posix / _win32, chosen by CMake):
//   rs232.h        the serial port: open, read, write, close, ErrorExit
//   console.h      the console: keys, the terminal's job control, console
//                  output that never blocks, the standard streams
//   signals.h      the stop requests of the system (signals, Ctrl+C): a flag
//   logdisk.h      the log file's identity, its push to the disk
//   clock.h        the monotonic clock of every wait and interval
//   ports.h        /L's list of serial ports (_linux, _bsd, _win32)
//   args.h         the arguments as typed (wildcards on Windows)
//   readiness.h    POSIX only: poll(), or select() where poll takes no
//                  devices
#pragma once

#include <ctime>

enum {
    VALUE_MAX = 51,        // longest /W, /P or /S value
    DEVICE_PATH_MAX = 255, // longest /D value
    PORT_MAX = 256,        // COM1 .. COM256
};

// The settings: filled by the command line (cmdline.cpp), defined with the
// snapshot in rx_state.cpp.
extern int numb_Port_COM;
extern char which_Port_COM[8]; // "COM256" and the terminator
extern char device_path[DEVICE_PATH_MAX + 1];
extern char welcome_message[VALUE_MAX + 1];
extern char filename_prefix[VALUE_MAX + 1];
extern char filename_suffix[VALUE_MAX + 1];
extern int stay_and_reconnect; // /R: a port failure never ends the run
extern int timestamp_form;     // /T: TIMESTAMP_LOCAL, _ISO or _UTC (stamp.h)

// The latest time snapshot. Nobody reads the wall clock except takeSnapshot,
// which reads it once: the seconds `t` and their milliseconds `t_ms`.
extern time_t t;
extern int t_ms;
extern struct tm tm;
void takeSnapshot();
// The snapshot of calendar time `now` and `ms` milliseconds: what
// takeSnapshot does with the wall clock's reading.
void takeSnapshotAt(time_t now, int ms);
