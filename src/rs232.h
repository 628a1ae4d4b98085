// Serial port layer: open, read, write and close one port.
//
// By default none of these functions returns an error. A port the system
// refuses to open, configure, read or write ends the process through
// ErrorExit (inside the layer): the operation's name, the system error code
// and its text go to the operator, and the code becomes the exit status.
//
// A caller that outlives its port (/R) calls serialReturnFailures first. From
// then on a refused open returns NO_PORT, a failed read or write returns -1,
// and serialFailure holds the failure's text on one line; the caller closes
// the port and opens it again when it likes.
//
// One file per platform implements this header: rs232_posix.cpp (termios and
// poll) and rs232_win32.cpp (kernel32 serial calls).
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque port handle: a file descriptor on POSIX, a HANDLE on Windows.
typedef intptr_t SerialHandle;

// What openSerialPort returns for a port it could not open, once failures
// are handed back (INVALID_HANDLE_VALUE on Windows, no descriptor on POSIX).
const SerialHandle NO_PORT = -1;

// Failures are handed back to the caller from now on, never ending the process.
void serialReturnFailures();

// The latest failure handed back, as "ReadFile failed with error 5:
// Input/output error": operation, system error code, the system's text.
const char *serialFailure();

// Opens `portname` for exclusive reading and writing and sets the line to
// `baudrate`, 8 data bits, the stop-bits code (0 = one, 1 = one and a half,
// 2 = two) and the parity code (0 none, 1 odd, 2 even, 3 mark, 4 space).
// Reads then return once `count` bytes are in, 50 ms after the last byte, or
// at the latest 10 ms x count + 50 ms after they began. Returns the handle,
// or NO_PORT for a failure handed back (nothing stays open then).
SerialHandle openSerialPort(const char *portname, int baudrate, int stopbits, int parity);

// Reads up to `count` bytes; returns how many arrived (0 when the line stayed
// silent), or -1 for a failure handed back. The bytes are neither terminated
// nor changed.
int readFromSerialPort(SerialHandle h, char *buffer, int count);

// Writes `count` bytes within 10 ms x count + 50 ms; returns how many went
// out, or -1 for a failure handed back.
int writeToSerialPort(SerialHandle h, const char *buffer, int count);

// Releases the port; the result of the close is of no interest.
void closeSerialPort(SerialHandle h);

// Writes into `out` the device name this platform opens for port COM<number>
// (1 to 256).
void serialDeviceName(int number, char *out, size_t size);
