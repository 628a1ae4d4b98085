// Serial port layer on the Win32 communications calls.
//
// The port is opened for exclusive reading and writing; only the line
// settings below are changed in the driver's DCB, and the timeouts make a
// read end 50 ms after the last byte, or at the latest 10 ms per byte
// wanted + 50 ms after it began. Reads and writes are overlapped, each
// waited for at once: a read also waits for the stop event, so a stop
// (Ctrl+C, a service's STOP) cancels it (wine cancels no synchronous read
// of a port: CancelSynchronousIo finds none).
#if !defined(_WIN32)
#error "rs232_win32.cpp is the Windows serial layer; POSIX builds use rs232_posix.cpp"
#endif

#include "rs232.h"
#include "rs232_report.h"
#include "service_win32.h"
#include "signals.h"
#include "signals_win32.h"

#include <cstdio>
#include <cstring>

#include <windows.h>

static const char DEVICE_NAMESPACE[] = "\\\\.\\"; // \\.\COM10

// The system's text for `code` in `out`, on one line (FormatMessage ends
// it with a line break and may break it inside); "" when it has none.
static void systemText(DWORD code, char *out, size_t size)
{
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), out, (DWORD)size,
                                  nullptr);
    if (length == 0 || length >= size)
        length = 0;
    out[length] = '\0';
    for (DWORD k = 0; k < length; k++)
        if (out[k] == '\r' || out[k] == '\n')
            out[k] = ' ';
    while (length > 0 && out[length - 1] == ' ')
        out[--length] = '\0';
}

// After the report's text on stderr, as on POSIX: for a port that is not
// there, where to find the ones that are.
void serialHint(int code, const char *, char *out, size_t size)
{
    out[0] = '\0';
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        snprintf(out, size, "%s", HINT_LIST_PORTS);
    else if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
        snprintf(out, size, "another program may hold the port (a terminal, another logger, a vendor's tool); "
                            "a port opens for one program at a time");
}

// Shows the failed operation, the system error code and its text in a box,
// then ends the process with the code as its status. The same text goes to
// stderr first, for scripts and runs without a desktop, followed by the
// device and a hint (reportFailure); the box keeps its three parts. Where
// nobody could click it (a service, a window station that is not visible)
// there is no box.
[[noreturn]] static void ErrorExit(const char *operation, DWORD code)
{
    LPSTR text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0,
                   nullptr);
    const char *shown = text != nullptr ? text : ""; // no text for the code: still operation and code
    reportFailure(operation, (int)code, shown);
    fflush(stderr);
    size_t size = (size_t)lstrlenA(shown) + (size_t)lstrlenA(operation) + 40;
    bool box = desktopVisible();
    LPSTR display = box ? (LPSTR)LocalAlloc(LMEM_ZEROINIT, size) : nullptr;
    if (display != nullptr) {
        snprintf(display, size, "%s failed with error %d:\n%s", operation, (int)code, shown);
        MessageBoxA(nullptr, display, "Error", MB_OK);
    } else if (box) {
        MessageBoxA(nullptr, operation, "Error", MB_OK);
    }
    if (text != nullptr)
        LocalFree(text);
    if (display != nullptr)
        LocalFree(display);
    runBeforeFatalExit(); // ExitProcess runs no atexit handlers
    serviceExitProcess(code);
}

// The failure of `operation` with the error `code`: the end of the process,
// or, when failures are handed back, its text kept and -1.
static int failedWith(const char *operation, DWORD code)
{
    if (!failuresReturned())
        ErrorExit(operation, code);
    char text[256];
    systemText(code, text, sizeof text);
    return keepFailure(operation, (int)code, text);
}

static int failed(const char *operation)
{
    return failedWith(operation, GetLastError()); // first, before any other call can change it
}

// What a port can come back from: absent (unplugged, not yet made, its
// driver half gone), busy or refused (another program holds it). Anything
// else (not a serial port, a bad name) will never be a port; but a COM
// port name whose device is not there yet may open and then refuse the
// port calls (wine: GetCommState error 1), so for a COM name that counts as
// absent too.
static bool mayComeBack(DWORD code)
{
    if (code == ERROR_INVALID_FUNCTION) {
        const char *name = portTried();
        if (strncmp(name, DEVICE_NAMESPACE, 4) == 0)
            name += 4;
        return _strnicmp(name, "COM", 3) == 0;
    }
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_ACCESS_DENIED ||
           code == ERROR_NOT_READY || code == ERROR_GEN_FAILURE || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_DEV_NOT_EXIST || code == ERROR_DEVICE_NOT_CONNECTED;
}

// A failed open: the handle, if any, is closed again. With failures handed
// back, one that cannot pass still ends the process: waiting for it would
// be for ever.
static SerialHandle openFailed(HANDLE h, const char *operation)
{
    DWORD code = GetLastError();
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (failuresReturned() && !mayComeBack(code))
        ErrorExit(operation, code);
    return failedWith(operation, code);
}

void serialDeviceName(int number, char *out, size_t size)
{
    // The device namespace name opens COM10 and above too.
    snprintf(out, size, "\\\\.\\COM%d", number);
}

// COM1 to COM9 open by their names alone, COM10 and above only in the
// device namespace: /D COMn gets the \\.\ form for every n.
static const char *comPath(const char *portname, char *out, size_t size)
{
    if (_strnicmp(portname, "COM", 3) != 0 || portname[3] == '\0' || strspn(portname + 3, "0123456789") != strlen(portname + 3))
        return portname;
    snprintf(out, size, "\\\\.\\%s", portname);
    return out;
}

SerialHandle openSerialPort(const char *portname, int baudrate, int stopbits, int parity)
{
    // The device namespace prefix that opens COM10 and above is not shown.
    reportPortTried(portname, strncmp(portname, DEVICE_NAMESPACE, 4) == 0 ? 4 : 0);
    char path[272];
    HANDLE h = CreateFileA(comPath(portname, path, sizeof path), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return openFailed(h, "CreateFile");

    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb))
        return openFailed(h, "GetCommState");
    dcb.BaudRate = (DWORD)baudrate;
    dcb.ByteSize = 8;
    dcb.StopBits = (BYTE)stopbits;
    dcb.Parity = (BYTE)parity;
    if (!SetCommState(h, &dcb))
        return openFailed(h, "SetCommState");

    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof timeouts);
    timeouts.ReadIntervalTimeout = READ_INTERVAL_MS;
    timeouts.ReadTotalTimeoutMultiplier = PER_BYTE_MS;
    timeouts.ReadTotalTimeoutConstant = TOTAL_CONSTANT_MS;
    timeouts.WriteTotalTimeoutMultiplier = PER_BYTE_MS;
    timeouts.WriteTotalTimeoutConstant = TOTAL_CONSTANT_MS;
    if (!SetCommTimeouts(h, &timeouts))
        return openFailed(h, "SetCommTimeouts");
    return (SerialHandle)h;
}

// One overlapped read or write, waited for; a read also ends at once when
// the stop event is set (cancelled, with what it had got by then). False,
// the error for GetLastError, when it failed.
static HANDLE io_done = CreateEventA(nullptr, TRUE, FALSE, nullptr); // the loop's one transfer at a time

static bool transfer(HANDLE h, bool read, char *buffer, int count, DWORD *done)
{
    OVERLAPPED io;
    ZeroMemory(&io, sizeof io);
    io.hEvent = io_done;
    *done = 0;
    BOOL ok = read ? ReadFile(h, buffer, (DWORD)count, nullptr, &io) : WriteFile(h, buffer, (DWORD)count, nullptr, &io);
    if (!ok && GetLastError() != ERROR_IO_PENDING)
        return false;
    if (!ok && read) {
        HANDLE events[2] = {io_done, stopEvent()};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
            CancelIoEx(h, &io);
    }
    if (GetOverlappedResult(h, &io, done, TRUE))
        return true;
    // A timeout is a read or write that ended with what it had (wine hands
    // its STATUS_TIMEOUT on as a failure); a cancel, a stop.
    DWORD code = GetLastError();
    if (code == ERROR_TIMEOUT || (read && code == ERROR_OPERATION_ABORTED && stopRequested()))
        return true;
    SetLastError(code);
    return false;
}

int readFromSerialPort(SerialHandle h, char *buffer, int count)
{
    DWORD got = 0;
    if (!transfer((HANDLE)h, true, buffer, count, &got))
        return failed("ReadFile");
    if (got == 0 && stopRequested())
        return 0; // cut short by a stop
    // Some drivers (wine's on a vanished device among them) report a removed
    // device only as empty reads, at once and for ever; ClearCommError then
    // fails (wine's synchronous reads did so: error 21, the device is not
    // ready; its overlapped read fails at once, error 109). A silent line keeps it
    // working, so a failure there is the failed read.
    DWORD errors = 0;
    if (got == 0 && !ClearCommError((HANDLE)h, &errors, nullptr))
        return failed("ReadFile");
    return (int)got;
}

int writeToSerialPort(SerialHandle h, const char *buffer, int count)
{
    DWORD sent = 0;
    if (!transfer((HANDLE)h, false, const_cast<char *>(buffer), count, &sent))
        return failed("WriteFile");
    return (int)sent;
}

void closeSerialPort(SerialHandle h)
{
    CloseHandle((HANDLE)h);
}
