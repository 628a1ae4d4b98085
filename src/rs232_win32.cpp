// Serial port layer on the Win32 communications calls.
//
// The port is opened for exclusive synchronous reading and writing; only the
// line settings below are changed in the driver's DCB, and the timeouts make
// a read end 50 ms after the last byte, or at the latest 10 ms per byte
// wanted + 50 ms after it began.
#if !defined(_WIN32)
#error "rs232_win32.cpp is the Windows serial layer; POSIX builds use rs232_posix.cpp"
#endif

#include "rs232.h"

#include <cstdio>

#include <windows.h>

#include "console.h"

// Shows the failed operation, the system error code and its text in a box,
// then ends the process with the code as its status. The same text goes to
// stderr first, for scripts and runs without a desktop.
[[noreturn]] static void ErrorExit(const char *operation)
{
    DWORD code = GetLastError(); // first, before any other call can change it
    LPSTR text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0,
                   nullptr);
    const char *shown = text != nullptr ? text : ""; // no text for the code: still operation and code
    int shown_length = lstrlenA(shown);
    while (shown_length > 0 && (shown[shown_length - 1] == '\r' || shown[shown_length - 1] == '\n'))
        shown_length--;
    fprintf(stderr, "Error\n%s failed with error %d:\n%.*s\n", operation, (int)code, shown_length, shown);
    fflush(stderr);
    size_t size = (size_t)lstrlenA(shown) + (size_t)lstrlenA(operation) + 40;
    LPSTR display = (LPSTR)LocalAlloc(LMEM_ZEROINIT, size);
    if (display != nullptr) {
        snprintf(display, size, "%s failed with error %d:\n%s", operation, (int)code, shown);
        MessageBoxA(nullptr, display, "Error", MB_OK);
    } else {
        MessageBoxA(nullptr, operation, "Error", MB_OK);
    }
    if (text != nullptr)
        LocalFree(text);
    if (display != nullptr)
        LocalFree(display);
    consoleRestore();
    ExitProcess(code);
}

void serialDeviceName(int number, char *out, size_t size)
{
    // The device namespace name opens COM10 and above too.
    snprintf(out, size, "\\\\.\\COM%d", number);
}

SerialHandle openSerialPort(const char *portname, int baudrate, int stopbits, int parity)
{
    HANDLE h = CreateFileA(portname, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        ErrorExit("CreateFile");

    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb))
        ErrorExit("GetCommState");
    dcb.BaudRate = (DWORD)baudrate;
    dcb.ByteSize = 8;
    dcb.StopBits = (BYTE)stopbits;
    dcb.Parity = (BYTE)parity;
    if (!SetCommState(h, &dcb))
        ErrorExit("SetCommState");

    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof timeouts);
    timeouts.ReadIntervalTimeout = 50;
    timeouts.ReadTotalTimeoutMultiplier = 10;
    timeouts.ReadTotalTimeoutConstant = 50;
    timeouts.WriteTotalTimeoutMultiplier = 10;
    timeouts.WriteTotalTimeoutConstant = 50;
    if (!SetCommTimeouts(h, &timeouts))
        ErrorExit("SetCommTimeouts");
    return (SerialHandle)h;
}

int readFromSerialPort(SerialHandle h, char *buffer, int count)
{
    DWORD got = 0;
    if (!ReadFile((HANDLE)h, buffer, (DWORD)count, &got, nullptr))
        ErrorExit("ReadFile");
    return (int)got;
}

int writeToSerialPort(SerialHandle h, const char *buffer, int count)
{
    DWORD sent = 0;
    if (!WriteFile((HANDLE)h, buffer, (DWORD)count, &sent, nullptr))
        ErrorExit("WriteFile");
    return (int)sent;
}

void closeSerialPort(SerialHandle h)
{
    CloseHandle((HANDLE)h);
}
