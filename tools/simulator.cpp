// tarvold-sim: a simulated device on a pseudo-terminal.
//
// Makes a pty pair, prints the device path the logger should open (and
// writes it to --path-file if given), then sends one record each --interval
// milliseconds (default 1000) in the form "CPS, 5, A, 512, B, 21, C", CR LF
// ended; every --bad-th line is malformed (no record tag). Whatever the logger
// sends to the device (its welcome text) is shown on stderr.
//
// The three values move like a sensor's: each is a level that drifts slowly
// and at random around its mean, read with noise (A is a small count, B and C
// are readings around 500 and 20). The bytes go out at the pace of a 9600 baud
// line, about 1 ms a byte, so a record takes its real 25 ms or so. Stopped
// and continued (SIGSTOP, SIGCONT), it goes on from the present moment, as a
// device that was switched off for a while.
//
//   tarvold-sim [--interval MS] [--count N] [--bad K] [--seed S] [--path-file FILE]
//   tarvold-sim --help
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

// 9600 baud with a start and a stop bit around eight data bits: 960 bytes a second.
static const long long BYTE_NS = 1000000000LL / 960;

static volatile sig_atomic_t stopping;
static void onSignal(int) { stopping = 1; }

static int master = -1;
static std::mt19937 noise;

// A level that drifts at random around `mean` with spread `sd`, forgetting
// where it was over `tau` seconds (an Ornstein-Uhlenbeck process).
struct Drift {
    double mean, sd, tau, level;
};
static Drift drift_a = {6.0, 1.5, 3 * 3600.0, 6.0};
static Drift drift_b = {500.0, 60.0, 4 * 3600.0, 500.0};
static Drift drift_c = {20.0, 4.0, 3600.0, 20.0};

static void driftStep(Drift &d, double dt)
{
    std::normal_distribution<double> gauss(0.0, 1.0);
    double keep = std::exp(-dt / d.tau);
    d.level = d.mean + (d.level - d.mean) * keep + d.sd * std::sqrt(1.0 - keep * keep) * gauss(noise);
}

// The options that take a value; any other argument but --help is refused.
static const char *const value_options[] = {"--interval", "--count", "--bad", "--seed", "--path-file"};

[[noreturn]] static void refuse(const char *what, const char *text)
{
    fprintf(stderr, "tarvold-sim: %s%s\nTry tarvold-sim --help.\n", what, text);
    exit(2);
}

static void checkArguments(int argc, char **argv)
{
    for (int k = 1; k < argc; k++) {
        bool known = false;
        for (const char *name : value_options)
            known = known || strcmp(argv[k], name) == 0;
        if (!known)
            refuse("unknown argument: ", argv[k]);
        if (++k == argc)
            refuse("a value is missing after ", argv[k - 1]);
    }
}

// A whole decimal number (no sign unless `negative` is allowed), or the
// run is refused.
static long long optionValue(int argc, char **argv, const char *name, long long fallback, bool negative = false)
{
    for (int k = 1; k + 1 < argc; k++)
        if (strcmp(argv[k], name) == 0) {
            const char *text = argv[k + 1];
            char *end = nullptr;
            errno = 0;
            long long value = strtoll(text, &end, 10);
            if (end == text || *end != '\0' || errno != 0 || (!negative && (text[0] == '-' || text[0] == '+')))
                refuse(name, (std::string(" takes a whole number, not: ") + text).c_str());
            return value;
        }
    return fallback;
}

static const char *optionText(int argc, char **argv, const char *name)
{
    for (int k = 1; k + 1 < argc; k++)
        if (strcmp(argv[k], name) == 0)
            return argv[k + 1];
    return nullptr;
}

static timespec later(timespec t, long long ns)
{
    t.tv_sec += (time_t)(ns / 1000000000LL);
    t.tv_nsec += (long)(ns % 1000000000LL);
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

static long long nanosecondsBetween(const timespec &from, const timespec &to)
{
    return (long long)(to.tv_sec - from.tv_sec) * 1000000000LL + (to.tv_nsec - from.tv_nsec);
}

// Waits until the monotonic deadline, showing what the logger sends meanwhile.
// The pace is kept by deadlines, so a late wake-up does not slow the line.
static void waitUntil(const timespec &deadline)
{
    while (!stopping) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = nanosecondsBetween(now, deadline);
        if (left <= 0)
            return;
        // select(), not poll(): macOS' poll() does not take devices, a pty included.
        timeval wait = {(time_t)(left / 1000000000LL), (suseconds_t)((left % 1000000000LL) / 1000)};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(master, &readable);
        if (select(master + 1, &readable, nullptr, nullptr, &wait) > 0) {
            char got[256];
            ssize_t r = read(master, got, sizeof got - 1);
            if (r > 0) {
                got[r] = '\0';
                fprintf(stderr, "tarvold-sim received: %s", got);
            }
        }
    }
}

// Sends the line byte by byte at the line's pace, from `start` on.
static bool sendPaced(const char *line, timespec start)
{
    for (size_t k = 0; line[k] != '\0' && !stopping; k++) {
        waitUntil(later(start, (long long)k * BYTE_NS));
        if (write(master, &line[k], 1) != 1)
            return false;
    }
    return !stopping;
}

static const char usage[] =
    "Usage: tarvold-sim [--interval MS] [--count N] [--bad K] [--seed S] [--path-file FILE]\n"
    "A simulated device on a pseudo-terminal. Prints the device's path (for tarvold /D),\n"
    "then sends a record \"CPS, n, A, n, B, n, C\" and CR LF at the pace of 9600 baud.\n"
    "  --interval MS     a line every MS milliseconds (default 1000)\n"
    "  --count N         N lines, then the end (default: until SIGINT or SIGTERM)\n"
    "  --bad K           every K-th line malformed, without its record tag (default 7; 0: none)\n"
    "  --seed S          the seed of the values' drift and noise (default: the time)\n"
    "  --path-file FILE  the device's path written to FILE too\n"
    "  -h, --help        this help\n"
    "What the logger sends to the device (its welcome text) is shown on stderr.\n";

int main(int argc, char **argv)
{
    for (int k = 1; k < argc; k++)
        if (strcmp(argv[k], "--help") == 0 || strcmp(argv[k], "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }
    checkArguments(argc, argv);
    long long interval_ms = optionValue(argc, argv, "--interval", 1000);
    long long count = optionValue(argc, argv, "--count", -1);
    long long bad_every = optionValue(argc, argv, "--bad", 7);
    long long seed = optionValue(argc, argv, "--seed", (long long)time(nullptr), true);
    const char *path_file = optionText(argc, argv, "--path-file");
    if (interval_ms < 1)
        interval_ms = 1;
    if (interval_ms > 86400000)
        refuse("--interval", " is at most a day (86400000 ms)");

    master = posix_openpt(O_RDWR | O_NOCTTY);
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

    // Without SA_RESTART, so a write the logger does not take ends on a signal.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    noise.seed((unsigned)seed);
    const long long interval_ns = interval_ms * 1000000LL;
    timespec due, before;
    clock_gettime(CLOCK_MONOTONIC, &due);
    before = due;
    for (long long sent = 0; !stopping && (count < 0 || sent < count); sent++) {
        // Woken up late (the process was stopped, say): a device sends what
        // it measures now, not a burst of the records it missed.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (nanosecondsBetween(due, now) > interval_ns)
            due = now;
        double dt = nanosecondsBetween(before, due) / 1e9;
        before = due;
        driftStep(drift_a, dt);
        driftStep(drift_b, dt);
        driftStep(drift_c, dt);
        std::poisson_distribution<int> counts(drift_a.level > 0.1 ? drift_a.level : 0.1);
        std::normal_distribution<double> reading(0.0, 1.0);
        char line[96];
        if (bad_every > 0 && sent % bad_every == bad_every - 1)
            snprintf(line, sizeof line, "ERR %lld checksum\r\n", sent);
        else
            snprintf(line, sizeof line, "CPS, %d, A, %ld, B, %ld, C\r\n", counts(noise),
                     std::lround(drift_b.level + 8.0 * reading(noise)),
                     std::lround(drift_c.level + 0.8 * reading(noise)));
        if (!sendPaced(line, due))
            break;
        due = later(due, interval_ns);
        waitUntil(due);
    }
    close(slave);
    close(master);
    return 0;
}
