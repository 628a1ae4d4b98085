// Serial port layer: open, read, write and close one port.
//
// By default none of these functions returns an error. A port the system
// refuses to open, configure, read or write ends the process through
// ErrorExit (inside the layer): the operation's name, the system error code
// and its text go to the operator, and the code becomes the exit status.
//
// A caller that outlives its port (/R) calls serialReturnFailures first. From
// then on a refused open that may pass (the port absent, busy, or its access
// refused) returns NO_PORT, a failed read or write returns -1, and
// serialFailure holds the failure's text on one line; the caller closes the
// port and opens it again when it likes. An open refused for good (not a
// serial port at all) still ends the process.
//
// The port is opened exclusive; on POSIX the flag (TIOCEXCL) belongs to the
// device and would outlive the process while another one holds the port, so
// the close, ErrorExit and a fatal signal clear it.
//
// One file per platform implements this header: rs232_posix.cpp (termios and
// poll) and rs232_win32.cpp (kernel32 serial calls).
#pragma once

#include <cstddef>
#include <cstdint>

// The port's timeouts, the same on every platform and in the tests: a read
// of N bytes returns once N bytes are in, READ_INTERVAL_MS after a byte with
// no further one, or at the latest PER_BYTE_MS x N + TOTAL_CONSTANT_MS after
// it began (2.44 s for the receive cycle's 239 bytes). A write of N bytes
// may take as long.
enum {
    READ_INTERVAL_MS = 50,
    PER_BYTE_MS = 10,
    TOTAL_CONSTANT_MS = 50,
};
constexpr int totalTimeoutMs(int count)
{
    return PER_BYTE_MS * count + TOTAL_CONSTANT_MS;
}

// The stop-bits and parity codes of openSerialPort: the Windows DCB's own.
enum { ONE_STOP_BIT = 0, ONE_AND_A_HALF_STOP_BITS = 1, TWO_STOP_BITS = 2 };
enum { NO_PARITY = 0, ODD_PARITY = 1, EVEN_PARITY = 2, MARK_PARITY = 3, SPACE_PARITY = 4 };

// Opaque port handle: a file descriptor on POSIX, a HANDLE on Windows.
typedef intptr_t SerialHandle;

// What openSerialPort returns for a port it could not open, once failures
// are handed back (INVALID_HANDLE_VALUE on Windows, no descriptor on POSIX).
const SerialHandle NO_PORT = -1;

// Failures are handed back to the caller from now on, never ending the process.
void serialReturnFailures();

// What ErrorExit runs just before the process ends: the caller's way to put
// the console back (ExitProcess, on Windows, runs no atexit handlers).
void serialBeforeFatalExit(void (*put_back)());

// The latest failure handed back, as "ReadFile failed with error 5:
// Input/output error": operation, system error code, the system's text.
const char *serialFailure();

// Opens `portname` for exclusive reading and writing and sets the line to
// `baudrate`, 8 data bits, the stop-bits code and the parity code above,
// with the timeouts above. Returns the handle,
// or NO_PORT for a failure handed back (nothing stays open then).
SerialHandle openSerialPort(const char *portname, int baudrate, int stopbits, int parity);

// Reads up to `count` bytes; returns how many arrived (0 when the line stayed
// silent), or -1 for a failure handed back. The bytes are neither terminated
// nor changed.
int readFromSerialPort(SerialHandle h, char *buffer, int count);

// Writes `count` bytes within totalTimeoutMs(count); returns how many went
// out, or -1 for a failure handed back.
int writeToSerialPort(SerialHandle h, const char *buffer, int count);

// Releases the port; the result of the close is of no interest.
void closeSerialPort(SerialHandle h);

// Writes into `out` the device name this platform opens for port COM<number>
// (1 to 256).
void serialDeviceName(int number, char *out, size_t size);
