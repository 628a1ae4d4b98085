// tarvold-export's formats as its table of writers has them: every row
// written out on the same entries (a record with every name, one without the
// first name and with no state, at the same second), so a format added to
// the table is tested here once its text is in the table below.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "export.h"
#include "harness_gtest.h"

namespace {

Entry record(long long epoch, const char *time, int bytes, const char *state)
{
    Entry e = {};
    e.kind = ENTRY_RECORD;
    e.epoch = epoch;
    e.ms = -1;
    snprintf(e.time, sizeof e.time, "%s", time);
    e.time_length = strlen(e.time);
    e.offset = 3600;
    e.bytes = bytes;
    snprintf(e.state, sizeof e.state, "%s", state);
    e.state_length = strlen(e.state);
    return e;
}

void value(Entry &e, int name, const char *number)
{
    Value &v = e.values[e.value_count++];
    v.name = name;
    snprintf(v.number, sizeof v.number, "%s", number);
    v.length = (unsigned char)strlen(v.number);
}

TEST(ExportWriters, EveryFormatOfTheTableOnTheSameEntries)
{
    names = {"CPS", "=A"};
    Entry first = record(1797916594, "2026-12-22T06:16:34+01:00", 23, "-C");
    value(first, 0, "1");
    value(first, 1, "-0.5");
    Entry second = record(1797916594, "2026-12-22T06:16:34+01:00", 13, "");
    value(second, 1, "7");
    TempDir dir;
    std::string prom = dir.path + "/x.prom";
    prom_file = prom.c_str();
    const struct {
        const char *option;
        const char *text; // on standard output, or in the --prom file
    } expected[] = {
        {"--csv", "time,bytes,CPS,\"'=A\",state\n"
                  "2026-12-22T06:16:34+01:00,23,1,-0.5,\"'-C\"\n"
                  "2026-12-22T06:16:34+01:00,13,,7,\n"},
        {"--tsv", "seconds\ttime\toffset\tbytes\tCPS\t=A\tstate\n"
                  "1797916594\t2026-12-22T06:16:34\t3600\t23\t1\t-0.5\t-C\n"
                  "1797916594\t2026-12-22T06:16:34\t3600\t13\t\t7\t\n"},
        {"--jsonl", "{\"time\":\"2026-12-22T06:16:34+01:00\",\"bytes\":23,\"values\":{\"CPS\":1,\"=A\":-0.5},"
                    "\"state\":\"-C\"}\n"
                    "{\"time\":\"2026-12-22T06:16:34+01:00\",\"bytes\":13,\"values\":{\"=A\":7}}\n"},
        {"--influx", "tarvold CPS=1,\\=A=-0.5,state=\"-C\" 1797916594000000000\n"
                     "tarvold \\=A=7 1797916594000001000\n"},
        {"--prom", "tarvold_value{name=\"=A\"} 7\n"},
    };
    ASSERT_EQ(writer_count, sizeof expected / sizeof expected[0]);
    for (size_t k = 0; k < writer_count; k++) {
        const Writer &w = writers[k];
        SCOPED_TRACE(w.option);
        ASSERT_STREQ(w.option, expected[k].option);
        std::string out;
        if (w.begin != nullptr)
            w.begin(out);
        w.entry(out, first);
        w.entry(out, second);
        if (w.end != nullptr)
            w.end(out);
        if (strcmp(w.option, "--prom") == 0) {
            EXPECT_EQ(out, "");
            EXPECT_NE(readFile(prom).find(expected[k].text), std::string::npos) << readFile(prom);
            EXPECT_EQ(readFile(prom).find("name=\"CPS\""), std::string::npos) << "not the last record's";
        } else {
            EXPECT_EQ(out, expected[k].text);
        }
    }
}

} // namespace
