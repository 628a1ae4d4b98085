// reader-floor: the least a logger can do for a record and still end each
// read after 50 ms of quiet and push its file to the disk every 10 s. The
// 100-instance row measures it beside tarvold and tio, as `cat` is the floor
// of the throughput rows: what is left between it and tarvold is tarvold's
// own, what is between it and tio is the price of those two promises.
//   reader-floor DEVICE       (logs to floor.txt in the working folder)
// Per record: a read() that waits for the first byte (VTIME), one poll()
// that sees 50 ms pass without a byte, one write() of a timestamped line;
// an fdatasync() on the first line 10 s after the last one. No checks, no
// console, no name look, no rotation.
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: reader-floor DEVICE\n");
        return 2;
    }
    int port = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    int log = open("floor.txt", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    struct termios tio;
    if (port < 0 || log < 0 || tcgetattr(port, &tio) != 0) {
        perror(argv[1]);
        return 1;
    }
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 24;
    if (tcsetattr(port, TCSANOW, &tio) != 0) {
        perror(argv[1]);
        return 1;
    }
    time_t pushed = time(nullptr);
    for (;;) {
        char text[240];
        int got = 0;
        ssize_t r = read(port, text, sizeof text - 1);
        if (r < 0)
            return 1;
        got = (int)r;
        while (got > 0 && got < (int)sizeof text - 1) {
            struct pollfd wait = {port, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0)
                break;
            r = read(port, text + got, sizeof text - 1 - (size_t)got);
            if (r <= 0)
                break;
            got += (int)r;
        }
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        char line[320];
        int length = snprintf(line, sizeof line, "%02d.%02d.%04d %02d:%02d:%02d, %4d, %.*s\n", local.tm_mday,
                              local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                              got, got, text);
        if (length >= (int)sizeof line)
            length = (int)sizeof line - 1;
        if (write(log, line, (size_t)length) != length)
            return 1;
        if (got > 0 && now - pushed >= 10) {
            fdatasync(log);
            pushed = now;
        }
    }
}
