// The simulated device (tarvold-sim): the pace of its line, values that move
// like a sensor's, and the logger taking each of its records as one line.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "harness.h"

namespace {

const double MS_PER_BYTE = 1000.0 / 960; // 9600 baud, ten bits a byte

struct Line {
    std::string text;
    double first_byte = 0, last_byte = 0; // seconds, by now()
};

// Reads `count` lines from the device, each with the times of its first and
// last byte.
std::vector<Line> readLines(const std::string &path, size_t count, double seconds)
{
    std::vector<Line> lines;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return lines;
    Line line;
    double deadline = now() + seconds;
    while (lines.size() < count && now() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (read(fd, &c, 1) != 1)
            continue;
        double at = now();
        if (line.text.empty())
            line.first_byte = at;
        line.last_byte = at;
        line.text += c;
        if (c == '\n') {
            lines.push_back(line);
            line = Line();
        }
    }
    close(fd);
    return lines;
}

// The three values of "CPS, a, A, b, B, c, C", or false for another line.
bool valuesOf(const std::string &text, long v[3])
{
    return sscanf(text.c_str(), "CPS, %ld, A, %ld, B, %ld, C", &v[0], &v[1], &v[2]) == 3;
}

// One simulated device in a fresh folder; stopped whatever the test's outcome.
class Simulator : public ::testing::Test {
protected:
    // Starts the simulator with `options`; its device path ("" when it named none).
    std::string start(const std::vector<std::string> &options)
    {
        std::vector<std::string> argv = {TARVOLD_SIM_PATH};
        argv.insert(argv.end(), options.begin(), options.end());
        sim = startProcess(argv, dir.path);
        if (!waitForOutput(sim, "\n", 10))
            return "";
        return sim.out_text.substr(0, sim.out_text.find('\n'));
    }
    // SIGTERM: the simulator ends with status 0.
    void stop()
    {
        kill(sim.pid, SIGTERM);
        EXPECT_EQ(waitForExit(sim, 10), 0);
    }
    void TearDown() override
    {
        if (sim.pid > 0)
            waitForExit(sim, 0);
    }
    TempDir dir;
    Process sim;
};

// --help prints the usage and ends: no device is made, nothing is sent.
TEST_F(Simulator, HelpPrintsTheUsageAndStartsNoDevice)
{
    for (const char *form : {"--help", "-h"}) {
        SCOPED_TRACE(form);
        Process p = startProcess({TARVOLD_SIM_PATH, "--interval", "10", form}, dir.path);
        EXPECT_EQ(waitForExit(p, 10), 0);
        EXPECT_EQ(p.out_text.rfind("Usage: tarvold-sim [--interval MS]", 0), 0u) << p.out_text;
        EXPECT_NE(p.out_text.find("\n  --path-file FILE  "), std::string::npos) << p.out_text;
        EXPECT_EQ(p.out_text.find("/dev/"), std::string::npos) << "a device was made";
        EXPECT_EQ(p.err_text, "");
    }
}

// A typo or a value that is not a number is refused before a device is
// made, not run as a flood (--interval abc read as 0) or an empty run.
TEST_F(Simulator, UnknownArgumentsAndBadValuesAreRefused)
{
    const struct {
        std::vector<std::string> args;
        const char *said;
    } cases[] = {
        {{"--intervall", "100"}, "unknown argument: --intervall"},
        {{"-V"}, "unknown argument: -V"},
        {{"--interval", "abc"}, "--interval takes a whole number, not: abc"},
        {{"--count", "-3"}, "--count takes a whole number, not: -3"},
        {{"--interval", "86400001"}, "--interval is at most a day"},
        {{"--count"}, "a value is missing after --count"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> argv = {TARVOLD_SIM_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process p = startProcess(argv, dir.path);
        EXPECT_EQ(waitForExit(p, 10), 2);
        EXPECT_EQ(p.err_text.rfind(std::string("tarvold-sim: ") + c.said, 0), 0u) << p.err_text;
        EXPECT_EQ(p.out_text.find("/dev/"), std::string::npos) << "a device was made";
    }
}

TEST_F(Simulator, SendsItsBytesAtTheRateOf9600Baud)
{
    std::string path = start({"--interval", "300", "--bad", "0"});
    ASSERT_FALSE(path.empty()) << sim.err_text;
    std::vector<Line> lines = readLines(path, 3, 10);
    ASSERT_EQ(lines.size(), 3u);
    for (const Line &line : lines) {
        SCOPED_TRACE(line.text);
        double took_ms = (line.last_byte - line.first_byte) * 1000;
        double line_ms = (line.text.size() - 1) * MS_PER_BYTE;
        EXPECT_GE(took_ms, 0.8 * line_ms); // a burst would take well under 1 ms
        EXPECT_LT(took_ms, 10 * line_ms);
    }
    // Records start one interval apart.
    EXPECT_GE(lines[2].first_byte - lines[1].first_byte, 0.25);
    EXPECT_LT(lines[2].first_byte - lines[1].first_byte, 1.5);
    stop();
}

// A device switched off for a while sends what it measures when it is back,
// not the records it would have sent meanwhile.
TEST_F(Simulator, AfterAStopItGoesOnFromNowWithoutABurst)
{
    std::string path = start({"--interval", "150", "--bad", "0"});
    ASSERT_FALSE(path.empty()) << sim.err_text;
    ASSERT_EQ(readLines(path, 2, 10).size(), 2u);
    kill(sim.pid, SIGSTOP);
    timespec switched_off = {1, 500000000}; // ten intervals
    nanosleep(&switched_off, nullptr);
    kill(sim.pid, SIGCONT);
    // The first line may be the rest of a record the stop cut short.
    std::vector<Line> lines = readLines(path, 5, 10);
    ASSERT_EQ(lines.size(), 5u);
    for (size_t k = 2; k < lines.size(); k++)
        EXPECT_GE(lines[k].first_byte - lines[k - 1].first_byte, 0.1) << "record " << k << " came in a burst";
    stop();
}

TEST_F(Simulator, ValuesMoveLikeASensorsNotAtRandom)
{
    std::string path = start({"--interval", "1", "--bad", "0", "--seed", "7"});
    ASSERT_FALSE(path.empty()) << sim.err_text;
    std::vector<Line> lines = readLines(path, 60, 20);
    ASSERT_EQ(lines.size(), 60u);
    std::vector<long> b;
    for (const Line &line : lines) {
        long v[3];
        ASSERT_TRUE(valuesOf(line.text, v)) << line.text;
        EXPECT_GE(v[0], 0);
        EXPECT_LT(v[0], 40);
        b.push_back(v[1]);
    }
    // Uniform numbers of 0 to 999 jump by about 333 on average; a level read
    // with noise moves by a few, and the noise shows.
    double steps = 0;
    bool varies = false;
    for (size_t k = 1; k < b.size(); k++) {
        steps += std::labs(b[k] - b[k - 1]);
        varies = varies || b[k] != b[0];
    }
    EXPECT_LT(steps / (b.size() - 1), 40);
    EXPECT_TRUE(varies);
    stop();
}

TEST_F(Simulator, TheLoggerTakesEachRecordAsOneRecordLine)
{
    std::string path = start({"--interval", "200", "--bad", "3"});
    ASSERT_FALSE(path.empty()) << sim.err_text;
    Process logger = startProcess({TARVOLD_PATH, "/D", path, "/P", dir.path + "/", "/W", "hello"}, dir.path,
                                  {"TZ=UTC"});
    ASSERT_TRUE(waitForOutput(sim, "tarvold-sim received: hello", 10, true)) << sim.err_text;
    ASSERT_TRUE(waitForOutput(logger, "ERR 5 checksum", 10)) << logger.out_text;
    sendKeys(logger, "F");
    ASSERT_EQ(waitForExit(logger, 10), 0) << logger.err_text;
    stop();

    // Whole records, one to a read: the count is the record's own length.
    std::vector<std::string> names = filesIn(dir.path);
    ASSERT_EQ(names.size(), 1u);
    std::string log = readFile(dir.path + "/" + names[0]);
    int records = 0, malformed = 0;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        if (line.size() < 27 || line[19] != ',')
            continue; // the rest of a raw line, or its empty line end
        int n = atoi(line.substr(21, 4).c_str());
        std::string body = line.substr(27);
        long v[3];
        if (valuesOf(body, v)) {
            EXPECT_EQ(n, (int)body.size() + 2) << line; // its CR LF became the line end
            records++;
        } else if (body.rfind("ERR ", 0) == 0) {
            malformed++;
        } else {
            EXPECT_EQ(n, 0) << line; // a read that timed out
        }
    }
    EXPECT_GE(records, 4);
    EXPECT_GE(malformed, 2);
}

} // namespace
