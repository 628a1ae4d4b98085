// The Windows console: keys and the console's output.
//
// Keys come from the runtime's _kbhit and _getch when stdin is the console.
// A pipe or file on stdin is read as on POSIX, one byte a key, so scripts
// can send F; at its end it is no longer looked at. A thread beside the
// loop reads it (a pipe cannot be asked what it holds everywhere: wine
// refuses PeekNamedPipe on one) and hands over one key at a time; the
// next byte stays in the pipe until the loop has taken the last.
//
// QuickEdit is switched off for the run: a click into the console would
// otherwise start a selection that blocks every console write until the
// driver's input buffer overflows.
//
// Console lines go into a bounded queue that a writer thread beside the
// loop empties into stdout, and warnings into one of their own for stderr:
// a console or pipe that takes nothing holds up that thread only, never a
// read or a log write.
#if !defined(_WIN32)
#error "console_win32.cpp is the Windows console; POSIX builds use console_posix.cpp"
#endif

#include "console.h"
#include "clock.h"
#include "signals.h"

#include <conio.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

static DWORD saved_mode;
static bool mode_changed;

// A queue: `queued` bytes from `head` on, wrapping round; written ones
// leave it only once WriteFile has returned, so an empty queue means shown.
// One lock and one condition serve both.
enum { QUEUE_SIZE = 16384, WRITE_CHUNK = 4096 };
struct Queue {
    DWORD std_handle;
    char bytes[QUEUE_SIZE];
    size_t head, queued;
    bool writer_running;
};
static Queue queues[] = {{STD_OUTPUT_HANDLE, {}, 0, 0, false}, {STD_ERROR_HANDLE, {}, 0, 0, false}};
static CRITICAL_SECTION queue_lock;
static CONDITION_VARIABLE queue_changed;
static bool console_started;
static bool one_file; // stdout and stderr: see sameFile

// Stdin that is not the console: the key read and not yet taken, NO_KEY or
// INPUT_ENDED; the reader waits for key_taken before it reads the next.
enum { NO_KEY = -1, INPUT_ENDED = -2 };
static bool keys_from_stream;
static volatile LONG stream_key = NO_KEY;
static HANDLE key_taken;

void consoleKeepStandardStreams()
{
    // Nothing to do: the port and the log are handles of their own, and the
    // C runtime keeps its numbers 0 to 2 for the standard streams even when
    // the process has none.
}

// A Windows console is no device name a port could take.
int consoleOwnTerminal(const char *)
{
    return 0;
}

static DWORD WINAPI writeQueue(LPVOID which)
{
    Queue &q = *(Queue *)which;
    HANDLE out = GetStdHandle(q.std_handle);
    char chunk[WRITE_CHUNK];
    for (;;) {
        EnterCriticalSection(&queue_lock);
        while (q.queued == 0)
            SleepConditionVariableCS(&queue_changed, &queue_lock, INFINITE);
        size_t size = 0;
        while (size < q.queued && size < sizeof chunk) {
            chunk[size] = q.bytes[(q.head + size) % QUEUE_SIZE];
            size++;
        }
        LeaveCriticalSection(&queue_lock);

        DWORD written = 0;
        if (!WriteFile(out, chunk, (DWORD)size, &written, nullptr) || written == 0)
            written = (DWORD)size; // a console that is gone: the lines are in the log

        EnterCriticalSection(&queue_lock);
        q.head = (q.head + written) % QUEUE_SIZE;
        q.queued -= written;
        WakeAllConditionVariable(&queue_changed);
        LeaveCriticalSection(&queue_lock);
    }
}

static DWORD WINAPI readKeys(LPVOID)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        unsigned char key = 0;
        DWORD got = 0;
        if (!ReadFile(input, &key, 1, &got, nullptr) || got == 0) {
            InterlockedExchange(&stream_key, INPUT_ENDED); // end of the pipe or file, or no stdin
            return 0;
        }
        InterlockedExchange(&stream_key, key);
        WaitForSingleObject(key_taken, INFINITE);
    }
}

// A pipe or file on stdin gets its reader; a console is read with _kbhit.
static void startKeys(HANDLE input)
{
    DWORD mode = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode))
        return;
    keys_from_stream = true;
    key_taken = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE reader = key_taken != nullptr ? CreateThread(nullptr, 0, readKeys, nullptr, 0, nullptr) : nullptr;
    if (reader != nullptr)
        CloseHandle(reader);
    else
        stream_key = INPUT_ENDED; // no reader: no keys
}

// Stdout and stderr one file: both the console (a process has one), or
// both the same file on a disk, by volume and file index. Wine's handles
// of a file that a unix shell opened refuse GetFileInformationByHandle but
// give the 128-bit file id, which Windows 7 does not know. Whether two pipe
// handles are one pipe cannot be told: not one file.
static bool sameFile(HANDLE out, HANDLE err)
{
    DWORD mode;
    if (GetConsoleMode(out, &mode) && GetConsoleMode(err, &mode))
        return true;
    if (GetFileType(out) != FILE_TYPE_DISK || GetFileType(err) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    if (GetFileInformationByHandle(out, &a) && GetFileInformationByHandle(err, &b))
        return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
               a.nFileIndexLow == b.nFileIndexLow;
    FILE_ID_INFO x, y;
    return GetFileInformationByHandleEx(out, FileIdInfo, &x, sizeof x) &&
           GetFileInformationByHandleEx(err, FileIdInfo, &y, sizeof y) && x.VolumeSerialNumber == y.VolumeSerialNumber &&
           memcmp(&x.FileId, &y.FileId, sizeof x.FileId) == 0;
}

// Waits at most a second for the queues to be written: the last lines of a
// run reach a console that takes them, and one that does not cannot hold
// up the exit.
static void drainQueues()
{
    long long until = monotonicUs() + 1000000;
    EnterCriticalSection(&queue_lock);
    for (Queue &q : queues) {
        while (q.writer_running && q.queued > 0) {
            int wait = msUntil(monotonicUs(), until);
            if (wait == 0)
                break;
            SleepConditionVariableCS(&queue_changed, &queue_lock, (DWORD)wait);
        }
    }
    LeaveCriticalSection(&queue_lock);
}

void consoleRestore()
{
    if (queues[CONSOLE_OUT].writer_running || queues[CONSOLE_ERR].writer_running)
        drainQueues();
    if (mode_changed)
        SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_mode);
    mode_changed = false;
}

void consoleStart()
{
    one_file = sameFile(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
    InitializeCriticalSection(&queue_lock);
    InitializeConditionVariable(&queue_changed);
    for (Queue &q : queues) {
        HANDLE writer = CreateThread(nullptr, 0, writeQueue, &q, 0, nullptr);
        if (writer != nullptr) {
            CloseHandle(writer);
            q.writer_running = true;
        }
    }
    console_started = true;
    atexit(consoleRestore);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    startKeys(input);
    if (GetConsoleMode(input, &saved_mode)) {
        DWORD mode = (saved_mode | ENABLE_EXTENDED_FLAGS) & ~(DWORD)ENABLE_QUICK_EDIT_MODE;
        if (SetConsoleMode(input, mode))
            mode_changed = true;
    }
}

int consoleKeyWaiting()
{
    if (keys_from_stream)
        return stream_key >= 0;
    return _kbhit();
}

int consoleKeyRead()
{
    if (!keys_from_stream)
        return _getch();
    if (stream_key < 0)
        return -1;
    LONG key = InterlockedExchange(&stream_key, NO_KEY);
    SetEvent(key_taken);
    return (int)key;
}

void consoleWait(int ms, bool keys)
{
    // Short steps: _kbhit has no wait of its own, and Ctrl+C only sets the flag.
    enum { STEP_MS = 20 };
    for (int waited = 0; waited < ms && !stopRequested() && !(keys && consoleKeyWaiting()); waited += STEP_MS)
        Sleep(STEP_MS);
}

bool consoleOneFile()
{
    return one_file;
}

// Queues as much as fits, each line feed as CR LF (what a text-mode stdout
// wrote before); returns how many of the given bytes were queued.
// Each stream has a queue and a writer of its own.
size_t consoleWriteNow(ConsoleStream stream, const char *bytes, size_t size)
{
    Queue &q = queues[stream];
    if (!console_started) { // the start-up lines: through the C streams, as printf wrote them
        fwrite(bytes, 1, size, stream == CONSOLE_ERR ? stderr : stdout);
        return size;
    }
    if (!q.writer_running) {
        // No writer: the console shows nothing, the log has all; a warning
        // goes out as fprintf did.
        if (stream == CONSOLE_ERR)
            fwrite(bytes, 1, size, stderr);
        return size;
    }
    size_t taken = 0;
    EnterCriticalSection(&queue_lock);
    while (taken < size) {
        size_t need = bytes[taken] == '\n' ? 2 : 1;
        if (QUEUE_SIZE - q.queued < need)
            break;
        if (need == 2)
            q.bytes[(q.head + q.queued++) % QUEUE_SIZE] = '\r';
        q.bytes[(q.head + q.queued++) % QUEUE_SIZE] = bytes[taken++];
    }
    if (taken > 0)
        WakeAllConditionVariable(&queue_changed);
    LeaveCriticalSection(&queue_lock);
    return taken;
}
