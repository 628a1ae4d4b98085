// tarvold-sim: a simulated device on a pseudo-terminal.
//
// Makes a pty pair, prints the device path the logger should open (and
// writes it to --path-file if given), then sends one record a second in the
// form "CPS, 5, A, 6, B, 7, C" with changing numbers, CR LF ended; every
// --bad-th line is malformed (no record tag). Whatever the logger sends to
// the device (its welcome text) is shown on stderr.
//
//   tarvold-sim [--interval MS] [--count N] [--bad K] [--path-file FILE]
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

static volatile sig_atomic_t stopping;
static void onSignal(int) { stopping = 1; }

static long optionValue(int argc, char **argv, const char *name, long fallback)
{
    for (int k = 1; k + 1 < argc; k++)
        if (strcmp(argv[k], name) == 0)
            return strtol(argv[k + 1], nullptr, 10);
    return fallback;
}

static const char *optionText(int argc, char **argv, const char *name)
{
    for (int k = 1; k + 1 < argc; k++)
        if (strcmp(argv[k], name) == 0)
            return argv[k + 1];
    return nullptr;
}

int main(int argc, char **argv)
{
    long interval_ms = optionValue(argc, argv, "--interval", 1000);
    long count = optionValue(argc, argv, "--count", -1);
    long bad_every = optionValue(argc, argv, "--bad", 7);
    const char *path_file = optionText(argc, argv, "--path-file");

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("tarvold-sim: pseudo-terminal");
        return 1;
    }
    const char *path = ptsname(master);
    // Hold the device side open and raw, so the bytes pass unchanged.
    int slave = open(path, O_RDWR | O_NOCTTY);
    struct termios tio;
    if (slave < 0 || tcgetattr(slave, &tio) != 0) {
        perror("tarvold-sim: device side");
        return 1;
    }
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);

    printf("%s\n", path);
    fflush(stdout);
    if (path_file != nullptr) {
        FILE *f = fopen(path_file, "w");
        if (f == nullptr) {
            perror(path_file);
            return 1;
        }
        fprintf(f, "%s\n", path);
        fclose(f);
    }

    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    srand((unsigned)time(nullptr));
    for (long sent = 0; !stopping && (count < 0 || sent < count); sent++) {
        char line[96];
        if (bad_every > 0 && sent % bad_every == bad_every - 1)
            snprintf(line, sizeof line, "ERR %ld checksum\r\n", sent);
        else
            snprintf(line, sizeof line, "CPS, %ld, A, %d, B, %d, C\r\n", sent % 100, rand() % 10,
                     rand() % 1000);
        if (write(master, line, strlen(line)) < 0)
            break;
        // Wait out the interval, showing what the logger sends meanwhile.
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, (int)interval_ms) > 0 && (p.revents & POLLIN)) {
            char got[256];
            ssize_t r = read(master, got, sizeof got - 1);
            if (r > 0) {
                got[r] = '\0';
                fprintf(stderr, "tarvold-sim received: %s", got);
            }
        }
    }
    close(slave);
    close(master);
    return 0;
}
