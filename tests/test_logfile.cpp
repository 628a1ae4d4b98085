#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmdline.h"
#include "harness.h"
#include "logfile.h"

namespace {

struct tm at(int mon, int mday, int hour, int min)
{
    struct tm when = {};
    when.tm_year = 118;
    when.tm_mon = mon - 1;
    when.tm_mday = mday;
    when.tm_hour = hour;
    when.tm_min = min;
    return when;
}

void setNames(const std::string &prefix, const std::string &suffix)
{
    resetSettings();
    snprintf(filename_prefix, sizeof filename_prefix, "%s", prefix.c_str());
    snprintf(filename_suffix, sizeof filename_suffix, "%s", suffix.c_str());
}

TEST(LogFile, NameIsPrefixMonthDayHourMinuteSuffix)
{
    struct Case {
        std::string prefix, suffix;
        struct tm when;
        std::string name;
    } cases[] = {
        {"R1W1_", "_A", at(2, 6, 19, 5), "R1W1_02061905_A.txt"},
        {"", "", at(2, 6, 19, 5), "02061905.txt"},
        {"R1W1_", "_A", at(2, 7, 0, 0), "R1W1_02070000_A.txt"},
        {"logs/", "", at(12, 31, 23, 59), "logs/12312359.txt"},
        {std::string(51, 'p'), std::string(51, 's'), at(1, 1, 0, 0),
         std::string(51, 'p') + "01010000" + std::string(51, 's') + ".txt"},
    };
    for (const Case &c : cases) {
        setNames(c.prefix, c.suffix);
        char name[FILENAME_SIZE];
        buildFilename(name, sizeof name, &c.when);
        EXPECT_EQ(name, c.name);
    }
}

TEST(LogFile, OnlyMonthAndDayDecideARotation)
{
    struct tm opened = at(2, 6, 19, 5);
    FileMon = opened.tm_mon + 1;
    FileDay = opened.tm_mday;
    struct tm same_day_later = at(2, 6, 23, 59);
    struct tm next_year = opened;
    next_year.tm_year++;
    struct tm next_day = at(2, 7, 0, 0);
    struct tm next_month = at(3, 6, 19, 5);
    struct tm backwards = at(2, 5, 19, 5);
    EXPECT_FALSE(dateChanged(&opened));
    EXPECT_FALSE(dateChanged(&same_day_later));
    EXPECT_FALSE(dateChanged(&next_year));
    EXPECT_TRUE(dateChanged(&next_day));
    EXPECT_TRUE(dateChanged(&next_month));
    EXPECT_TRUE(dateChanged(&backwards));
}

// Log files named R1W1_..._A.txt in a fresh folder.
class LogDir : public ::testing::Test {
protected:
    void SetUp() override { setNames(dir + "/R1W1_", "_A"); }
    // Opens the log file a run started at `when` would have; openFirstLogFile's status.
    int createAt(struct tm when)
    {
        tm = when;
        buildFilename(filename, sizeof filename, &tm);
        return openFirstLogFile();
    }
    void TearDown() override
    {
        closeLogFile();
        EXPECT_TRUE(folder.remove()) << dir;
    }
    TempDir folder;
    std::string dir = folder.path;
};

TEST_F(LogDir, CreateAppendsAndRotationMovesToTheNewDay)
{
    {
        std::ofstream earlier(dir + "/R1W1_02062358_A.txt");
        earlier << "earlier run\n";
    }
    ASSERT_EQ(createAt(at(2, 6, 23, 58)), 0);
    fputs("before midnight\n", pFile);

    tm = at(2, 6, 23, 59);
    rotateLogFile(); // same day: nothing happens
    EXPECT_EQ(std::string(filename), dir + "/R1W1_02062358_A.txt");

    tm = at(2, 7, 0, 2);
    rotateLogFile();
    fputs("after midnight\n", pFile);
    closeLogFile();
    EXPECT_EQ(std::string(filename), dir + "/R1W1_02070002_A.txt");
    EXPECT_EQ(FileMon, 2);
    EXPECT_EQ(FileDay, 7);
    EXPECT_EQ(readFile(dir + "/R1W1_02062358_A.txt"), "earlier run\nbefore midnight\n");
    EXPECT_EQ(readFile(dir + "/R1W1_02070002_A.txt"), "after midnight\n");
}

TEST_F(LogDir, FailedRotationKeepsWritingToTheCurrentFileAndRetries)
{
    ASSERT_EQ(createAt(at(2, 6, 23, 58)), 0);
    ASSERT_EQ(mkdir((dir + "/R1W1_02070000_A.txt").c_str(), 0700), 0); // cannot be opened as a file

    tm = at(2, 7, 0, 0);
    testing::internal::CaptureStderr();
    rotateLogFile();
    rotateLogFile(); // the second failure of the same episode stays quiet
    std::string warned = testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find("R1W1_02070000_A.txt"), std::string::npos) << warned;
    EXPECT_EQ(warned.find("R1W1_02070000_A.txt"), warned.rfind("R1W1_02070000_A.txt")) << warned;
    fputs("kept\n", pFile);

    tm = at(2, 7, 0, 1);
    rotateLogFile();
    fputs("new day\n", pFile);
    closeLogFile();
    EXPECT_EQ(readFile(dir + "/R1W1_02062358_A.txt"), "kept\n");
    EXPECT_EQ(readFile(dir + "/R1W1_02070001_A.txt"), "new day\n");
}

// Each episode of failing rotations warns once: a date that went back to
// the file's own ends one, and a later failure starts the next.
TEST_F(LogDir, EveryEpisodeOfFailedRotationsWarnsOnce)
{
    ASSERT_EQ(createAt(at(2, 6, 23, 58)), 0);
    ASSERT_EQ(mkdir((dir + "/R1W1_02070000_A.txt").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/R1W1_02080000_A.txt").c_str(), 0700), 0);

    testing::internal::CaptureStderr();
    tm = at(2, 7, 0, 0);
    rotateLogFile(); // fails and warns
    tm = at(2, 6, 23, 59);
    rotateLogFile(); // the date went back: nothing to do, the episode is over
    tm = at(2, 8, 0, 0);
    rotateLogFile(); // fails again and warns again
    rotateLogFile(); // the same episode: quiet
    std::string warned = testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find("cannot start log file " + dir + "/R1W1_02070000_A.txt"), std::string::npos) << warned;
    EXPECT_NE(warned.find("cannot start log file " + dir + "/R1W1_02080000_A.txt"), std::string::npos) << warned;
    EXPECT_EQ(warned.find("R1W1_02080000_A.txt"), warned.rfind("R1W1_02080000_A.txt")) << warned;
    EXPECT_EQ(std::string(filename), dir + "/R1W1_02062358_A.txt");
}

// Lines written with writeLog reach the file; a file that was removed is
// made again by its name within a second of writing.
TEST_F(LogDir, WrittenLinesLandInTheFileOfTheName)
{
    ASSERT_EQ(createAt(at(2, 6, 19, 5)), 0);
    testing::internal::CaptureStderr();
    writeLog("one\n");
    ASSERT_EQ(unlink(filename), 0);
    // Cycles 10 ms apart; those before the look write into the removed file.
    for (double until = now() + 5; access(filename, F_OK) != 0 && now() < until;) {
        writeLog("two\n");
        struct timespec cycle = {0, 10 * 1000 * 1000};
        nanosleep(&cycle, nullptr);
    }
    writeLog("three\n");
    std::string warned = testing::internal::GetCapturedStderr();
    closeLogFile();
    EXPECT_EQ(readFile(filename), "two\nthree\n");
    EXPECT_EQ(warned, "tarvold: log file " + std::string(filename) +
                          " was removed or renamed; writing to a new file of that name\n");
}

// Another user of a shared folder can put anything at a coming log file's
// name: a rotation takes only a regular file there, never follows a link at
// the name and never waits; a folder of the prefix may be a link.
TEST_F(LogDir, RotationTakesOnlyARegularFileAtTheName)
{
    const std::string secret = dir + "/secret.txt";
    int reader = -1; // holds a FIFO open, so an open for writing would not wait
    const struct {
        const char *what;
        std::function<void(const std::string &name)> put; // what stands at the new day's name
        std::string reason;                                // "" when the new file is taken
    } cases[] = {
        {"nothing", [](const std::string &) {}, ""},
        {"a regular file", [](const std::string &name) { std::ofstream(name) << "earlier run\n"; }, ""},
        {"a FIFO with a reader",
         [&](const std::string &name) {
             ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
             reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
         },
         "a FIFO is at that name, not a regular file"},
        {"a symbolic link to another file",
         [&](const std::string &name) { ASSERT_EQ(symlink(secret.c_str(), name.c_str()), 0); },
         "a symbolic link is at that name, and a log file is not opened through one"},
    };
    ASSERT_EQ(symlink(dir.c_str(), (dir + "/linked").c_str()), 0);
    setNames(dir + "/linked/R1W1_", "_A");
    int day = 7;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(secret) << "private\n";
        ASSERT_EQ(createAt(at(2, 6, 23, 58)), 0);
        rotateLogFile(); // on the file's own date: the case before ends its episode
        const std::string started = filename;
        char next[FILENAME_SIZE];
        struct tm new_day = at(2, day++, 0, 0);
        buildFilename(next, sizeof next, &new_day);
        c.put(next);

        tm = new_day;
        testing::internal::CaptureStderr();
        rotateLogFile();
        writeLog("after\n");
        std::string warned = testing::internal::GetCapturedStderr();
        closeLogFile();
        if (c.reason.empty()) {
            EXPECT_EQ(std::string(filename), next);
            EXPECT_EQ(warned, "");
        } else {
            EXPECT_EQ(std::string(filename), started);
            EXPECT_EQ(warned, "tarvold: cannot start log file " + std::string(next) + ": " + c.reason +
                                  "; still writing to " + started + "\n");
        }
        EXPECT_EQ(readFile(secret), "private\n");
        if (reader >= 0)
            close(reader);
        reader = -1;
    }
}

TEST_F(LogDir, CreateReportsTheSystemError)
{
    setNames(dir + "/missing/", "");
    EXPECT_EQ(createAt(at(2, 6, 19, 5)), ENOENT);
    EXPECT_EQ(pFile, nullptr);
}

} // namespace
