// tarvold-export-bench: the log as data. A simulated day (a record a
// second, as the simulator sends them, now and then a malformed line) is
// written with the receive cycle's own formatting; then its size plain and
// gzip'd, and how many record lines a second tarvold-export turns into CSV
// and JSON lines, beside awk splitting the same file into fields (the
// floor: reading and splitting, nothing more).
//   tarvold-export-bench [--quick]
// Prints rows in the table format of tarvold-bench, without the header.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cycle.h"
#include "harness.h"

namespace {

void row(const std::string &measure, const std::string &tool, const char *format, double value)
{
    char text[64];
    snprintf(text, sizeof text, format, value);
    printf("%-52s %-8s %s\n", measure.c_str(), tool.c_str(), text);
}

// A day of 22.12.2026, one read a second: the simulator's record (a small
// count and two slowly drifting levels), every 997th read a malformed line.
long writeDay(const std::string &path)
{
    FILE *out = fopen(path.c_str(), "w");
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1);
    double a = 512, b = 21;
    long records = 0;
    for (int second = 0; second < 86400; second++) {
        struct tm when = {};
        when.tm_year = 126;
        when.tm_mon = 11;
        when.tm_mday = 22;
        when.tm_hour = second / 3600;
        when.tm_min = second / 60 % 60;
        when.tm_sec = second % 60;
        a += noise(random) * 0.5;
        b += noise(random) * 0.05;
        char read[READ_SIZE + 1];
        int n;
        if (second % 997 == 996) {
            n = snprintf(read, sizeof read, "ERR 6 checksum\r\n");
        } else {
            n = snprintf(read, sizeof read, "CPS, %d, A, %d, B, %d, C\r\n", 4 + (int)(noise(random) * 2 + 8) % 5,
                         (int)(a + noise(random) * 3), (int)(b + noise(random)));
            records++;
        }
        char lines[CYCLE_OUT_SIZE];
        formatCycle(read, n, &when, lines, sizeof lines);
        fputs(lines, out);
    }
    fclose(out);
    return records;
}

long long sizeOf(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (long long)info.st_size : -1;
}

// The best of `runs` wall times of a command, its output to /dev/null.
double bestSeconds(const std::vector<std::string> &argv, int runs)
{
    double best = 1e9;
    for (int k = 0; k < runs; k++) {
        int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
        double start = now();
        Process p = startProcess(argv, "", {"TZ=Europe/Berlin"}, -1, sink);
        close(sink);
        int status = waitForExit(p, 120);
        double took = secondsSince(start);
        if (status != 0 && status != 1) {
            fprintf(stderr, "%s failed (%d): %s\n", argv[0].c_str(), status, p.err_text.c_str());
            return 0;
        }
        if (took < best)
            best = took;
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    int runs = quick ? 1 : 5;
    TempDir dir;
    std::string day = dir.path + "/12220000.txt";
    long records = writeDay(day);
    int status = 0;
    runCommand({"gzip", "-k", day}, 60, {}, &status);
    long long plain = sizeOf(day), gzipped = sizeOf(day + ".gz");
    row("simulated day, a record a second: size plain (MB)", "tarvold", "%.2f", plain / 1e6);
    row("simulated day: size gzip'd (MB)", "gzip", "%.3f", gzipped / 1e6);
    row("simulated day: gzip'd / plain (%)", "gzip", "%.1f", 100.0 * (double)gzipped / (double)plain);

    struct Tool {
        const char *measure, *tool;
        std::vector<std::string> argv;
    };
    const Tool tools[] = {
        {"export, day file to CSV (record lines/s)", "export", {TARVOLD_EXPORT_PATH, "--csv", day}},
        {"export, day file to JSON lines (record lines/s)", "export", {TARVOLD_EXPORT_PATH, "--jsonl", day}},
        {"export, gzip'd day file to CSV (record lines/s)", "export", {TARVOLD_EXPORT_PATH, "--csv", day + ".gz"}},
        {"export floor: awk splits the day file (lines/s)", "awk", {"awk", "-F", ", ", "{ n += NF } END { print n }", day}},
    };
    for (const Tool &t : tools) {
        double seconds = bestSeconds(t.argv, runs);
        row(t.measure, t.tool, "%.0f", seconds > 0 ? (double)records / seconds : 0);
    }
    return status == 0 ? 0 : 1;
}
