// Serial port layer on termios and poll.
//
// The line is made a raw byte channel (no echo, no line editing, no CR/LF
// translation, no XON/XOFF) with VMIN = 0. The waits happen in poll()
// (select() where poll takes no devices, readiness.h) against a deadline on
// the monotonic clock, because VTIME's 0.1 s steps cannot express the 50 ms
// quiet interval that ends a read; only the wait for a read's first byte,
// on a line that is sending, is the read() itself with VTIME (2.4 s, within
// the read's 2.44 s): one call where poll() and read() were two. The reads
// after a poll() return at once (O_NONBLOCK): another reader of the port
// may have taken the bytes poll() announced.
//
// Failures are reported under the names of the Windows calls ("CreateFile"
// after open, flock, fcntl or TIOCEXCL; "GetCommState" after tcgetattr;
// "SetCommState" after tcsetattr; "ReadFile", "WriteFile"), so the report,
// the man page and scripts that read it name the same operations on every
// platform.
#if defined(_WIN32)
#error "rs232_posix.cpp is the POSIX serial layer; Windows builds use rs232_win32.cpp"
#endif

#include "rs232.h"
#include "rs232_report.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "clock.h"
#include "readiness.h"
#include "signals.h" // stopRequested: a stop signal ends the read under way; a crash's cleanup; the stop hook

// Mark and space parity exist only where termios has CMSPAR (Linux).
#if defined(CMSPAR)
enum : tcflag_t { MARK_SPACE = CMSPAR };
enum { PARITY_MAX = 4 };
#else
enum : tcflag_t { MARK_SPACE = 0 };
enum { PARITY_MAX = 2 };
#endif

// VTIME, in tenths of a second: the longest a read() waits for its first
// byte, shorter than any read of the receive cycle (2.44 s).
enum { FIRST_BYTE_DS = 24 };

// The port this process made exclusive (TIOCEXCL), -1 for none. The flag
// belongs to the terminal, not to the descriptor: it outlives this process
// while anyone else holds the port open, so every way out that runs code
// clears it.
static int exclusive_fd = -1;

static void releaseExclusive()
{
    if (exclusive_fd >= 0)
        ioctl(exclusive_fd, TIOCNXCL);
    exclusive_fd = -1;
}

// The port while a read() may wait for its first byte (VTIME), else -1. A
// stop signal that comes after the flag was looked at, before the read()
// begins, would not cut it short: the handler makes the port non-blocking,
// so that read() returns at once (the run ends; nothing reads it after).
static volatile sig_atomic_t first_byte_fd = -1;

static void endFirstByteWait()
{
    int fd = first_byte_fd;
    if (fd < 0)
        return;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The report's hints: for the two refusals a newcomer meets first, what to
// do; for a port that is not there, where the others are.
void serialHint(int code, const char *device, char *out, size_t size)
{
    out[0] = '\0';
    if (code == EACCES) {
        // Serial devices belong to a group (dialout on Debian); name the real one.
        const char *group = "dialout";
        struct stat st;
        const struct group *owner = nullptr;
        if (stat(device, &st) == 0 && st.st_gid != 0)
            owner = getgrgid(st.st_gid);
        if (owner != nullptr)
            group = owner->gr_name;
        snprintf(out, size, "members of the group %s may open it: sudo usermod -aG %s $USER, then log in again",
                 group, group);
    } else if (code == EBUSY) {
        snprintf(out, size, "another program holds the port (fuser -v %s shows which)", device);
    } else if (code == ENOENT || code == ENXIO || code == ENODEV) {
        snprintf(out, size, "%s", HINT_LIST_PORTS); // no such port
    }
}

[[noreturn]] static void ErrorExit(const char *operation, int code)
{
    releaseExclusive();
    reportFailure(operation, code, strerror(code));
    runBeforeFatalExit();
    exit(code);
}

// The failure of `operation`, its error in errno: the end of the process,
// or, when failures are handed back, its text kept and -1.
static int failed(const char *operation)
{
    int code = errno; // first, before any other call can change it
    if (code == 0)
        code = EIO;
    if (!failuresReturned())
        ErrorExit(operation, code);
    return keepFailure(operation, code, strerror(code));
}

// What a port can come back from: absent (unplugged, not yet made), busy
// (another program holds it), access refused (udev or a policy may change
// it). Anything else (not a terminal, a folder) will never be a port.
static bool mayComeBack(int code)
{
    return code == ENOENT || code == ENXIO || code == ENODEV || code == EBUSY || code == EACCES ||
           code == EPERM;
}

// A failed open: the descriptor, if any, is closed again (its lock goes with
// it, and its exclusive flag first). With failures handed back, one that
// cannot pass still ends the process: waiting for it would be for ever.
static SerialHandle openFailed(int fd, const char *operation)
{
    int code = errno;
    if (fd >= 0 && fd == exclusive_fd)
        releaseExclusive();
    if (fd >= 0)
        close(fd);
    if (failuresReturned() && !mayComeBack(code))
        ErrorExit(operation, code);
    errno = code;
    return failed(operation);
}

static speed_t speedCode(int baudrate)
{
    switch (baudrate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

void serialDeviceName(int number, char *out, size_t size)
{
    snprintf(out, size, "/dev/ttyS%d", number - 1);
}

SerialHandle openSerialPort(const char *portname, int baudrate, int stopbits, int parity)
{
    reportPortTried(portname, 0);
    // Non-blocking only for the open itself, so a port without carrier
    // cannot hang it; not the controlling terminal; not inherited.
    int fd = open(portname, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return openFailed(fd, "CreateFile");
    // Nobody else may open the port while the run lasts. TIOCEXCL keeps
    // other openers out (root excepted); the lock also tells two loggers
    // apart when both run as root.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        errno = (errno == EWOULDBLOCK) ? EBUSY : errno;
        return openFailed(fd, "CreateFile");
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return openFailed(fd, "CreateFile");

    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return openFailed(fd, "GetCommState");
    if (ioctl(fd, TIOCEXCL) != 0)
        return openFailed(fd, "CreateFile");
    signalsAtFatal(releaseExclusive); // a crash gives the flag back too
    signalsAtStop(endFirstByteWait);
    exclusive_fd = fd;

    speed_t speed = speedCode(baudrate);
    if (speed == B0 || stopbits < 0 || stopbits > 2 || parity < 0 || parity > PARITY_MAX) {
        errno = EINVAL;
        return openFailed(fd, "SetCommState");
    }
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(tcflag_t)(CSIZE | CSTOPB | PARENB | PARODD | MARK_SPACE);
    tio.c_cflag |= CS8 | CREAD | CLOCAL; // CRTSCTS stays as it was found
    if (stopbits != 0)
        tio.c_cflag |= CSTOPB; // termios has no 1.5: two stop bits
    if (parity != 0)
        tio.c_cflag |= PARENB;
    if (parity == 1 || parity == 3)
        tio.c_cflag |= PARODD;
    if (parity >= 3)
        tio.c_cflag |= MARK_SPACE;
    // A break (a device power-cycled, a cable glitch) is ignored, as on
    // Windows, rather than read as a zero byte.
    tio.c_iflag &= ~(tcflag_t)(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                               IXANY | INPCK);
    tio.c_iflag |= IGNBRK;
    tio.c_oflag &= ~(tcflag_t)OPOST;
    tio.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = FIRST_BYTE_DS;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return openFailed(fd, "SetCommState");

    // tcsetattr succeeds if any one change took: read the line back.
    struct termios check;
    if (tcgetattr(fd, &check) != 0)
        return openFailed(fd, "GetCommState");
    if ((check.c_cflag & (CSIZE | CSTOPB | PARENB)) != (tio.c_cflag & (CSIZE | CSTOPB | PARENB)) ||
        (check.c_lflag & (ICANON | ECHO)) != 0 || cfgetispeed(&check) != speed) {
        errno = EINVAL;
        return openFailed(fd, "SetCommState");
    }
    return fd;
}

// A hang-up (adapter unplugged, pty master closed) is a failed read, never
// a stream of empty ones.
static int hangUp()
{
    if (errno == 0 || errno == EAGAIN || errno == EINTR)
        errno = EIO;
    return failed("ReadFile");
}

// Whether the line still answers as a terminal. After an empty read that
// poll() called readable without a hang-up: where select() stands in for
// poll() there is no POLLHUP, and a hung-up terminal refuses tcgetattr.
static bool lineAnswers(int fd)
{
    struct termios tio;
    return tcgetattr(fd, &tio) == 0;
}

// What a read() of the port brought.
enum ReadMeaning {
    READ_BYTES,   // bytes
    READ_TAKEN,   // none, the line still there: another reader of the port
                  // took the bytes first (or a signal came before them)
    READ_HANG_UP, // the line is gone: an adapter unplugged, a pty's other side closed
    READ_ERROR,   // the read failed, its error in errno
};

// The meaning of the read that returned `r`, with errno as it left it and
// `revents` what poll() said before it. A stop that cut the read short is
// the caller's to see first.
static ReadMeaning readMeaning(int fd, ssize_t r, short revents)
{
    if (r > 0)
        return READ_BYTES;
    if (r < 0 && errno != EAGAIN && errno != EINTR)
        return READ_ERROR;
    if (revents & (POLLHUP | POLLERR))
        return READ_HANG_UP;
    if (r < 0)
        return READ_TAKEN;
    return lineAnswers(fd) ? READ_TAKEN : READ_HANG_UP;
}

// The last read brought bytes: the line is sending.
static bool line_sending;

// The read of readFromSerialPort; *at_once tells whether it made the
// descriptor non-blocking.
static int readPort(int fd, char *buffer, int count, bool *at_once)
{
    int got = 0;
    // In microseconds, each wait rounded up: the quiet interval after the
    // last byte is never shorter than READ_INTERVAL_MS.
    long long deadline = monotonicUs() + totalTimeoutMs(count) * 1000LL;
    long long last_byte = 0;
    // On a line that is sending, read() waits for the first byte itself
    // (VTIME) and returns what has come, at full speed at once: a record
    // costs this read and the quiet interval's poll(). It returns nothing
    // when the time ran out, or on a hang-up: the wait below tells which. A
    // silent line waits in poll() alone, so an idle read wakes once. A read
    // that fails is the failure itself: no hang-up need follow it.
    // The port is named for the stop handler before the flag is looked at.
    if (line_sending && totalTimeoutMs(count) > FIRST_BYTE_DS * 100)
        first_byte_fd = fd;
    if (first_byte_fd >= 0 && !stopRequested()) {
        errno = 0;
        ssize_t r = read(fd, buffer, (size_t)count);
        first_byte_fd = -1;
        if (r > 0) {
            got = (int)r;
            last_byte = monotonicUs();
        } else if (r < 0 && (errno == EINTR || errno == EAGAIN) && stopRequested()) {
            return 0; // a stop request: nothing has arrived
        } else if (r < 0 && readMeaning(fd, r, 0) == READ_ERROR) {
            return failed("ReadFile");
        }
    }
    first_byte_fd = -1;
    while (got < count) {
        if (stopRequested())
            break; // a stop that came before: no wait at all
        long long now = monotonicUs();
        long long until = deadline;
        if (got > 0 && last_byte + READ_INTERVAL_MS * 1000LL < until)
            until = last_byte + READ_INTERVAL_MS * 1000LL;
        if (now >= until)
            break;
        short revents = 0;
        int ready = waitReady(fd, POLLIN, msUntil(now, until), &revents);
        if (ready < 0) {
            if (errno == EINTR && stopRequested())
                break; // a stop request: hand back what has arrived
            if (errno == EINTR)
                continue; // Ctrl+Z and fg: the read goes on to its deadline
            return failed("ReadFile");
        }
        if (ready == 0)
            continue; // the deadline above decides, not poll's own count
        if (revents & POLLNVAL) {
            errno = EBADF;
            return failed("ReadFile");
        }
        // Another reader of the port may have taken the bytes since poll()
        // saw them; a read that waited (VTIME) would then wait for the next
        // byte, up to 2.4 s past the deadline or the quiet interval. Where
        // the descriptor refuses O_NONBLOCK it waits as before.
        if (!*at_once) {
            int on = 1;
            *at_once = ioctl(fd, FIONBIO, &on) == 0;
        }
        errno = 0;
        ssize_t r = read(fd, buffer + got, (size_t)(count - got));
        ReadMeaning meaning = readMeaning(fd, r, revents);
        if (meaning == READ_BYTES) {
            got += (int)r;
            last_byte = monotonicUs();
        } else if (meaning == READ_HANG_UP || meaning == READ_ERROR) {
            // The bytes that came before are handed back first: the next
            // read reports the failure.
            if (got > 0)
                break;
            return meaning == READ_HANG_UP ? hangUp() : failed("ReadFile");
        } // READ_TAKEN: the wait goes on
    }
    line_sending = got > 0;
    return got;
}

int readFromSerialPort(SerialHandle h, char *buffer, int count)
{
    int fd = (int)h;
    bool at_once = false;
    int got = readPort(fd, buffer, count, &at_once);
    // Blocking again, for the next read's wait for its first byte. Only a
    // read that read after a poll() pays these two ioctls, never a record
    // taken whole by the first read().
    if (at_once) {
        int off = 0;
        ioctl(fd, FIONBIO, &off);
    }
    return got;
}

int writeToSerialPort(SerialHandle h, const char *buffer, int count)
{
    int fd = (int)h;
    int sent = 0;
    long long deadline = monotonicUs() + totalTimeoutMs(count) * 1000LL;
    while (sent < count) {
        long long now = monotonicUs();
        if (now >= deadline)
            break;
        short revents = 0;
        int ready = waitReady(fd, POLLOUT, msUntil(now, deadline), &revents);
        if (ready < 0 && errno == EINTR && stopRequested())
            break; // the run ends: what was sent, as at the deadline
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return failed("WriteFile");
        if (ready == 0)
            continue;
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            errno = (revents & POLLNVAL) ? EBADF : EIO;
            return failed("WriteFile");
        }
        ssize_t w = write(fd, buffer + sent, (size_t)(count - sent));
        if (w > 0)
            sent += (int)w;
        else if (w < 0 && errno != EAGAIN && errno != EINTR)
            return failed("WriteFile");
    }
    return sent;
}

void closeSerialPort(SerialHandle h)
{
    int fd = (int)h;
    ioctl(fd, TIOCNXCL);
    if (fd == exclusive_fd)
        exclusive_fd = -1;
    close(fd);
}
