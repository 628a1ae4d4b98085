// tarvold.exe as a Windows service (service.h).
//
// main hands its run to StartServiceCtrlDispatcher when the Service
// Control Manager (services.exe) started the process; from anything else
// the run goes on in the main thread as always (the dispatcher would fail,
// under wine only after 10 s). As a service the run takes the
// command line of the process (binPath), not the arguments of `sc start`.
// It reports START_PENDING, RUNNING once it logs or waits for its port,
// STOP_PENDING on STOP or SHUTDOWN (which end it as Ctrl+C does, the read
// under way cut short), and STOPPED with its status: 0, or
// ERROR_SERVICE_SPECIFIC_ERROR with the status as the service's own code.
//
// A service has no console: stderr becomes a pipe, and what the run would
// say there (waiting, port lost, port back, warnings, the fatal report)
// goes to the Application log under the source "tarvold", one entry for
// each piece written at once.
#if !defined(_WIN32)
#error "service_win32.cpp is the Windows service; POSIX builds use service_posix.cpp"
#endif

#include "service.h"
#include "service_win32.h"
#include "console.h"
#include "signals_win32.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

static bool as_service;
static int (*service_run)(int, char **);
static int run_argc;
static char **run_argv;
static SERVICE_STATUS_HANDLE status_handle;
static SERVICE_STATUS status;
static CRITICAL_SECTION status_lock;
static HANDLE log_pipe = INVALID_HANDLE_VALUE; // the reading end
static HANDLE log_reader;
static char stderr_buffer[4096];
static int stderr_number = -1;

static void setState(DWORD state, int code)
{
    EnterCriticalSection(&status_lock);
    bool ending = status.dwCurrentState == SERVICE_STOP_PENDING || status.dwCurrentState == SERVICE_STOPPED;
    if (ending && state == SERVICE_RUNNING) { // a STOP came first
        LeaveCriticalSection(&status_lock);
        return;
    }
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = code != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = (DWORD)code;
    bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
    status.dwWaitHint = pending ? 3000 : 0;
    SetServiceStatus(status_handle, &status);
    LeaveCriticalSection(&status_lock);
}

// The kind of an entry: the fatal report an error, "port back" news, the
// rest (waiting, port lost, warnings) a warning.
static WORD entryType(const char *text)
{
    if (strncmp(text, "Error\r\n", 7) == 0)
        return EVENTLOG_ERROR_TYPE;
    if (strstr(text, ", port back") != nullptr && strstr(text, "port lost") == nullptr)
        return EVENTLOG_INFORMATION_TYPE;
    return EVENTLOG_WARNING_TYPE;
}

static void logEntry(HANDLE source, char *text)
{
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
        text[--length] = '\0';
    if (length == 0 || source == nullptr)
        return;
    const char *strings[1] = {text};
    ReportEventA(source, entryType(text), 0, 1, nullptr, 1, 0, strings, nullptr);
}

// Stderr's pipe into the Event Log: what is written within 50 ms, up to
// its last line feed, is one entry; a line longer than the buffer goes in
// parts.
static DWORD WINAPI readLog(LPVOID)
{
    HANDLE source = RegisterEventSourceA(nullptr, "tarvold");
    char text[8192];
    size_t held = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(log_pipe, text + held, (DWORD)(sizeof text - 1 - held), &got, nullptr) || got == 0)
            break;
        held += got;
        // What follows within 50 ms belongs to the same report (the runtime
        // may write one in parts).
        for (int look = 0; look < 5 && held < sizeof text - 1; look++) {
            DWORD more = 0;
            if (!PeekNamedPipe(log_pipe, nullptr, 0, nullptr, &more, nullptr))
                break;
            if (more == 0) {
                Sleep(10);
                continue;
            }
            if (!ReadFile(log_pipe, text + held, (DWORD)(sizeof text - 1 - held), &got, nullptr) || got == 0)
                break;
            held += got;
        }
        text[held] = '\0';
        char *end = strrchr(text, '\n');
        if (end == nullptr && held < sizeof text - 1)
            continue;
        size_t whole = end != nullptr ? (size_t)(end + 1 - text) : held;
        char rest = text[whole];
        text[whole] = '\0';
        logEntry(source, text);
        text[whole] = rest;
        memmove(text, text + whole, held - whole + 1);
        held -= whole;
    }
    text[held] = '\0';
    logEntry(source, text);
    if (source != nullptr)
        DeregisterEventSource(source);
    return 0;
}

// Stderr, the runtime's and the handle, into a pipe that readLog empties.
// Fully buffered: each report reaches the pipe whole, at its fflush (the
// run's own warnings are written by a thread of their own, console_win32.cpp).
static void stderrToEventLog()
{
    HANDLE write_end = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&log_pipe, &write_end, nullptr, 65536))
        return;
    int fd = _open_osfhandle((intptr_t)write_end, _O_WRONLY | _O_TEXT);
    if (fd < 0 || _dup2(fd, 2) != 0) {
        CloseHandle(log_pipe);
        log_pipe = INVALID_HANDLE_VALUE;
        return;
    }
    _close(fd);
    // Started without standard handles, the runtime's stderr has no file
    // number (-2), and msvcrt's freopen refuses such a stream: it is given 2.
#if defined(_UCRT)
    if (_fileno(stderr) < 0)
        freopen("NUL", "w", stderr) != nullptr && _dup2(2, _fileno(stderr)) == 0;
#else
    if (_fileno(stderr) < 0) {
        stderr->_file = 2;
        clearerr(stderr);
    }
#endif
    stderr_number = _fileno(stderr);
    SetStdHandle(STD_ERROR_HANDLE, (HANDLE)_get_osfhandle(2));
    setvbuf(stderr, stderr_buffer, _IOFBF, sizeof stderr_buffer);
    log_reader = CreateThread(nullptr, 0, readLog, nullptr, 0, nullptr);
}

// The last lines of the run into the Event Log, then STOPPED.
static void endService(int code)
{
    consoleRestore(); // the console's queues, stderr's among them, written
    fflush(stderr);
    if (log_reader != nullptr) {
        _close(2); // the pipe's writing end: readLog sees its end
        if (stderr_number != 2 && stderr_number >= 0)
            _close(stderr_number);
        WaitForSingleObject(log_reader, 2000);
    }
    setState(SERVICE_STOPPED, code);
}

static DWORD WINAPI onControl(DWORD control, DWORD, LPVOID, LPVOID)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        setState(SERVICE_STOP_PENDING, 0);
        requestStop();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

static void WINAPI serviceMain(DWORD, LPSTR *names)
{
    status_handle = RegisterServiceCtrlHandlerExA(names != nullptr && names[0] != nullptr ? names[0] : "",
                                                  onControl, nullptr);
    if (status_handle == nullptr)
        return;
    as_service = true;
    setState(SERVICE_START_PENDING, 0);
    stderrToEventLog();
    endService(service_run(run_argc, run_argv));
}

// Whether the parent of this process is services.exe; true where it cannot
// be told, so that a service still starts.
static bool startedByServiceManager()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return true;
    DWORD self = GetCurrentProcessId(), parent = 0;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    bool services = false;
    entry.dwSize = sizeof entry;
    for (BOOL more = parent != 0 && Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == parent) {
            services = _wcsicmp(entry.szExeFile, L"services.exe") == 0;
            break;
        }
    CloseHandle(snapshot);
    return services;
}

int runAsServiceOrNot(int (*run)(int, char **), int argc, char **argv)
{
    InitializeCriticalSection(&status_lock);
    service_run = run;
    run_argc = argc;
    run_argv = argv;
    char name[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{name, serviceMain}, {nullptr, nullptr}};
    if (startedByServiceManager() && StartServiceCtrlDispatcherA(table))
        return status.dwServiceSpecificExitCode;
    return run(argc, argv); // from a console or any other start
}

void serviceRunning()
{
    if (as_service)
        setState(SERVICE_RUNNING, 0);
}

bool desktopVisible()
{
    if (as_service)
        return false;
    USEROBJECTFLAGS flags;
    DWORD needed = 0;
    HWINSTA station = GetProcessWindowStation();
    if (station == nullptr || !GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return true; // cannot tell: the box, as before
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void serviceExitProcess(DWORD code)
{
    if (as_service)
        endService((int)code);
    ExitProcess(code);
}
