// /T: timestamps with a zone, end to end. Both forms on the console and in
// the log; the DST changes of Europe/Berlin under libfaketime (the offset
// changes, no stamp repeats, the moments stay in order); the daily file
// still starts on the local date; an unknown value refused.
#include "e2e_fixture.h"

#include <regex>

#include "logline.h"

namespace {

// The logger with its own zone (the fixture's start() sets UTC).
class Stamps : public Logger {
protected:
    void startIn(const std::string &zone, std::vector<std::string> extra, std::vector<std::string> env = {})
    {
        std::vector<std::string> argv = {TARVOLD_PATH, "/D", device.path, "/P", dir.path + "/"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        env.push_back("TZ=" + zone);
        proc = startProcess(argv, dir.path, env);
        ASSERT_TRUE(waitForOutput(proc, notice, 10)) << proc.out_text << proc.err_text;
    }
};

struct FormCase {
    const char *form;
    const char *pattern; // a record line of the log
};

TEST_F(Stamps, IsoAndUtcOnTheConsoleAndInTheLog)
{
    const FormCase cases[] = {
        {"iso", "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\+05:30,   23, CPS, 1, A, 6, B, 7, C\n"},
        {"utc", "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,   23, CPS, 1, A, 6, B, 7, C\n"},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.form);
        CaseFolder own(dir.path);
        closePty(device);
        device = openPty();
        startIn("IST-5:30", {"/T", c.form});
        EXPECT_NE(proc.out_text.find(std::string("Timestamps: ") + c.form + "\n"), std::string::npos) << proc.out_text;
        double before = (double)time(nullptr);
        writeAll(device.master, cpsRecord(1));
        ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
        double after = (double)time(nullptr) + 1;
        kill(proc.pid, SIGTERM);
        ASSERT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
        std::string log = onlyLog();
        std::smatch found;
        ASSERT_TRUE(std::regex_search(log, found, std::regex(c.pattern))) << log;
        // The console shows the log's line, stamp and all.
        EXPECT_NE(proc.out_text.find(found.str()), std::string::npos) << proc.out_text;
        // The stamp is the moment of the read.
        LogLine line;
        std::string text = found.str();
        parseLogLine(text.data(), text.size() - 1, &line);
        ASSERT_EQ(line.kind, LINE_RECORD);
        double moment = (double)(daysFromCivil(line.stamp.year, line.stamp.month, line.stamp.day) * 86400 +
                                 line.stamp.hour * 3600 + line.stamp.minute * 60 + line.stamp.second -
                                 line.stamp.offset_minutes * 60) +
                        line.stamp.ms / 1000.0;
        EXPECT_GE(moment, before - 1);
        EXPECT_LE(moment, after);
    }
}

TEST_F(Stamps, UnknownValueIsRefusedWithStatusOne)
{
    Process p = startProcess({TARVOLD_PATH, "/D", device.path, "/T", "local"}, dir.path);
    EXPECT_EQ(waitForExit(p, 10), 1);
    EXPECT_NE(p.err_text.find("tarvold: the value of /T is iso or utc, not \"local\": refused\n"), std::string::npos)
        << p.err_text;
    EXPECT_TRUE(filesIn(dir.path).empty());
}

class FakeClockStamps : public Stamps {
protected:
    void SetUp() override
    {
        library = faketimeOrSkip(TARVOLD_PATH);
    }
    // A clock from `moment` (UTC, "YYYY-MM-DD hh:mm:ss") at ten times real
    // speed: a silent read (2.44 s) is 24 s of it. Given in seconds since
    // 1970, since libfaketime reads a date in the process's zone.
    std::vector<std::string> fastFrom(const std::string &moment)
    {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
        sscanf(moment.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se);
        long long seconds = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
        return fakeClockEnv(library, {"FAKETIME_FMT=%s", "FAKETIME=@" + std::to_string(seconds) + " x10"});
    }
    std::string library;
};

// Each stamp of a log: its text and its moment in ms since 1970.
struct Stamped {
    std::string text;
    long long ms;
    int offset;
};

std::vector<Stamped> stampsOf(const std::string &log)
{
    std::vector<Stamped> stamps;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        LogLine line;
        parseLogLine(log.data() + at, end - at, &line);
        if (line.kind != LINE_NO_STAMP) {
            const LogStamp &s = line.stamp;
            long long seconds = daysFromCivil(s.year, s.month, s.day) * 86400 + s.hour * 3600 + s.minute * 60 +
                                s.second - s.offset_minutes * 60;
            stamps.push_back({std::string(s.text, s.text_length), seconds * 1000 + s.ms, s.offset_minutes});
        }
        at = end + 1;
    }
    return stamps;
}

struct DstCase {
    const char *what;
    const char *from;   // UTC, shortly before the change
    int before, after;  // the offsets, in minutes
    const char *local_before, *local_after; // the local hour each side
};

TEST_F(FakeClockStamps, DstChangesInBerlinChangeTheOffsetAndNoStampRepeats)
{
    const DstCase cases[] = {
        {"fall-back", "2026-10-25 00:59:20", 120, 60, "T02:59:", "T02:0"},
        {"spring-forward", "2026-03-29 00:59:20", 60, 120, "T01:59:", "T03:0"},
    };
    for (const DstCase &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder own(dir.path);
        closePty(device);
        device = openPty();
        startIn("Europe/Berlin", {"/T", "iso"}, fastFrom(c.from));
        // Silent reads stamp the line every 24 s of the fast clock; records too.
        for (int k = 1; k <= 3; k++) {
            writeAll(device.master, cpsRecord(k));
            ASSERT_TRUE(waitForOutput(proc, "CPS, " + std::to_string(k) + ", A", 10));
        }
        char after[16];
        snprintf(after, sizeof after, "%+03d:00, ", c.after / 60);
        ASSERT_TRUE(waitForOutput(proc, after, 20)) << proc.out_text;
        writeAll(device.master, cpsRecord(4));
        ASSERT_TRUE(waitForOutput(proc, "CPS, 4, A", 10));
        kill(proc.pid, SIGTERM);
        ASSERT_EQ(waitForExit(proc, 10), 0) << proc.err_text;

        std::vector<Stamped> stamps = stampsOf(onlyLog());
        ASSERT_GE(stamps.size(), 5u);
        EXPECT_EQ(stamps.front().offset, c.before) << stamps.front().text;
        EXPECT_EQ(stamps.back().offset, c.after) << stamps.back().text;
        bool seen_before = false, seen_after = false;
        for (size_t k = 0; k < stamps.size(); k++) {
            seen_before = seen_before || stamps[k].text.find(c.local_before) != std::string::npos;
            seen_after = seen_after || (stamps[k].offset == c.after &&
                                        stamps[k].text.find(c.local_after) != std::string::npos);
            if (k == 0)
                continue;
            EXPECT_GE(stamps[k].ms, stamps[k - 1].ms) << stamps[k - 1].text << " then " << stamps[k].text;
            // Lines of one read share a stamp; no stamp comes back after others.
            for (size_t j = 0; j + 1 < k; j++)
                if (stamps[j].text == stamps[k].text && stamps[j + 1].text != stamps[k].text)
                    ADD_FAILURE() << stamps[k].text << " repeats";
        }
        EXPECT_TRUE(seen_before) << onlyLog();
        EXPECT_TRUE(seen_after) << onlyLog();
    }
}

// /T utc in Berlin: the new file starts at local midnight, while the stamps
// still say 23:00 UTC.
TEST_F(FakeClockStamps, UtcStampsStillRotateOnTheLocalDate)
{
    startIn("Europe/Berlin", {"/T", "utc"}, fastFrom("2026-12-22 22:59:40"));
    ASSERT_TRUE(waitForOutput(proc, "2026-12-22T23:00:", 20)) << proc.out_text;
    writeAll(device.master, cpsRecord(1));
    ASSERT_TRUE(waitForOutput(proc, "CPS, 1, A", 10));
    kill(proc.pid, SIGTERM);
    ASSERT_EQ(waitForExit(proc, 10), 0) << proc.err_text;
    std::vector<std::string> files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "12222359.txt");
    EXPECT_EQ(files[1], "12230000.txt");
    std::string new_day = readFile(dir.path + "/" + files[1]);
    EXPECT_EQ(new_day.substr(0, 17), "2026-12-22T23:00:") << new_day;
    EXPECT_NE(new_day.find("Z,   23, CPS, 1, A"), std::string::npos) << new_day;
}

} // namespace
