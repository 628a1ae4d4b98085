// The fixture of the end-to-end tests: one run of the logger, as a process,
// against a pseudo-terminal device. The tests are in test_e2e_*.cpp, a file
// per area.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "harness_gtest.h"
#include "cycle.h"
#include "record_cases.h"
#include "rs232.h"

inline const char notice[] = "\nPress F (capital letter F, not small f) for exit.\n\n";
// A read of a silent line takes 2.44 s; a little less is asked of the clock.
inline const double silent_read_seconds = totalTimeoutMs(READ_SIZE) / 1000.0 - 0.15;

// Whether the terminal on `fd` is opened exclusive (TIOCEXCL).
inline bool exclusive(int fd)
{
    int set = 0;
    return ioctl(fd, TIOCGEXCL, &set) == 0 && set != 0;
}

// Whether the exclusive flag can be read at all (qemu-user answers TIOCGEXCL
// with ENOSYS).
inline bool exclusiveFlagRead(int fd)
{
    int set = 0;
    return ioctl(fd, TIOCGEXCL, &set) == 0;
}

// The line on the console and stderr that says, once the log file is made,
// which port logs into which file.
inline std::string loggingLine(const std::string &port, const std::string &file)
{
    return "Logging " + port + " into " + file + "\n";
}

// One run of the logger on a fresh pty, logging into its own folder.
class Logger : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra = {}, std::vector<std::string> env = {},
               int stdin_fd = -1)
    {
        std::vector<std::string> argv = {TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        env.push_back("TZ=UTC");
        proc = startProcess(argv, dir.path, env, stdin_fd);
        ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text << proc.err_text;
    }
    std::string cycleLines() { return withoutStamps(textAfter(proc.out_text, notice)); }
    // F sent at once to a run on a silent line: it ends after one whole
    // read, which logs an empty raw line.
    void expectOneSilentReadThenTheEnd()
    {
        double begun = now();
        sendKeys(proc, "F");
        ASSERT_EQ(waitForExit(proc, 15), 0);
        EXPECT_GE(secondsSince(begun), silent_read_seconds);
        EXPECT_EQ(cycleLines(), "<stamp>,    0, \n");
    }
    std::string onlyLog() { return textOfOnlyFile(dir.path); }
    void TearDown() override
    {
        if (proc.pid > 0)
            waitForExit(proc, 0);
        closePty(device);
    }
    TempDir dir;
    Pty device = openPty();
    Process proc;
};
