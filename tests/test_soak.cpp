// Days of records under a fast fake clock (one hour a real second; the
// monotonic clock, and so every read timeout, stays real): every record
// lands in exactly one daily file, each file holds only its own day, and
// the process does not grow. TARVOLD_SOAK_SECONDS sets the real run time.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "harness_gtest.h"

namespace {

int openFiles(pid_t pid)
{
    int count = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            count += e->d_name[0] != '.';
        closedir(d);
    }
    return count;
}

long residentKb(pid_t pid)
{
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 10);
}

void pause(double seconds)
{
    struct timespec t = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    nanosleep(&t, nullptr); // the simulated device's own pace
}

TEST(Soak, DaysOfRecordsLandInTheirDailyFiles)
{
    std::string library = faketimeOrSkip(TARVOLD_PATH);
    if (library.empty())
        return; // skipped
    const char *configured = getenv("TARVOLD_SOAK_SECONDS");
    const double seconds = configured != nullptr ? atof(configured) : 120;

    TempDir dir;
    Pty device = openPty();
    Process proc = startProcess({TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/R1W1_", "/S", "_A"},
                                dir.path,
                                fakeClockEnv(library, {"TZ=UTC", "FAKETIME=@2018-02-06 22:00:00 x3600"}));
    ASSERT_TRUE(waitForOutput(proc, "for exit.\n\n", 10)) << proc.err_text;

    // Ten records a real second, a burst of 40 back to back now and then,
    // and a malformed line every so often.
    std::string sent;
    long records = 0, bursts = 0, malformed = 0;
    int files_at_day_one = -1;
    long rss_at_day_one = -1;
    double start = now();
    for (long k = 0; secondsSince(start) < seconds; k++) {
        std::string chunk;
        if (k % 97 == 96) {
            for (int b = 0; b < 40; b++)
                chunk += cpsRecord(records++);
            bursts++;
        } else if (k % 13 == 12) {
            chunk = "ERR " + std::to_string(k) + " checksum\r\n";
            malformed++;
        } else {
            chunk = "CPS, " + std::to_string(records++) + ", A, " + std::to_string(k % 10) + ", B, 7, C\r\n";
        }
        writeAll(device.master, chunk);
        sent += chunk;
        if (files_at_day_one < 0 && secondsSince(start) > 30) { // past the first midnight
            files_at_day_one = openFiles(proc.pid);
            rss_at_day_one = residentKb(proc.pid);
        }
        pause(0.1);
        collectQuietly(proc);
    }
    int files_at_end = openFiles(proc.pid);
    long rss_at_end = residentKb(proc.pid);
    kill(proc.pid, SIGTERM);
    ASSERT_EQ(waitForExit(proc, 20), 0) << proc.err_text;
    std::vector<std::string> files = filesIn(dir.path);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(proc.err_text, "Logging " + device.path + " into " + dir.path + "/" + files[0] + "\n")
        << "no warning; the start's line alone";
    std::string all;
    std::map<std::string, int> days;
    for (size_t f = 0; f < files.size(); f++) {
        SCOPED_TRACE(files[f]);
        const std::string &name = files[f];
        ASSERT_EQ(name.size(), std::string("R1W1_MMDDhhmm_A.txt").size());
        ASSERT_EQ(name.substr(0, 5), "R1W1_");
        ASSERT_EQ(name.substr(13), "_A.txt");
        std::string text = readFile(dir.path + "/" + name);
        all += text;
        // Every timestamp of the file is of the file's day.
        std::string mmdd = name.substr(5, 4);
        for (size_t at = 0; (at = text.find(".2018 ", at)) != std::string::npos; at++) {
            ASSERT_GE(at, 5u);
            EXPECT_EQ(text.substr(at - 2, 2) + text.substr(at - 5, 2), mmdd) << text.substr(at - 5, 30);
        }
        days[mmdd]++;
        // A rotated file is named after the first cycle of its day.
        if (f > 0 && !text.empty()) {
            EXPECT_EQ(name.substr(9, 4), text.substr(11, 2) + text.substr(14, 2)) << text.substr(0, 30);
        }
    }
    EXPECT_GE(files.size(), (size_t)(seconds / 24)); // a fake day is 24 real seconds
    for (const auto &day : days)
        EXPECT_EQ(day.second, 1) << "two files for " << day.first;
    EXPECT_EQ(logBody(all), squeezed(sent)) << "records lost, doubled or out of order";
    EXPECT_EQ(files_at_end, files_at_day_one);
    EXPECT_LE(rss_at_end, rss_at_day_one + 64);

    printf("soak: %.0f s real, %zu daily files, %ld records (%ld bursts of 40), %ld malformed lines, "
           "fds %d -> %d, RSS %ld -> %ld KiB\n",
           seconds, files.size(), records, bursts, malformed, files_at_day_one, files_at_end, rss_at_day_one,
           rss_at_end);
    closePty(device);
}

} // namespace
