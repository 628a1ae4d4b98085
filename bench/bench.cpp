// tarvold-bench: latency, idle cost, throughput, system calls per record,
// the cost of 100 instances of the logger and how fast a log file taken
// from its name is made again, on pseudo-terminals, beside tio and cat
// where they are installed and beside an earlier build.
//   tarvold-bench [--base PATH] [--quick] [--only PART]
// Prints one table; its rows and columns stay the same from run to run.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "rs232.h"

namespace {

// --base: an earlier build measured beside this one, named by its version.
std::string base_path, base_name;

struct Usage {
    double cpu_s = 0;
    long voluntary = 0;
    long peak_rss_kb = 0;
    long pss_kb = 0;
};

// CPU time from the scheduler's nanosecond counters of every thread (the
// clock ticks of /proc/PID/stat are too coarse for an idle process).
Usage usageOf(pid_t pid)
{
    Usage u;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string &task : filesIn(tasks))
        u.cpu_s += atof(readFile(tasks + "/" + task + "/schedstat").c_str()) / 1e9;
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    auto field = [&](const char *name) {
        size_t at = status.find(name);
        return at == std::string::npos ? 0L : strtol(status.c_str() + at + strlen(name), nullptr, 10);
    };
    u.voluntary = field("voluntary_ctxt_switches:");
    u.peak_rss_kb = field("VmHWM:");
    status = readFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
    u.pss_kb = field("\nPss:");
    return u;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t at = (size_t)(p * (double)(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

struct Row {
    std::string measure, tool, value;
};
std::vector<Row> rows;
void row(const std::string &measure, const std::string &tool, const char *format, double value)
{
    char text[64];
    snprintf(text, sizeof text, format, value);
    rows.push_back({measure, tool, text});
}

Process startTarvold(Pty &device, const std::string &dir, const std::string &binary = TARVOLD_PATH)
{
    Process p = startProcess({binary, "/D", device.path, "/P", dir + "/"}, dir);
    waitForOutput(p, "for exit.\n\n", 10);
    return p;
}

// As a service runs it: stdin and stdout the null device (`null`).
Process startUnitLike(const std::string &tool, Pty &device, const std::string &dir, int null, int *keys)
{
    // As the unit runs it: the log folder is the working folder, the file's
    // name has no folder in it (no /P). tio's log file likewise.
    *keys = -1;
    if (tool == "floor")
        return startProcess({READER_FLOOR_PATH, device.path}, dir, {}, null, null);
    if (tool != "tio")
        return startProcess({tool, "/D", device.path}, dir, {}, null, null);
    // tio ends at the end of its stdin: a pipe held open instead.
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return Process{};
    Process p = startProcess({"tio", "-t", "--log", "--log-file", "tio.log", device.path}, dir, {}, in[0], null);
    close(in[0]);
    *keys = in[1];
    return p;
}

// The binaries measured in the rows of logger against logger.
struct Logger {
    std::string name, binary;
};
std::vector<Logger> loggers()
{
    std::vector<Logger> all = {{"tarvold", TARVOLD_PATH}};
    if (!base_path.empty())
        all.push_back({base_name, base_path});
    return all;
}

void pauseFor(double seconds)
{
    if (seconds <= 0)
        return;
    struct timespec pause = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    nanosleep(&pause, nullptr);
}

// The log file's text as it grows; inotify tells when it was written to.
struct LogWatch {
    // From the file's start, or with `from_end` from what it holds now.
    explicit LogWatch(const std::string &log, bool from_end = false)
        : watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), fd(open(log.c_str(), O_RDONLY | O_CLOEXEC))
    {
        inotify_add_watch(watch, log.c_str(), IN_MODIFY);
        if (from_end)
            lseek(fd, 0, SEEK_END);
    }
    ~LogWatch()
    {
        close(watch);
        close(fd);
    }
    // Takes in what was written since the last look.
    void takeIn()
    {
        char buffer[4096];
        while (read(watch, buffer, sizeof buffer) > 0) {
        }
        ssize_t r;
        while ((r = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, (size_t)r);
    }
    int watch, fd;
    std::string text;
};

// Takes in one read of what the logger wrote on its console.
void takeConsole(Process &p)
{
    char buffer[4096];
    ssize_t r = read(p.out, buffer, sizeof buffer);
    if (r > 0)
        p.out_text.append(buffer, (size_t)r);
}

// When `needle` reached the log (0 if not by `deadline`), with the console
// of `reading` taken in meanwhile, or, without one, left as it is.
double whenLogged(LogWatch &log, const std::string &needle, double deadline, Process *reading)
{
    while (now() < deadline) {
        struct pollfd fds[2] = {{log.watch, POLLIN, 0}, {reading != nullptr ? reading->out : -1, POLLIN, 0}};
        poll(fds, 2, 100);
        double at = now();
        if (fds[1].revents & POLLIN)
            takeConsole(*reading);
        if (fds[0].revents & POLLIN) {
            log.takeIn();
            if (log.text.find(needle) != std::string::npos)
                return at;
        }
    }
    return 0;
}

// Latency from the device's last byte to the record line on stdout and in
// the log, above the 50 ms quiet interval that ends every read.
void latency(int records)
{
    TempDir dir;
    Pty device = openPty();
    Process p = startTarvold(device, dir.path);
    LogWatch log(dir.path + "/" + waitForFileIn(dir.path, 10));

    std::mt19937 random(7);
    std::uniform_real_distribution<double> gap(0.3, 1.5);
    std::vector<double> console_ms, file_ms;
    for (int k = 0; k < records; k++) {
        pauseFor(gap(random)); // the device's own pace between records, a second or more too
        std::string needle = "CPS, " + std::to_string(k) + ", A";
        writeAll(device.master, cpsRecord(k));
        double sent = now();
        double on_console = 0, in_file = 0;
        while ((on_console == 0 || in_file == 0) && now() < sent + 5) {
            struct pollfd fds[2] = {{p.out, POLLIN, 0}, {log.watch, POLLIN, 0}};
            poll(fds, 2, 100);
            double at = now();
            if (fds[0].revents & POLLIN) {
                takeConsole(p);
                if (on_console == 0 && p.out_text.find(needle) != std::string::npos)
                    on_console = at;
            }
            if (fds[1].revents & POLLIN) {
                log.takeIn();
                if (in_file == 0 && log.text.find(needle) != std::string::npos)
                    in_file = at;
            }
        }
        console_ms.push_back((on_console - sent) * 1000 - READ_INTERVAL_MS);
        file_ms.push_back((in_file - sent) * 1000 - READ_INTERVAL_MS);
    }
    kill(p.pid, SIGTERM);
    waitForExit(p, 10);
    closePty(device);
    row("latency above 50 ms floor, console, median (ms)", "tarvold", "%.2f", percentile(console_ms, 0.5));
    row("latency above 50 ms floor, console, p99 (ms)", "tarvold", "%.2f", percentile(console_ms, 0.99));
    row("latency above 50 ms floor, log file, median (ms)", "tarvold", "%.2f", percentile(file_ms, 0.5));
    row("latency above 50 ms floor, log file, p99 (ms)", "tarvold", "%.2f", percentile(file_ms, 0.99));
}

// Silence on the line: CPU, wake-ups and memory of each tool side by side.
void idle(double seconds)
{
    struct Tool {
        std::string name;
        TempDir dir;
        Pty device = openPty();
        Process proc;
        Usage before;
    };
    std::vector<Tool> tools(onPath("tio") ? 2 : 1);
    tools[0].name = "tarvold";
    tools[0].proc = startTarvold(tools[0].device, tools[0].dir.path);
    if (tools.size() > 1) {
        tools[1].name = "tio";
        // Headless with its stdin a pipe held open; timestamps and a log on.
        tools[1].proc = startProcess({"tio", "-t", "--log", "--log-file", tools[1].dir.path + "/tio.log",
                                      tools[1].device.path},
                                     tools[1].dir.path);
        waitForOutput(tools[1].proc, "Connected", 10);
    }
    for (Tool &t : tools)
        t.before = usageOf(t.proc.pid);
    struct timespec pause = {(time_t)seconds, 0};
    nanosleep(&pause, nullptr); // the measured silence
    for (Tool &t : tools) {
        Usage after = usageOf(t.proc.pid);
        row("idle: CPU (% of one core)", t.name, "%.4f", 100 * (after.cpu_s - t.before.cpu_s) / seconds);
        row("idle: voluntary context switches per second", t.name, "%.3f",
            (double)(after.voluntary - t.before.voluntary) / seconds);
        row("idle: peak RSS (KiB)", t.name, "%.0f", (double)after.peak_rss_kb);
        kill(t.proc.pid, SIGTERM);
        waitForExit(t.proc, 10);
        closePty(t.device);
    }
}

// Whether every sent record's characters appear, in order, in the log once
// the line prefixes and white space are taken out; returns the lost ones.
long lostRecords(const std::string &log, long sent)
{
    std::string body = logBody(log);
    long lost = 0;
    size_t cursor = 0;
    for (long k = 0; k < sent; k++) {
        std::string want = "CPS," + std::to_string(k) + ",A,6,B,7,C";
        if (body.compare(cursor, want.size(), want) == 0)
            cursor += want.size();
        else
            lost++;
    }
    return lost;
}

// Reads away the console output, so the tool never waits on its pipe.
void drain(int fd)
{
    char sink[65536];
    ssize_t ignored = read(fd, sink, sizeof sink);
    (void)ignored;
}

// Records as fast as the pty takes them: `warm_up` seconds first, not
// counted, then `seconds` counted. The counted window holds the log's push
// to the disk (10 s after the file was opened) in its middle rather than
// at its end, and ends when the last record is in the output: the half
// second of quiet that tells so is not counted.
void throughput(double seconds, double warm_up)
{
    struct Tool {
        std::string name, binary;
        bool available;
    };
    std::vector<Tool> tools;
    for (const Logger &l : loggers())
        tools.push_back({l.name, l.binary, true});
    tools.push_back({"cat", "", true});
    tools.push_back({"tio", "", onPath("tio")});
    for (const Tool &tool : tools) {
        if (!tool.available)
            continue;
        TempDir dir;
        Pty device = openPty();
        const std::string &name = tool.name;
        bool logger = !tool.binary.empty();
        std::string output = dir.path + "/out.log";
        Process p;
        if (logger) {
            p = startTarvold(device, dir.path, tool.binary);
            output = dir.path + "/" + waitForFileIn(dir.path, 10);
        } else if (name == "cat") {
            p = startProcess({"sh", "-c", "exec cat \"$0\" > \"$1\"", device.path, output}, dir.path);
            pauseFor(0.2); // cat says nothing when it has the device open
        } else {
            p = startProcess({"tio", "-t", "--log", "--log-file", output, device.path}, dir.path);
            waitForOutput(p, "Connected", 10);
        }
        long sent = 0, sent_bytes = 0;
        std::string pending;
        auto send = [&](double until) {
            while (now() < until) {
                if (pending.empty())
                    for (int k = 0; k < 100; k++)
                        pending += cpsRecord(sent++);
                ssize_t w = write(device.master, pending.data(), pending.size());
                if (w > 0) {
                    pending.erase(0, (size_t)w);
                    sent_bytes += w;
                }
                struct pollfd fds[2] = {{device.master, POLLOUT, 0}, {p.out, POLLIN, 0}};
                poll(fds, 2, 50);
                if (fds[1].revents & POLLIN)
                    drain(p.out);
            }
        };
        send(now() + warm_up);
        writeAll(device.master, pending); // the window starts with nothing pending
        sent_bytes += (long)pending.size();
        pending.clear();
        LogWatch grows(output, true);
        long counted_from = sent;
        Usage before = usageOf(p.pid);
        double start = now();
        send(start + seconds);
        long counted = sent - counted_from;
        writeAll(device.master, pending);
        sent_bytes += (long)pending.size();
        // The tool takes in what the pty still holds and writes it out; the
        // last growth of its output ends the window.
        double last_growth = now();
        while (now() < last_growth + 0.5 && now() < start + seconds + 10) {
            struct pollfd fds[2] = {{grows.watch, POLLIN, 0}, {p.out, POLLIN, 0}};
            poll(fds, 2, 100);
            if (fds[0].revents & POLLIN) {
                char events[4096];
                while (read(grows.watch, events, sizeof events) > 0) {
                }
                last_growth = now();
            }
            if (fds[1].revents & POLLIN)
                drain(p.out);
        }
        double elapsed = last_growth - start;
        Usage after = usageOf(p.pid);
        kill(p.pid, SIGTERM);
        waitForExit(p, 10);
        struct stat st = {};
        stat(output.c_str(), &st);
        row("throughput: records sent in " + std::to_string((int)seconds) + " s (after " +
                std::to_string((int)warm_up) + " s not counted)",
            name, "%.0f", (double)counted);
        row("throughput: records per second", name, "%.0f", (double)counted / elapsed);
        row("throughput: CPU seconds per 10,000 records", name, "%.3f",
            (after.cpu_s - before.cpu_s) / (double)counted * 10000);
        if (logger)
            row("throughput: records lost", name, "%.0f", (double)lostRecords(readFile(output), sent));
        else if (name == "cat")
            row("throughput: bytes lost", name, "%.0f", (double)(sent_bytes - (long)st.st_size));
        closePty(device);
    }
}

// The loggers measured (this build, and the release beside it) and tio
// where it is installed, in the order their rows are printed.
std::vector<std::string> loggersAndTio()
{
    std::vector<std::string> tools;
    for (const Logger &l : loggers())
        tools.push_back(l.binary);
    if (onPath("tio"))
        tools.push_back("tio");
    return tools;
}

// System calls per record where a service runs (stdin and stdout the null
// device), one record a second, for `seconds`: strace -c attached once the
// run has begun, so the start-up is not counted. Beside them reader-floor.
void syscallsPerRecord(int seconds)
{
    if (!onPath("strace"))
        return;
    std::vector<std::string> tools = loggersAndTio();
    tools.push_back("floor");
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (size_t at = 0; at < tools.size(); at++) {
        TempDir dir;
        Pty device = openPty();
        int keys = -1;
        Process p = startUnitLike(tools[at], device, dir.path, null, &keys);
        waitForFileIn(dir.path, 10);
        pauseFor(1); // the first read under way
        std::string counts = dir.path + "/strace.txt";
        Process trace = startProcess({"strace", "-c", "-o", counts, "-p", std::to_string(p.pid)}, dir.path);
        waitForOutput(trace, "attached", 10, true);
        double start = now();
        for (int k = 0; k < seconds; k++) {
            pauseFor(start + k - now());
            writeAll(device.master, cpsRecord(k));
        }
        pauseFor(start + seconds - 0.5 - now()); // the last record's cycle is over
        kill(trace.pid, SIGINT);
        waitForExit(trace, 10);
        kill(p.pid, SIGTERM);
        waitForExit(p, 10);
        if (keys >= 0)
            close(keys);
        closePty(device);
        // The last line: "100.00  seconds  usecs/call  calls  [errors]  total".
        long calls = 0;
        std::string text = readFile(counts);
        size_t total = text.rfind(" total");
        if (total != std::string::npos) {
            size_t line = text.rfind('\n', total);
            sscanf(text.c_str() + (line == std::string::npos ? 0 : line + 1), "%*s %*s %*s %ld", &calls);
        }
        std::string name = at < loggers().size() ? loggers()[at].name : tools[at];
        row("1 record/s, stdin and stdout null: system calls per record", name, "%.2f",
            (double)calls / seconds);
    }
    close(null);
}

// `count` instances of each tool as a service runs them, each on its own pty
// with one record a second for `seconds`: their CPU, wake-ups and
// proportional memory, each tool's all together. The tools run side by side,
// their records interleaved over each second, so the load of a shared
// machine falls on all of them alike; beside them reader-floor, the least a
// logger with a 50 ms quiet interval and a 10-s push to the disk does.
void manyInstances(int count, int seconds)
{
    std::vector<std::string> tools = loggersAndTio();
    tools.push_back("floor");
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    struct One {
        TempDir dir;
        Pty device = openPty();
        Process p;
        int keys = -1;
        Usage before;
    };
    // Instance i of every tool, then instance i + 1: no tool's records all
    // come at one end of the second.
    std::vector<One> all((size_t)count * tools.size());
    for (size_t k = 0; k < all.size(); k++)
        all[k].p = startUnitLike(tools[k % tools.size()], all[k].device, all[k].dir.path, null, &all[k].keys);
    for (One &one : all)
        waitForFileIn(one.dir.path, 10);
    pauseFor(1);
    for (One &one : all)
        one.before = usageOf(one.p.pid);
    double start = now();
    for (int k = 0; k < seconds; k++)
        for (size_t i = 0; i < all.size(); i++) {
            pauseFor(start + k + (double)i / (double)all.size() - now());
            writeAll(all[i].device.master, cpsRecord(k));
        }
    pauseFor(start + seconds - now());
    double elapsed = now() - start;
    for (size_t at = 0; at < tools.size(); at++) {
        double cpu_s = 0;
        long voluntary = 0, pss_kb = 0;
        for (size_t k = at; k < all.size(); k += tools.size()) {
            Usage after = usageOf(all[k].p.pid);
            cpu_s += after.cpu_s - all[k].before.cpu_s;
            voluntary += after.voluntary - all[k].before.voluntary;
            pss_kb += after.pss_kb;
        }
        std::string name = at < loggers().size() ? loggers()[at].name : tools[at];
        std::string what = std::to_string(count) + " instances, 1 record/s each: ";
        row(what + "CPU (% of one core)", name, "%.3f", 100 * cpu_s / elapsed);
        row(what + "wake-ups per second", name, "%.1f", (double)voluntary / elapsed);
        row(what + "PSS (KiB, all)", name, "%.0f", (double)pss_kb);
    }
    for (One &one : all)
        kill(one.p.pid, SIGTERM);
    for (One &one : all) {
        waitForExit(one.p, 10);
        if (one.keys >= 0)
            close(one.keys);
        closePty(one.device);
    }
    close(null);
}

// Points `link` at `target` at once (a new link renamed over the old one),
// as udev moves a /dev/serial/by-id/... link.
void pointLinkAt(const std::string &link, const std::string &target)
{
    std::string next = link + ".next";
    unlink(next.c_str());
    if (symlink(target.c_str(), next.c_str()) != 0 || rename(next.c_str(), link.c_str()) != 0)
        perror(link.c_str());
}

// With /R on a link: the device unplugged (its pty closed), then after a
// random pause a new pty appears at the link and sends one record at once.
// Measured from the link's change to that record in the log file. Each
// unplug is a logger's first: unplugs in quick succession would be a port
// that flaps, which is tried less often on purpose.
void reconnect(int times)
{
    TempDir links;
    std::string link = links.path + "/ttyDEVICE";
    std::mt19937 random(11);
    std::uniform_real_distribution<double> gap(0.2, 2.0);
    std::vector<double> back_ms;
    for (int k = 0; k < times; k++) {
        TempDir dir;
        Pty device = openPty();
        pointLinkAt(link, device.path);
        Process p = startProcess({TARVOLD_PATH, "/D", link, "/P", dir.path + "/", "/R"}, dir.path);
        waitForOutput(p, "for exit.\n\n", 10);
        LogWatch log(dir.path + "/" + waitForFileIn(dir.path, 10));
        pointLinkAt(link, links.path + "/gone"); // first: the closed pty's number goes to the next one
        closePty(device);
        waitForOutput(p, "port lost: ", 10);
        double unplugged = gap(random); // out of step with the logger's tries
        struct timespec pause = {(time_t)unplugged, (long)((unplugged - (double)(time_t)unplugged) * 1e9)};
        nanosleep(&pause, nullptr);
        device = openPty();
        writeAll(device.master, cpsRecord(k)); // waits in the pty until the logger reads
        double plugged = now();
        pointLinkAt(link, device.path);
        double in_file = whenLogged(log, "CPS, " + std::to_string(k) + ", A", plugged + 10, &p);
        back_ms.push_back(in_file == 0 ? 10000 : (in_file - plugged) * 1000);
        kill(p.pid, SIGTERM);
        waitForExit(p, 10);
        closePty(device);
    }
    row("reconnect: pty at /D to record logged, median (ms)", "tarvold", "%.0f", percentile(back_ms, 0.5));
    row("reconnect: pty at /D to record logged, max (ms)", "tarvold", "%.0f", percentile(back_ms, 1.0));
}

// The log file taken from its name while a record comes every 0.25 s,
// `times` times each way, each at a random moment between two records: the
// file removed, renamed, or its folder renamed (a new one made at its
// name; the watch cannot see this, the look at the name once in 10 s
// does). Measured: the time from the change to the first record seen in a
// new file at the name, and how many records went to the old file meanwhile.
void remake(int times)
{
    const char *kinds[] = {"file removed", "file renamed", "folder renamed"};
    std::mt19937 random(13);
    std::uniform_real_distribution<double> phase(0, 0.25);
    for (int kind = 0; kind < 3; kind++) {
        std::vector<double> made_ms, old_records;
        for (int t = 0; t < times; t++) {
            TempDir dir;
            std::string logs = dir.path + "/logs";
            mkdir(logs.c_str(), 0700);
            Pty device = openPty();
            Process p = startTarvold(device, logs);
            std::string file = waitForFileIn(logs, 10);
            std::string name = logs + "/" + file;
            long k = 0;
            writeAll(device.master, cpsRecord(k));
            waitForFileText(name, "CPS, 0, A", 10);
            double changed = now();
            if (kind == 0)
                unlink(name.c_str());
            else if (kind == 1)
                rename(name.c_str(), (logs + "/moved.txt").c_str());
            else if (rename(logs.c_str(), (logs + ".old").c_str()) != 0 || mkdir(logs.c_str(), 0700) != 0)
                perror(logs.c_str());
            pauseFor(phase(random));
            double made = 0;
            for (k = 1; made == 0 && now() < changed + 20; k++) {
                double sent = now();
                writeAll(device.master, cpsRecord(k));
                if (waitForFileText(name, cpsRecord(k).substr(0, 9), 0.25))
                    made = now();
                pauseFor(sent + 0.25 - now());
                if (p.out >= 0)
                    drain(p.out);
            }
            made_ms.push_back(made == 0 ? 20000 : (made - changed) * 1000);
            old_records.push_back((double)(k - 2)); // before the one that made it
            kill(p.pid, SIGTERM);
            waitForExit(p, 10);
            closePty(device);
        }
        std::string what = std::string("log ") + kinds[kind] + ": ";
        row(what + "to a record in a new file, max (ms)", "tarvold", "%.0f", percentile(made_ms, 1.0));
        row(what + "records into the old file, max", "tarvold", "%.0f", percentile(old_records, 1.0));
    }
}

// stdout a pipe nobody reads: filled first by a burst, then one record a
// second for `seconds`. Every record must reach the log, as fast as when
// the console takes everything.
void consoleStalled(int seconds)
{
    TempDir dir;
    Pty device = openPty();
    Process p = startTarvold(device, dir.path);
    std::string log = dir.path + "/" + waitForFileIn(dir.path, 10);
    std::string burst;
    for (long k = 1; k <= 3000; k++) // about 150 kB of console lines: the pipe takes 64 KiB
        burst += cpsRecord(k);
    writeAll(device.master, burst);
    waitForLogBody(log, cpsRecord(3000), 30);

    LogWatch new_lines(log, true);
    std::vector<double> file_ms;
    int missing = 0;
    for (int k = 0; k < seconds; k++) {
        struct timespec pause = {1, 0};
        nanosleep(&pause, nullptr); // the device's own pace
        long id = 100000 + k;
        writeAll(device.master, cpsRecord(id));
        double sent = now();
        double in_file = whenLogged(new_lines, "CPS, " + std::to_string(id) + ", A", sent + 5, nullptr);
        if (in_file == 0)
            missing++;
        else
            file_ms.push_back((in_file - sent) * 1000 - READ_INTERVAL_MS);
    }
    int unread = 0;
    ioctl(p.out, FIONREAD, &unread);
    kill(p.pid, SIGTERM);
    waitForExit(p, 10);
    closePty(device);
    row("console stalled: records missing from the log", "tarvold", "%.0f", (double)missing);
    row("console stalled: log latency over floor, median (ms)", "tarvold", "%.2f", percentile(file_ms, 0.5));
    row("console stalled: log latency over floor, p99 (ms)", "tarvold", "%.2f", percentile(file_ms, 0.99));
    row("console stalled: bytes unread in the stdout pipe", "tarvold", "%.0f", (double)unread);
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    std::string only; // one part alone: latency, idle, throughput, syscalls, instances, reconnect, stalled, remake
    for (int k = 1; k < argc; k++) {
        if (strcmp(argv[k], "--quick") == 0) {
            quick = true;
        } else if (strcmp(argv[k], "--base") == 0 && k + 1 < argc) {
            char *absolute = realpath(argv[++k], nullptr); // each run starts in a folder of its own
            base_path = absolute != nullptr ? absolute : argv[k];
            free(absolute);
            std::string version = runCommand({base_path, "/V"}, 10);
            base_name = version.substr(version.find(' ') + 1);
            base_name = base_name.substr(0, base_name.find('\n'));
        } else if (strcmp(argv[k], "--only") == 0 && k + 1 < argc) {
            only = argv[++k];
        } else {
            fprintf(stderr, "usage: tarvold-bench [--base PATH] [--quick] [--only PART]\n");
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    // 100 instances hold five descriptors each here.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    auto part = [&](const char *name) { return only.empty() || only == name; };
    if (part("latency"))
        latency(quick ? 20 : 200);
    if (part("idle"))
        idle(quick ? 10 : 60);
    if (part("throughput"))
        throughput(quick ? 3 : 10, quick ? 1 : 5);
    if (part("syscalls"))
        syscallsPerRecord(quick ? 10 : 60);
    if (part("instances"))
        manyInstances(100, quick ? 10 : 30);
    if (part("reconnect"))
        reconnect(quick ? 3 : 10);
    if (part("stalled"))
        consoleStalled(quick ? 10 : 30);
    if (part("remake"))
        remake(quick ? 2 : 5);

    printf("%-60s %-8s %s\n", "measure", "tool", "value");
    for (const Row &r : rows)
        printf("%-60s %-8s %s\n", r.measure.c_str(), r.tool.c_str(), r.value.c_str());
    return 0;
}
