// tarvold-export-bench: the log as data. Simulated days (a record a second,
// as the simulator sends them, now and then a malformed line) are written
// with the receive cycle's own formatting: a day, a month and (without
// --quick) a year. Then the day's size plain and gzip'd, and for each input
// and format how many record lines a second tarvold-export turns out and its
// peak memory, beside awk splitting the same file into fields (the floor:
// reading and splitting, nothing more) and python3's csv module reading and
// writing it; and the gzip of zeros after one record line.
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cycle.h"
#include "harness.h"

namespace {

void row(const std::string &measure, const std::string &tool, const char *format, double value)
{
    char text[64];
    snprintf(text, sizeof text, format, value);
    printf("%-60s %-8s %s\n", measure.c_str(), tool.c_str(), text);
    fflush(stdout);
}

// `days` days from 01.12.2026 (a month: December; a year: on into 2027),
// one read a second: the simulator's record (a small count and two slowly
// drifting levels), every 997th read a malformed line.
long writeDays(const std::string &path, int days)
{
    FILE *out = fopen(path.c_str(), "w");
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1);
    double a = 512, b = 21;
    long records = 0;
    for (long second = 0; second < days * 86400L; second++) {
        time_t moment = 1795996800 + second; // 2026-12-01T00:00:00Z
        struct tm when;
        gmtime_r(&moment, &when);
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

struct Measured {
    double seconds = 0; // the best wall time
    double mib = 0;     // the peak resident memory
};

// The best of `runs` wall times of a command, its output to /dev/null, and
// its peak memory (ru_maxrss).
Measured measure(const std::vector<std::string> &args, int runs)
{
    Measured best;
    best.seconds = 1e9;
    for (int k = 0; k < runs; k++) {
        double start = now();
        pid_t pid = fork();
        if (pid == 0) {
            int sink = open("/dev/null", O_WRONLY);
            dup2(sink, 1);
            dup2(sink, 2); // what is left out is counted on stderr: not measured
            std::vector<char *> argv;
            for (const std::string &arg : args)
                argv.push_back(const_cast<char *>(arg.c_str()));
            argv.push_back(nullptr);
            setenv("TZ", "UTC", 1);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        struct rusage usage = {};
        wait4(pid, &status, 0, &usage);
        double took = secondsSince(start);
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            fprintf(stderr, "%s failed (%d)\n", args[0].c_str(), status);
            return Measured();
        }
        if (took < best.seconds)
            best.seconds = took;
        best.mib = usage.ru_maxrss / 1024.0;
    }
    return best;
}

const char python_csv[] = "import csv, sys\n"
                          "w = csv.writer(sys.stdout)\n"
                          "with open(sys.argv[1], newline='') as f:\n"
                          "    for r in csv.reader(f):\n"
                          "        w.writerow(r)\n";

} // namespace

int main(int argc, char **argv)
{
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    int runs = quick ? 1 : 3;
    TempDir dir;
    struct Input {
        const char *what;
        int days;
        std::string path;
        long records;
    };
    std::vector<Input> inputs = {{"day", 1, dir.path + "/12010000.txt", 0}, {"month", 31, dir.path + "/12010000.txt", 0}};
    if (!quick)
        inputs.push_back({"year", 365, dir.path + "/12010000.txt", 0});
    int status = 0;
    std::string day = dir.path + "/day.txt";
    writeDays(day, 1);
    runCommand({"gzip", "-k", day}, 60, {}, &status);
    long long plain = sizeOf(day), gzipped = sizeOf(day + ".gz");
    row("simulated day, a record a second: size plain (MB)", "tarvold", "%.2f", plain / 1e6);
    row("simulated day: size gzip'd (MB)", "gzip", "%.3f", gzipped / 1e6);
    row("simulated day: gzip'd / plain (%)", "gzip", "%.1f", 100.0 * (double)gzipped / (double)plain);

    const char *formats[][2] = {{"CSV", "--csv"}, {"TSV", "--tsv"}, {"JSON lines", "--jsonl"},
                                {"InfluxDB", "--influx"}, {"Prometheus", "--prom"}};
    std::string prom = dir.path + "/x.prom";
    for (Input &in : inputs) {
        in.records = writeDays(in.path, in.days);
        std::string name = in.what;
        struct Tool {
            std::string measure, tool;
            std::vector<std::string> argv;
        };
        std::vector<Tool> tools;
        for (const auto &f : formats) {
            std::vector<std::string> args = {TARVOLD_EXPORT_PATH, f[1]};
            if (strcmp(f[1], "--prom") == 0)
                args.push_back(prom);
            args.push_back(in.path);
            tools.push_back({"export, " + name + " to " + f[0], "export", args});
        }
        tools.push_back({"export floor: awk splits the " + name, "awk", {"awk", "-F", ", ", "{ n += NF } END { print n }", in.path}});
        tools.push_back({"python3's csv module reads and writes the " + name, "python3", {"python3", "-c", python_csv, in.path}});
        double awk = 0;
        std::vector<Measured> got;
        for (const Tool &t : tools) // a year is measured once: a run takes seconds
            got.push_back(measure(t.argv, in.days > 31 ? 1 : runs));
        awk = got[tools.size() - 2].seconds;
        for (size_t k = 0; k < tools.size(); k++) {
            double rate = got[k].seconds > 0 ? (double)in.records / got[k].seconds : 0;
            row(tools[k].measure + " (record lines/s)", tools[k].tool, "%.0f", rate);
            row(tools[k].measure + ": peak RSS (MiB)", tools[k].tool, "%.1f", got[k].mib);
            if (tools[k].tool == "export")
                row(tools[k].measure + ": speed / awk's", tools[k].tool, "%.2f",
                    got[k].seconds > 0 ? awk / got[k].seconds : 0);
        }
        remove(in.path.c_str());
    }

    // A record line, then zeros (2 GB, 0.2 GB with --quick) gzip'd: the zero
    // byte ends its line, and the memory stays as it is.
    std::string zeros = dir.path + "/zeros.txt.gz";
    std::string make = std::string("(echo '01.11.2026 00:00:00,   23, CPS, 1, A, 2, B, 3, C'; head -c ") +
                       (quick ? "200000000" : "2000000000") + " /dev/zero) | gzip -1 > '" + zeros + "'";
    runCommand({"sh", "-c", make}, 300, {}, &status);
    for (const auto &f : formats) {
        std::vector<std::string> args = {TARVOLD_EXPORT_PATH, f[1]};
        if (strcmp(f[1], "--prom") == 0)
            args.push_back(prom);
        args.push_back(zeros);
        Measured m = measure(args, 1);
        row(std::string("export, the gzip of zeros to ") + f[0] + ": peak RSS (MiB)", "export", "%.1f", m.mib);
        row(std::string("export, the gzip of zeros to ") + f[0] + ": seconds", "export", "%.2f", m.seconds);
    }
    return status == 0 ? 0 : 1;
}
