// The few test helpers that assert as they go (gtest); the rest are in
// harness.h, which the bench links without gtest.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "harness.h"
#include "version.h"

// Where libfaketime is, for fakeClockEnv; where it is not installed, or
// cannot move the clock of `program` (faketimeCannotReach), "" and the test
// marked skipped with the reason (by a lambda, as GTEST_SKIP returns from
// the void function it stands in). A SetUp may end there (gtest runs no test
// body after a skip); a test body returns on "".
inline std::string faketimeOrSkip(const std::string &program = "")
{
    std::string library = faketimeLibrary();
    std::string why_not = program.empty() || library.empty() ? "" : faketimeCannotReach(program, library);
    if (library.empty())
        [] { GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)"; }();
    else if (!why_not.empty())
        [&] { GTEST_SKIP() << why_not; }();
    return why_not.empty() ? library : "";
}

// A call that must work for the test to mean anything: where it fails with
// ENOSYS (qemu-user's answer to an ioctl it does not pass on; a kernel that
// lacks one says ENOTTY) the test is skipped with the reason, any other
// failure fails it. The arm64 guest (tests/vm) runs these tests for real.
#define ASSERT_OR_SKIP_WHERE_NOT_IMPLEMENTED(call, what)                                                   \
    do {                                                                                                  \
        errno = 0;                                                                                        \
        if (!(call)) {                                                                                    \
            if (errno == ENOSYS)                                                                          \
                GTEST_SKIP() << what << " is not implemented here (ENOSYS: qemu-user passes no such call on)"; \
            FAIL() << what << ": " << strerror(errno);                                                   \
        }                                                                                                 \
    } while (0)

// `link` is made to lead to `target` at once, as udev moves a link (to
// /dev/serial/by-id/... when an adapter is plugged in again).
inline void pointLinkAt(const std::string &link, const std::string &target)
{
    std::string next = link + ".next";
    unlink(next.c_str());
    ASSERT_EQ(symlink(target.c_str(), next.c_str()), 0);
    ASSERT_EQ(rename(next.c_str(), link.c_str()), 0);
}

// Help and version in the habits of both worlds: each form ends the run
// with status 0, stdout holding the help screen (after the banner) or the
// version line alone, and nothing on stderr, and no log file is made in
// `dir`. `command` starts the program (tarvold, or wine and tarvold.exe),
// `eol` is its line end.
inline void expectHelpAndVersionForms(const std::vector<std::string> &command, const std::string &dir,
                                      const std::vector<std::string> &env, double seconds,
                                      const std::string &eol)
{
    auto run = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = command;
        argv.insert(argv.end(), args.begin(), args.end());
        Process p = startProcess(argv, dir, env);
        EXPECT_EQ(waitForExit(p, seconds), 0);
        EXPECT_EQ(p.err_text, "");
        return helpWithoutTheMinute(p.out_text);
    };
    const std::string help = run({"/H"});
    ASSERT_EQ(help.rfind("tarvold " TARVOLD_VERSION " - serial record logger" + eol + "/C : port number." + eol, 0), 0u)
        << help;
    const std::string version = "tarvold " TARVOLD_VERSION + eol;
    const struct {
        std::vector<std::string> args;
        const std::string &output; // all of stdout
        const char *what;
    } forms[] = {
        // Under wine unquoted too: no one-letter name in the drive root matches.
        {{"/?"}, help, "the Windows habit"},
        {{"-h"}, help, "short POSIX form"},
        {{"--help"}, help, "long POSIX form"},
        {{"/W", "hi", "/?", "/C", "4"}, help, "ends the scan where it stands"},
        {{"/V"}, version, "version, slash form, no banner"},
        {{"-V"}, version, "short POSIX form"},
        {{"--version"}, version, "long POSIX form"},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(run(f.args), f.output);
    }
    EXPECT_TRUE(filesIn(dir).empty());
}

// A file at `path` made (or emptied) to hold `text` and closed.
inline void writeTextFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path << ": " << strerror(errno);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size()) << path;
    ASSERT_EQ(fclose(f), 0) << path;
}

// The contents of the one file the folder should hold ("" and a failure otherwise).
inline std::string textOfOnlyFile(const std::string &dir)
{
    std::vector<std::string> files = filesIn(dir);
    EXPECT_EQ(files.size(), 1u) << dir;
    return files.empty() ? "" : readFile(dir + "/" + files[0]);
}
// After a power cut: every record sent (as sendOneASecond sends them) more
// than `lost_at_most` seconds before the `cut` is in `log`, and some were
// due. Prints how many are there.
inline void expectOnTheDiskAfterTheCut(const char *what, const std::string &log, const std::vector<double> &sent_at,
                                       double cut, double lost_at_most)
{
    int kept = 0, due = 0;
    for (size_t k = 0; k < sent_at.size(); k++) {
        bool there = log.find(cpsRecord((int)k).substr(0, 8)) != std::string::npos;
        kept += there;
        if (sent_at[k] < cut - lost_at_most) {
            due++;
            EXPECT_TRUE(there) << "record " << k << ", sent " << cut - sent_at[k] << " s before the cut";
        }
    }
    EXPECT_GT(due, 0);
    printf("power cut %s: %d of %zu records on the disk, %d due\n", what, kept, sent_at.size(), due);
}
