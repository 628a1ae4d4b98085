// tarvold-export as a user runs it: a table of log texts and what each
// format makes of them, the DST hours, gzip'd days, bad input; and a log
// that tarvold itself wrote from a pseudo-terminal, loaded with python3's
// csv module (and pandas, where it is installed).
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness_gtest.h"

// The sanitizers' runtime must come first (no libfaketime before it), and
// its shadow memory is no part of the program's.
#if defined(__SANITIZE_ADDRESS__)
const bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This branch sits in an #if of its own, inside the check that __has_feature is defined. A
// preprocessor without that operator could not parse the call if both stood in one condition.
const bool sanitized = true;
#else
const bool sanitized = false;
#endif
#else
const bool sanitized = false;
#endif

namespace {

// What one finished run left behind: its exit status and the whole text of both output streams,
// which the tests compare exactly or search.
struct Ran {
    int status;
    std::string out, err;
};

// Runs tarvold-export to its end and collects the result. The arguments follow the program path in
// the order given, and env is handed on as a list of NAME=value entries, mostly just a TZ. Tests
// that need to feed standard input call startProcess themselves, since this helper closes that
// stream.
Ran exportRun(const std::vector<std::string> &args, const std::string &cwd, const std::vector<std::string> &env)
{
    std::vector<std::string> argv = {TARVOLD_EXPORT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p = startProcess(argv, cwd, env);
    // With the write end closed, a run that falls back on standard input sees its end at once
    // instead of waiting for the 30 s limit.
    close(p.in);
    // The descriptor number is free for reuse after the close, so p must not keep it.
    p.in = -1;
    Ran run;
    // The texts are copied only after this wait, when the program has ended and its output is
    // complete.
    run.status = waitForExit(p, 30);
    run.out = p.out_text;
    run.err = p.err_text;
    return run;
}

// Berlin is at +02:00 in summer and +01:00 in winter. On 25.10.2026 the hour from 02:00 to 03:00
// comes twice: 02:30 is 00:30 UTC in the first pass and 01:30 UTC in the second. On 29.03.2026 the
// clock goes from 01:59:59 to 03:00:00.
const char berlin[] = "TZ=Europe/Berlin";
// The same zone as a POSIX rule, which needs no zone database. The sign is the reverse of an ISO
// offset, so CET-1 is one hour east of UTC. M3.5.0 is the last Sunday of March, at 02:00 by
// default, and M10.5.0/3 the last Sunday of October at 03:00.
const char berlin_rule[] = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

// One row of the table: a log, a command line and all that the run must give. In these rows status
// 0 means the input was read, even where stderr counts what was left out. Status 1 means an input
// was damaged or unreadable, while the rest still came out. Status 2 means the command line was
// refused, with nothing on stdout.
struct ExportCase {
    const char *what;
    const char *log; // <NUL> stands for a zero byte, <LONG> for 70,000 x
    std::vector<std::string> args; // "LOG" stands for the log file
    // A whole environment entry, TZ= included, and the only one the run is given. Rows with --tz
    // set this to UTC, so a result in Berlin's time can come only from the option.
    const char *zone;               // TZ of the run
    int status;
    // Compared as a whole, so a row fixes the order of the columns, the empty cells and the last
    // line end too.
    const char *out;
    const char *err; // a text stderr holds ("" for nothing at all)
};

// A count of 23 is what the usual record takes on the line: the 21 characters of "CPS, 5, A, 6, B,
// 7, C" and its CR LF. The bytes column repeats the logged count, and several rows keep 23 beside
// a text of another length, so no expected output rests on the two agreeing. In the DST rows the
// size of a step back decides the pass: from 02:59:59 to 02:00:00 is less than an hour and means
// the second pass, while from 03:30 to 02:20 is 70 minutes and stays in the first.
const ExportCase export_cases[] = {
    {"the counter's shape: each value named by the token before it, the last token the state",
     "2026-12-22T06:16:34.123+01:00,   39, CPS, 1, CPM, 15, uSv/hr, 0.09, SLOW\n"
     "2026-12-22T06:16:35.100+01:00,   39, CPS, 2, CPM, 16, uSv/hr, 0.10, FAST\n",
     {"LOG"}, "TZ=UTC", 0,
     "time,bytes,CPS,CPM,uSv/hr,state\n"
     "2026-12-22T06:16:34.123+01:00,39,1,15,0.09,SLOW\n"
     "2026-12-22T06:16:35.100+01:00,39,2,16,0.10,FAST\n",
     ""},
    {"silent reads first, raw lines and a split record left out and counted",
     "22.12.2026 06:16:30,    0, \n"
     "22.12.2026 06:16:32,    5, ABC\r\n"
     "\n"
     "22.12.2026 06:16:34,   13, CPS, 5, A, 59   \n"
     "22.12.2026 06:16:34,   10, 6, B, 20, C\n"
     "22.12.2026 06:16:36,   23, CPS, 5, A, 6, B, 7, C\n",
     {"LOG"}, berlin, 0,
     "time,bytes,CPS,A,B,state\n"
     "2026-12-22T06:16:36+01:00,23,5,6,7,C\n",
     "tarvold-export: left out: 1 split record, 2 raw lines\n"},
    {"records of other shapes: the columns in the order first seen, empty cells",
     "22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C\n"
     "22.12.2026 06:16:35,   23, CPS, 5, X, 6, B, 7, 8\n",
     {"--csv", "LOG"}, "TZ=UTC", 0,
     "time,bytes,CPS,A,B,X,token7,state\n"
     "2026-12-22T06:16:34+00:00,23,5,6,7,,,C\n"
     "2026-12-22T06:16:35+00:00,23,5,,7,6,8,\n",
     ""},
    {"names with commas and quotes are quoted as RFC 4180 says; numbers as JSON reads them",
     "22.12.2026 06:16:34,   23, CPS, +5, a,b, .5, q\"t, 007, C,D\n", {"LOG"}, "TZ=UTC", 0,
     "time,bytes,CPS,\"a,b\",\"q\"\"t\",state\n"
     "2026-12-22T06:16:34+00:00,23,5,0.5,7,\"C,D\"\n",
     ""},
    {"the autumn DST change: the repeated hour is its second pass, the times stay in order",
     "25.10.2026 02:59:58,   23, CPS, 1, A, 6, B, 7, C\n"
     "25.10.2026 02:59:59, port lost: gone\n"
     "25.10.2026 02:00:00, port back\n"
     "25.10.2026 02:00:01,   23, CPS, 2, A, 6, B, 7, C\n"
     "25.10.2026 02:59:59,   23, CPS, 3, A, 6, B, 7, C\n"
     "25.10.2026 03:00:00,   23, CPS, 4, A, 6, B, 7, C\n",
     {"--jsonl", "--events", "LOG"}, berlin, 0,
     "{\"time\":\"2026-10-25T02:59:58+02:00\",\"bytes\":23,\"values\":{\"CPS\":1,\"A\":6,\"B\":7},\"state\":\"C\"}\n"
     "{\"time\":\"2026-10-25T02:59:59+02:00\",\"event\":\"port lost\",\"text\":\"gone\"}\n"
     "{\"time\":\"2026-10-25T02:00:00+01:00\",\"event\":\"port back\"}\n"
     "{\"time\":\"2026-10-25T02:00:01+01:00\",\"bytes\":23,\"values\":{\"CPS\":2,\"A\":6,\"B\":7},\"state\":\"C\"}\n"
     "{\"time\":\"2026-10-25T02:59:59+01:00\",\"bytes\":23,\"values\":{\"CPS\":3,\"A\":6,\"B\":7},\"state\":\"C\"}\n"
     "{\"time\":\"2026-10-25T03:00:00+01:00\",\"bytes\":23,\"values\":{\"CPS\":4,\"A\":6,\"B\":7},\"state\":\"C\"}\n",
     ""},
    {"the same under a POSIX TZ rule given with --tz",
     "25.10.2026 02:30:00,   23, CPS, 1, A, 6, B, 7, C\n"
     "25.10.2026 02:00:00,   23, CPS, 2, A, 6, B, 7, C\n",
     {"--tz", "CET-1CEST,M3.5.0,M10.5.0/3", "LOG"}, "TZ=UTC", 0,
     "time,bytes,CPS,A,B,state\n"
     "2026-10-25T02:30:00+02:00,23,1,6,7,C\n"
     "2026-10-25T02:00:00+01:00,23,2,6,7,C\n",
     ""},
    {"a step back of more than the DST shift (a clock set back) is read as the first pass",
     "25.10.2026 03:30:00,   23, CPS, 1, A, 6, B, 7, C\n"
     "25.10.2026 02:20:00,   23, CPS, 2, A, 6, B, 7, C\n",
     {"LOG"}, berlin, 0,
     "time,bytes,CPS,A,B,state\n"
     "2026-10-25T03:30:00+01:00,23,1,6,7,C\n"
     "2026-10-25T02:20:00+02:00,23,2,6,7,C\n",
     ""},
    {"the spring DST change",
     "29.03.2026 01:59:59,   23, CPS, 1, A, 6, B, 7, C\n"
     "29.03.2026 03:00:00,   23, CPS, 2, A, 6, B, 7, C\n",
     {"LOG"}, berlin_rule, 0,
     "time,bytes,CPS,A,B,state\n"
     "2026-03-29T01:59:59+01:00,23,1,6,7,C\n"
     "2026-03-29T03:00:00+02:00,23,2,6,7,C\n",
     ""},
    {"InfluxDB line protocol: tags, fields and the state escaped, the time in nanoseconds",
     "2026-12-22T05:16:34.123Z,   39, CPS, 1, CPM, 15, uSv/hr, 0.09, SLOW\n"
     "22.12.2026 06:16:35,   23, CPS, 5, a=b, 6, c\\d, 7, \"x\\\"\n",
     {"--influx", "--tag", "device=ttyUSB0", "--tag", "site=roof top,1", "LOG"}, berlin, 0,
     "tarvold,device=ttyUSB0,site=roof\\ top\\,1 CPS=1,CPM=15,uSv/hr=0.09,state=\"SLOW\" 1797916594123000000\n"
     "tarvold,device=ttyUSB0,site=roof\\ top\\,1 CPS=5,a\\=b=6,c\\\\d=7,state=\"\\\"x\\\\\\\"\" 1797916595000000000\n",
     ""},
    {"with --events the split record and its rest come out in their place, and are not counted",
     "22.12.2026 06:16:34,   13, CPS, 5, A, 59   \n"
     "22.12.2026 06:16:34,   10, 6, B, 20, C\r\n",
     {"--jsonl", "--events", "LOG"}, "TZ=UTC", 0,
     "{\"time\":\"2026-12-22T06:16:34+00:00\",\"event\":\"split record\",\"bytes\":13,\"text\":\"CPS, 5, A, 59\"}\n"
     "{\"time\":\"2026-12-22T06:16:34+00:00\",\"event\":\"raw\",\"bytes\":10,\"text\":\"6, B, 20, C\"}\n",
     ""},
    {"InfluxDB: a space and a comma in a tag key, an equals sign in its value, a comma in a field key",
     "22.12.2026 06:16:35,   23, CPS, 5, a,b, 6, x, 7, end\\\n",
     {"--influx", "--tag", "dev ice,1=a=b", "LOG"}, "TZ=UTC", 0,
     "tarvold,dev\\ ice\\,1=a\\=b CPS=5,a\\,b=6,x=7,state=\"end\\\\\" 1797920195000000000\n", ""},
    {"a byte that is no UTF-8 is U+FFFD in CSV, as in JSON lines",
     "22.12.2026 06:16:34,   23, CPS, 5, A\xff, 6, B, 7, C\xfe\n", {"LOG"}, "TZ=UTC", 0,
     "time,bytes,CPS,A\xef\xbf\xbd,B,state\n"
     "2026-12-22T06:16:34+00:00,23,5,6,7,C\xef\xbf\xbd\n",
     ""},
    {"and in InfluxDB line protocol, tags too",
     "22.12.2026 06:16:34,   23, CPS, 5, A\xff, 6, B, 7, C\xfe\n", {"--influx", "--tag", "d=\xc3", "LOG"}, "TZ=UTC",
     0, "tarvold,d=\xef\xbf\xbd CPS=5,A\xef\xbf\xbd=6,B=7,state=\"C\xef\xbf\xbd\" 1797920194000000000\n", ""},
    {"a value named time, bytes or state is renamed as a repeated name is: no column twice",
     "22.12.2026 06:16:34,   23, CPS, 1, time, 2, bytes, 3, state\n", {"LOG"}, "TZ=UTC", 0,
     "time,bytes,CPS,time_2,bytes_2,state\n"
     "2026-12-22T06:16:34+00:00,23,1,2,3,state\n",
     ""},
    {"and no field key twice in InfluxDB line protocol",
     "22.12.2026 06:16:34,   23, CPS, 1, state, 2, state_2, 3, C\n", {"--influx", "LOG"}, "TZ=UTC", 0,
     "tarvold CPS=1,state_2=2,state_2_2=3,state=\"C\" 1797920194000000000\n", ""},
    {"--tag with --csv", "", {"--tag", "device=x", "LOG"}, "TZ=UTC", 2, "", "--tag goes with --influx or --prom"},
    {"a Prometheus label name that is none", "", {"--prom", "p.prom", "--tag", "1device=x", "LOG"}, "TZ=UTC", 2, "",
     "'1device' cannot be a Prometheus label name"},
    {"--events without --jsonl", "", {"--events", "LOG"}, "TZ=UTC", 2, "", "--events goes with --jsonl"},
    {"a CR LF log (Windows) reads as an LF log; a CR of a raw line stays in its text",
     "22.12.2026 06:16:32,    5, ABC\r\r\n"
     "\r\n"
     "22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C\r\n",
     {"--jsonl", "--events", "LOG"}, "TZ=UTC", 0,
     "{\"time\":\"2026-12-22T06:16:32+00:00\",\"event\":\"raw\",\"bytes\":5,\"text\":\"ABC\"}\n"
     "{\"time\":\"2026-12-22T06:16:34+00:00\",\"bytes\":23,\"values\":{\"CPS\":5,\"A\":6,\"B\":7},\"state\":\"C\"}\n",
     ""},
    {"a file that is no tarvold log", "time,value\n1,2\n", {"LOG"}, "TZ=UTC", 1, "time,bytes,state\n",
     "LOG: not a tarvold log (line 1 has no timestamp)"},
    {"a zero byte: the lines before it are read",
     "22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C\n<NUL><NUL>\n", {"LOG"}, "TZ=UTC", 1,
     "time,bytes,CPS,A,B,state\n2026-12-22T06:16:34+00:00,23,5,6,7,C\n",
     "LOG: line 2 holds a zero byte"},
    {"a line cut short at the end",
     "22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C\n22.12.2026 06:16:35,   23, CPS, 6, A",
     {"LOG"}, "TZ=UTC", 1, "time,bytes,CPS,A,B,state\n2026-12-22T06:16:34+00:00,23,5,6,7,C\n",
     "LOG: line 2 is cut short (no line end): left out"},
    {"a line cut in the middle of its count",
     "22.12.2026 06:16:33,   2\n22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C\n", {"LOG"}, "TZ=UTC", 1,
     "time,bytes,CPS,A,B,state\n2026-12-22T06:16:34+00:00,23,5,6,7,C\n",
     "LOG: line 1 is cut in the middle: left out"},
    {"a zero byte ends its line, not the file: the lines after it are read, the damaged one counted",
     "22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C\n22.12.2026 06:16:35,   23, CPS, 5<NUL>, A, 6\n"
     "<NUL><NUL><NUL>\n22.12.2026 06:16:37,   23, CPS, 8, A, 6, B, 7, C\n", {"LOG"}, "TZ=UTC", 1,
     "time,bytes,CPS,A,B,state\n2026-12-22T06:16:34+00:00,23,5,6,7,C\n2026-12-22T06:16:37+00:00,23,8,6,7,C\n",
     "LOG: line 3 holds a zero byte"},
    {"a line longer than the reading buffer is left out and counted; the next is read",
     "22.12.2026 06:16:34,    5, <LONG>\n22.12.2026 06:16:37,   23, CPS, 8, A, 6, B, 7, C\n<LONG><NUL>",
     {"LOG"}, "TZ=UTC", 1, "time,bytes,CPS,A,B,state\n2026-12-22T06:16:37+00:00,23,8,6,7,C\n",
     "LOG: line 1 is longer than a log line can be: left out\ntarvold-export: LOG: line 3 holds a zero byte"},
    {"an empty name is named by its place among the values, in CSV",
     "22.12.2026 06:16:34,   23, CPS, 1, ,, 2, B, 3, C\n", {"LOG"}, "TZ=UTC", 0,
     "time,bytes,CPS,value2,B,state\n2026-12-22T06:16:34+00:00,23,1,2,3,C\n", ""},
    {"in InfluxDB line protocol, which refuses an empty field key",
     "22.12.2026 06:16:34,   23, CPS, 1, ,, 2, B, 3, C\n", {"--influx", "LOG"}, "TZ=UTC", 0,
     "tarvold CPS=1,value2=2,B=3,state=\"C\" 1797920194000000000\n", ""},
    {"and in JSON lines",
     "22.12.2026 06:16:34,   23, CPS, 1, ,, 2, ,, 3, C\n", {"--jsonl", "LOG"}, "TZ=UTC", 0,
     "{\"time\":\"2026-12-22T06:16:34+00:00\",\"bytes\":23,\"values\":{\"CPS\":1,\"value2\":2,\"value3\":3},"
     "\"state\":\"C\"}\n", ""},
    {"CSV text cells a spreadsheet takes for formulas are quoted behind a '; numbers, negative too, stay numbers",
     "22.12.2026 06:16:34,   23, CPS, -5, =1+1, -6, @SUM(A1), +7, -2+3\n"
     "22.12.2026 06:16:35,   23, CPS, 1, =1+1, 2, @SUM(A1), 3, =A1&\"x\"\n", {"LOG"}, "TZ=UTC", 0,
     "time,bytes,CPS,\"'=1+1\",\"'@SUM(A1)\",state\n"
     "2026-12-22T06:16:34+00:00,23,-5,-6,7,\"'-2+3\"\n"
     "2026-12-22T06:16:35+00:00,23,1,2,3,\"'=A1&\"\"x\"\"\"\n", ""},
    {"InfluxDB: records that share a time are moved on by 1 us each, so every record line is a point",
     "22.12.2026 06:16:34,   23, CPS, 1, A, 6, B, 7, C\n22.12.2026 06:16:34,   23, CPS, 2, A, 6, B, 7, C\n"
     "22.12.2026 06:16:34,   23, CPS, 3, A, 6, B, 7, C\n22.12.2026 06:16:35,   23, CPS, 4, A, 6, B, 7, C\n"
     "2026-12-22T06:16:36.250Z,   23, CPS, 5, A, 6, B, 7, C\n2026-12-22T06:16:36.250Z,   23, CPS, 6, A, 6, B, 7, C\n",
     {"--influx", "LOG"}, "TZ=UTC", 0,
     "tarvold CPS=1,A=6,B=7,state=\"C\" 1797920194000000000\n"
     "tarvold CPS=2,A=6,B=7,state=\"C\" 1797920194000001000\n"
     "tarvold CPS=3,A=6,B=7,state=\"C\" 1797920194000002000\n"
     "tarvold CPS=4,A=6,B=7,state=\"C\" 1797920195000000000\n"
     "tarvold CPS=5,A=6,B=7,state=\"C\" 1797920196250000000\n"
     "tarvold CPS=6,A=6,B=7,state=\"C\" 1797920196250001000\n", ""},
    {"--since and --until: dates and times with and without an offset (then in the zone of --tz)",
     "22.12.2026 06:16:34,   23, CPS, 1, A, 6, B, 7, C\n22.12.2026 06:16:35,   23, CPS, 2, A, 6, B, 7, C\n"
     "22.12.2026 06:16:36,   23, CPS, 3, A, 6, B, 7, C\n22.12.2026 06:16:37,   23, CPS, 4, A, 6, B, 7, C\n",
     {"--tz", "Europe/Berlin", "--since", "2026-12-22T06:16:35", "--until", "2026-12-22T05:16:37Z", "LOG"},
     "TZ=UTC", 0,
     "time,bytes,CPS,A,B,state\n2026-12-22T06:16:35+01:00,23,2,6,7,C\n2026-12-22T06:16:36+01:00,23,3,6,7,C\n", ""},
    {"a date alone is its midnight; an offset without a colon",
     "21.12.2026 23:59:59,   23, CPS, 1, A, 6, B, 7, C\n22.12.2026 00:00:00,   23, CPS, 2, A, 6, B, 7, C\n"
     "22.12.2026 06:00:00,   23, CPS, 3, A, 6, B, 7, C\n",
     {"--jsonl", "--since", "2026-12-22", "--until", "2026-12-22T06:00:00+0000", "LOG"}, "TZ=UTC", 0,
     "{\"time\":\"2026-12-22T00:00:00+00:00\",\"bytes\":23,\"values\":{\"CPS\":2,\"A\":6,\"B\":7},\"state\":\"C\"}\n",
     ""},
    {"CSV: the columns come from the records in the range only",
     "22.12.2026 06:16:34,   23, CPS, 1, X, 6, Y, 7, C\n22.12.2026 06:16:35,   23, CPS, 2, A, 6, B, 7, C\n",
     {"--since", "2026-12-22T06:16:35Z", "LOG"}, "TZ=UTC", 0,
     "time,bytes,CPS,A,B,state\n2026-12-22T06:16:35+00:00,23,2,6,7,C\n", ""},
    {"CSV: names that differ in their digits only are columns of their own",
     "22.12.2026 06:16:34,   23, CPS, 1, N1, 6, B, 7, C\n22.12.2026 06:16:35,   23, CPS, 2, N2, 6, B, 7, C\n",
     {"LOG"}, "TZ=UTC", 0,
     "time,bytes,CPS,N1,B,N2,state\n2026-12-22T06:16:34+00:00,23,1,6,7,,C\n2026-12-22T06:16:35+00:00,23,2,,7,6,C\n", ""},
    {"a --since that is no time", "", {"--since", "yesterday", "LOG"}, "TZ=UTC", 2, "",
     "--since: 'yesterday' is no ISO 8601 date"},
    {"a span back without a unit", "", {"--since", "-7", "LOG"}, "TZ=UTC", 2, "", "--since: '-7' is no ISO 8601 date"},
    {"a day the month does not have", "", {"--until", "2027-02-29", "LOG"}, "TZ=UTC", 2, "",
     "--until: '2027-02-29' is no ISO 8601 date"},
    {"past --max-names, values are left out and counted",
     "22.12.2026 06:16:34,   23, CPS, 1, A, 6, B, 7, C\n22.12.2026 06:16:35,   23, CPS, 2, X, 6, Y, 7, C\n",
     {"--max-names", "3", "LOG"}, "TZ=UTC", 0,
     "time,bytes,CPS,A,B,state\n2026-12-22T06:16:34+00:00,23,1,6,7,C\n2026-12-22T06:16:35+00:00,23,2,,,C\n",
     "left out: 2 values named past the first 3 names (--max-names takes more)"},
    {"TSV: the moment in seconds, the time at the first record's offset (in order across DST), the values",
     "25.10.2026 02:59:00,   23, CPS, 1, A, 6, B, 7, C\n25.10.2026 02:00:00,   23, CPS, 2, A, 6, B, 7, C\\\n"
     "2026-10-25T02:00:01.250+01:00,   23, CPS, 3, A, 6, B, 7, 8\n",
     {"--tsv", "LOG"}, berlin, 0,
     "seconds\ttime\toffset\tbytes\tCPS\tA\tB\ttoken7\tstate\n"
     "1792889940\t2026-10-25T02:59:00\t7200\t23\t1\t6\t7\t\tC\n"
     "1792890000\t2026-10-25T03:00:00\t7200\t23\t2\t6\t7\t\tC\\\\\n"
     "1792890001.250\t2026-10-25T03:00:01\t7200\t23\t3\t6\t7\t8\t\n",
     ""},
    {"TSV with --events",
     "22.12.2026 06:16:34,   23, CPS, 1, A, 6, B, 7, C\n22.12.2026 06:16:35, port lost: gone\n"
     "22.12.2026 06:16:36, port back\n22.12.2026 06:16:37,    5, ABC\n",
     {"--tsv", "--events", "LOG"}, "TZ=UTC", 0,
     "seconds\ttime\toffset\tevent\tbytes\tCPS\tA\tB\tstate\ttext\n"
     "1797920194\t2026-12-22T06:16:34\t0\trecord\t23\t1\t6\t7\tC\t\n"
     "1797920195\t2026-12-22T06:16:35\t0\tport lost\t\t\t\t\t\tgone\n"
     "1797920196\t2026-12-22T06:16:36\t0\tport back\t\t\t\t\t\t\n"
     "1797920197\t2026-12-22T06:16:37\t0\traw\t5\t\t\t\t\tABC\n",
     ""},
    {"an unknown option", "", {"--xml", "LOG"}, "TZ=UTC", 2, "", "tarvold-export: unknown option --xml"},
    {"an unknown zone", "", {"--tz", "Europe/Nowhere", "LOG"}, "TZ=UTC", 2, "", "--tz Europe/Nowhere: no such zone"},
    {"two formats", "", {"--csv", "--influx", "LOG"}, "TZ=UTC", 2, "", "give one of"},
    {"a file that is not there", "", {"missing.txt"}, "TZ=UTC", 1, "time,bytes,state\n",
     "cannot read missing.txt: No such file or directory"},
    {"a folder", "", {"."}, "TZ=UTC", 1, "time,bytes,state\n", "cannot read .: Is a directory"},
};

// Gives each row a folder and a log file of its own, fills in the placeholders, runs the export
// once and compares status, stdout and stderr. SCOPED_TRACE puts the row's title into a failure
// message, and the EXPECT checks let the remaining rows run after one fails.
TEST(Export, EachFormatAndRuleAsATable)
{
    for (const ExportCase &c : export_cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string log = dir.path + "/12220616.txt";
        std::string text = c.log;
        // The row's text is a C string and would end at a real zero byte, hence the placeholder.
        // Searching from the start each time ends, because what is put in never contains the
        // placeholder itself.
        for (size_t at; (at = text.find("<NUL>")) != std::string::npos;)
            text.replace(at, 5, std::string(1, '\0'));
        // 70,000 characters make the line longer than the export's reading buffer, which is the
        // case these rows are about.
        for (size_t at; (at = text.find("<LONG>")) != std::string::npos;)
            text.replace(at, 6, std::string(70000, 'x'));
        writeTextFile(log, text);
        std::vector<std::string> args;
        for (const std::string &arg : c.args)
            args.push_back(arg == "LOG" ? log : arg);
        Ran run = exportRun(args, dir.path, {c.zone});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        std::string err = c.err;
        // The search goes on behind the inserted path. The path itself could contain "LOG", and a
        // search that began again at the same place would then replace without end.
        for (size_t at = err.find("LOG"); at != std::string::npos; at = err.find("LOG", at + log.size()))
            err.replace(at, 3, log);
        // An empty text is found in every string, so a search would pass whatever stderr held. A
        // row that expects silence needs the exact comparison.
        if (err.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(err), std::string::npos) << run.err;
        }
    }
}

// A record and then a silent read of 0 bytes. The silent read must leave no row and no message, so
// this day gives one CSV line.
const char two_days[] = "21.12.2026 23:59:58,   23, CPS, 1, A, 6, B, 7, C\n"
                        "21.12.2026 23:59:59,    0, \n";
// Starts two seconds after the last stamp above, so the two files in order make one unbroken
// stretch across midnight.
const char next_day[] = "22.12.2026 00:00:01,   23, CPS, 2, A, 6, B, 7, C\n";

// A past day gzip'd reads as it did plain, and several files as one.
TEST(Export, GzippedDaysReadAsPlainOnesAndFilesJoin)
{
    TempDir dir;
    writeTextFile(dir.path + "/12212359.txt", two_days);
    writeTextFile(dir.path + "/12220000.txt", next_day);
    // Starts as a failure, so a status that was never filled in cannot pass for success.
    int status = -1;
    // The -k keeps the plain file beside the .gz, because both are exported and compared.
    runCommand({"gzip", "-k", dir.path + "/12212359.txt"}, 30, {}, &status);
    ASSERT_EQ(status, 0);
    Ran plain = exportRun({dir.path + "/12212359.txt", dir.path + "/12220000.txt"}, dir.path, {"TZ=UTC"});
    Ran gzipped = exportRun({dir.path + "/12212359.txt.gz", dir.path + "/12220000.txt"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    // This fixes the reference itself: one header for both files and the two records in order. The
    // comparisons below need only match plain.out.
    EXPECT_EQ(plain.out, "time,bytes,CPS,A,B,state\n2026-12-21T23:59:58+00:00,23,1,6,7,C\n"
                         "2026-12-22T00:00:01+00:00,23,2,6,7,C\n");
    EXPECT_EQ(gzipped.status, 0) << gzipped.err;
    EXPECT_EQ(gzipped.out, plain.out);
    // Standard input, gzip'd, among the files: kept in a temporary file, it
    // is read twice for CSV's columns and takes its place by its first stamp.
    int in = open((dir.path + "/12212359.txt.gz").c_str(), O_RDONLY | O_CLOEXEC);
    // The later day is named first and the earlier one arrives on standard input, so output equal
    // to plain.out shows that the inputs were put in order by their stamps and not by their place
    // on the command line.
    Process p = startProcess({TARVOLD_EXPORT_PATH, dir.path + "/12220000.txt", "-"}, dir.path, {"TZ=UTC"}, in);
    // Closes only the test's own copy, since the child has the file open as its standard input.
    close(in);
    EXPECT_EQ(waitForExit(p, 30), 0) << p.err_text;
    EXPECT_EQ(p.out_text, plain.out);
    // So is a FIFO (or the shell's <(...)): its bytes come once, and it was
    // read empty the second time, its records lost with status 0.
    std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until somebody opens it for reading, so the writer is a
    // process of its own, started before the export. The paths go in as $0 and $1 and need no
    // quoting in the script, and exec turns the shell into cat, so the status waited for below is
    // cat's.
    Process feeder = startProcess({"sh", "-c", "exec cat \"$0\" >\"$1\"", dir.path + "/12212359.txt.gz", fifo},
                                  dir.path, {});
    Ran piped = exportRun({dir.path + "/12220000.txt", fifo}, dir.path, {"TZ=UTC"});
    // Status 0 means cat could write all of its bytes, so the reader did not close the FIFO early.
    EXPECT_EQ(waitForExit(feeder, 30), 0);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, plain.out);

    // Cut short, the gzip'd file is named as damaged and what came before is read.
    std::string whole = readFile(dir.path + "/12212359.txt.gz");
    // A gzip file ends in 8 bytes of checksum and length. Taking off 12 removes those and the last
    // 4 bytes of the compressed data too, so the cut is in the data and not only in the trailer.
    writeTextFile(dir.path + "/cut.txt.gz", whole.substr(0, whole.size() - 12));
    Ran cut = exportRun({dir.path + "/cut.txt.gz"}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("cut.txt.gz: the gzip data is damaged or cut short"), std::string::npos) << cut.err;
    // Only the first line of stderr is looked at. The second search starts one character past the
    // first hit, so it finds the name only if the message holds it twice.
    std::string damaged = cut.err.substr(0, cut.err.find('\n'));
    EXPECT_EQ(damaged.find("cut.txt.gz", damaged.find("cut.txt.gz") + 1), std::string::npos)
        << "the file is named twice: " << damaged;
}

// The Prometheus textfile: the last record, written beside and renamed over
// the old file, nothing else left in the folder.
TEST(Export, PromFileHoldsTheLastRecordAndIsRenamedIntoPlace)
{
    TempDir dir;
    std::string log = dir.path + "/12220616.txt";
    // The last line is a split record, later than both whole ones. The values expected below are
    // those of the middle line, so a cut record must not replace the last whole one.
    writeTextFile(log, "2026-12-22T06:16:34.123+01:00,   39, CPS, 1, CPM, 15, uSv/hr, 0.09, SLOW\n"
                   "2026-12-22T06:16:36.250+01:00,   39, CPS, 2, CPM, 16, uSv/hr, 0.10, FAST\n"
                   "2026-12-22T06:16:37.000+01:00,   13, CPS, 5, A, 59   \n");
    std::string prom = dir.path + "/textfile/tarvold.prom";
    // The output has a folder apart from the log, so the listing at the end shows exactly what the
    // export left there.
    mkdir((dir.path + "/textfile").c_str(), 0755);
    // The target exists already, so the run has to replace a file and not merely create one.
    writeTextFile(prom, "old\n");
    Ran run = exportRun({"--prom", prom, "--tag", "device=ttyUSB0", log}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    std::string text = readFile(prom);
    EXPECT_NE(text.find("# TYPE tarvold_value gauge\n"), std::string::npos) << text;
    // The leading line end ties the match to the start of a line, and the three samples must
    // follow one another in the order of the record. The value 0.10 keeps its last zero: it is
    // written as it was logged.
    EXPECT_NE(text.find("\ntarvold_value{device=\"ttyUSB0\",name=\"CPS\"} 2\n"
                        "tarvold_value{device=\"ttyUSB0\",name=\"CPM\"} 16\n"
                        "tarvold_value{device=\"ttyUSB0\",name=\"uSv/hr\"} 0.10\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\ntarvold_state{device=\"ttyUSB0\",state=\"FAST\"} 1\n"), std::string::npos) << text;
    // 06:16:36.250 at +01:00 is 05:16:36.250 UTC, which is 1797916596.250 seconds since 1970. The
    // stamp carries its own offset, so the run's TZ has no part in it.
    EXPECT_NE(text.find("\ntarvold_last_record_timestamp_seconds{device=\"ttyUSB0\"} 1797916596.250\n"),
              std::string::npos)
        << text;
    // The file written beside the target before the renaming must be gone, so the folder holds
    // this one name.
    EXPECT_EQ(filesIn(dir.path + "/textfile"), std::vector<std::string>{"tarvold.prom"});

    // A folder that cannot take the file: the message, status 1, nothing left.
    Ran refused = exportRun({"--prom", dir.path + "/none/tarvold.prom", log}, dir.path, {"TZ=UTC"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("cannot write " + dir.path + "/none/tarvold.prom"), std::string::npos) << refused.err;
}

// --prom renames over FILE: a log given there by mistake, or a FILE that is
// one of the inputs, is refused before anything is read or written.
TEST(Export, PromRefusesAFileThatIsNoPromFileOrAnInput)
{
    const char log_text[] = "22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C\n";
    // Each case pairs a command line with the reason it is refused. The first two fail on the name
    // given to --prom, the last two because FILE is also read, once by the same path and once by a
    // relative one.
    struct {
        const char *what;
        std::vector<std::string> args; // LOG: the log, PROM: a .prom file that is there
        const char *err;
    } cases[] = {
        {"the log as FILE, standard input as the input", {"--prom", "LOG"}, "the file name must end in .prom"},
        {"the log as FILE and as the input", {"--prom=LOG", "LOG"}, "the file name must end in .prom"},
        {"a .prom FILE that is also the input", {"--prom", "PROM", "PROM"}, "is also an input"},
        {"the same .prom FILE by another name", {"--prom", "PROM", "./x.prom"}, "is also an input"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string log = dir.path + "/12220616.txt", prom = dir.path + "/x.prom";
        writeTextFile(log, log_text);
        // The .prom file holds a proper log text, so as an input it would be readable. The refusal
        // then has to come from its being FILE and input at once, not from its contents.
        writeTextFile(prom, log_text);
        std::vector<std::string> args;
        for (std::string arg : c.args) {
            // The word can be part of an argument, as in --prom=LOG, so it is searched for and
            // replaced in place instead of being compared whole as in the table test.
            for (const char *word : {"LOG", "PROM"}) {
                size_t at = arg.find(word);
                if (at != std::string::npos)
                    arg.replace(at, strlen(word), word[0] == 'L' ? log : prom);
            }
            args.push_back(arg);
        }
        // The working directory is the case's folder, which makes ./x.prom the same file as the
        // full path in PROM.
        Ran run = exportRun(args, dir.path, {"TZ=UTC"});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(readFile(log), log_text);
        EXPECT_EQ(readFile(prom), log_text);
        // Two files as before: a refused run leaves no half-written one beside them.
        EXPECT_EQ(filesIn(dir.path).size(), 2u);
    }
}

// Debian's python3 (where pandas is python3-pandas) before another on PATH.
std::string python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// What python3's csv module (and pandas, where installed) makes of a CSV.
std::string pythonReads(const std::string &csv_path, int *status)
{
    // The first line printed holds the row count, the header names and the last row's CPS and
    // state. A second line comes only where pandas can be imported; without it the script still
    // ends with status 0. The csv module wants its files opened with newline='', so that it
    // handles line ends itself.
    const char script[] = "import csv, sys\n"
                          "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
                          "print(len(rows), ','.join(rows[0].keys()), rows[-1]['CPS'], rows[-1]['state'])\n"
                          "try:\n"
                          "    import pandas\n"
                          "except ImportError:\n"
                          "    sys.exit(0)\n"
                          "d = pandas.read_csv(sys.argv[1])\n"
                          "d.time = pandas.to_datetime(d.time, utc=True)\n"
                          "print('pandas', len(d), int(d['CPS'].iloc[-1]))\n";
    return runCommand({python(), "-c", script, csv_path}, 60, {}, status);
}

// A day across the autumn DST change, loaded in pandas as the README shows:
// the times come out as one UTC column, in order.
TEST(Export, CsvAcrossADstChangeLoadsInPandasAsTheReadmeShows)
{
    // Asks the same interpreter that runs the snippet later, so the skip is decided by what that
    // python can import.
    int status = -1;
    runCommand({python(), "-c", "import pandas"}, 60, {}, &status);
    if (status != 0)
        GTEST_SKIP() << "pandas is not installed (Debian package python3-pandas)";
    // The example is taken from the README at run time, so a change there that no longer works
    // fails this test. It is the first python block after the line that names the package.
    std::string readme = readFile(README_PATH);
    size_t install = readme.find("apt install python3-pandas");
    ASSERT_NE(install, std::string::npos) << "the README names no package for pandas";
    size_t start = readme.find("```python\n", install);
    ASSERT_NE(start, std::string::npos) << "no python example after it";
    // Ten characters are the opening fence: three backticks, the word python and the line end.
    start += 10;
    std::string snippet = readme.substr(start, readme.find("```", start) - start);
    TempDir dir;
    // In UTC these are 00:59:59 and 01:00:00, one second apart, although the local time steps back
    // by almost an hour. Read without the offsets they would be out of order.
    writeTextFile(dir.path + "/day.txt", "25.10.2026 02:59:59,   23, CPS, 1, A, 6, B, 7, C\n"
                                     "25.10.2026 02:00:00,   23, CPS, 2, A, 6, B, 7, C\n");
    Ran run = exportRun({dir.path + "/day.txt"}, dir.path, {berlin});
    ASSERT_EQ(run.status, 0) << run.err;
    writeTextFile(dir.path + "/day.csv", run.out);
    // The added line uses the name d with a column time, so the README's snippet has to leave its
    // table under that name. It runs in dir.path, beside the day.csv just written.
    std::string script = snippet + "print(d.time.dtype, d.time.is_monotonic_increasing, d.time.iloc[-1].isoformat())\n";
    Process p = startProcess({python(), "-c", script}, dir.path, {});
    EXPECT_EQ(waitForExit(p, 60), 0) << snippet << p.err_text;
    EXPECT_EQ(p.out_text, "datetime64[ns, UTC] True 2026-10-25T01:00:00+00:00\n") << snippet << p.err_text;
}

// A log made by tarvold from a device on a pseudo-terminal: the device's
// records (whole, and one split over two reads) become CSV rows that
// python3's csv module loads.
TEST(Export, LogMadeByTarvoldLoadsWithPythonsCsvModule)
{
    if (!onPath("python3"))
        GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    Pty device = openPty();
    Process logger = startProcess({TARVOLD_PATH, "/D", device.path, "/T", "iso"}, dir.path, {"TZ=Europe/Berlin"});
    // Waits for the logger's start-up text before anything is sent, so the records meet a logger
    // that is already running.
    ASSERT_TRUE(waitForOutput(logger, "for exit.", 10)) << logger.out_text << logger.err_text;
    for (int k = 1; k <= 3; k++) {
        // Each record is 37 bytes with its CR LF, the count looked for at the end of this test.
        // The wait for its echo keeps the records apart: sent without a pause, two of them could
        // end up in one read.
        writeAll(device.master, "CPS, " + std::to_string(k) + ", CPM, 15, uSv/hr, 0.09, SLOW\r\n");
        ASSERT_TRUE(waitForOutput(logger, "CPS, " + std::to_string(k) + ", CPM", 10)) << logger.out_text;
    }
    // A record split over two reads: the quiet between its parts ends the first.
    writeAll(device.master, "CPS, 5, A, 59");
    // The first part must have been logged before the rest is sent. Otherwise both could arrive in
    // one read and make a whole record.
    ASSERT_TRUE(waitForOutput(logger, "CPS, 5, A, 59", 10)) << logger.out_text;
    writeAll(device.master, "6, B, 20, C\r\n");
    ASSERT_TRUE(waitForOutput(logger, "6, B, 20, C", 10)) << logger.out_text;
    kill(logger.pid, SIGTERM);
    ASSERT_EQ(waitForExit(logger, 10), 0) << logger.err_text;
    // The device goes away only after the logger has ended, so the log holds no lines about a lost
    // port.
    closePty(device);

    std::vector<std::string> files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    // The stamps carry their zone: the export's own does not matter.
    Ran run = exportRun({dir.path + "/" + files[0]}, dir.path, {"TZ=America/New_York"});
    // A split record and its rest are normal in a log: they are left out and counted, but the run
    // still counts as a success.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("left out: 1 split record, 1 raw line"), std::string::npos) << run.err;
    writeTextFile(dir.path + "/day.csv", run.out);
    int status = -1;
    std::string read = pythonReads(dir.path + "/day.csv", &status);
    EXPECT_EQ(status, 0) << read;
    // Three rows, the last with CPS 3: neither part of the split record became a row, and the
    // header has no column A or B from it.
    EXPECT_EQ(read.substr(0, read.find('\n') + 1), "3 time,bytes,CPS,CPM,uSv/hr,state 3 SLOW\n") << run.out;
    if (read.find("pandas") != std::string::npos) {
        // The row count and the last CPS again, this time from pandas, which must agree with the
        // csv module.
        EXPECT_NE(read.find("pandas 3 3\n"), std::string::npos) << read;
    }
    // Berlin's time in December, as the log has it, milliseconds and all.
    EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1 + 19, 4).front(), '.') << run.out;
    EXPECT_NE(run.out.find("+01:00,37,3,15,0.09,SLOW\n"), std::string::npos) << run.out;
}

// File names carry no year: a glob across a new year lists January first.
// The inputs (standard input among them) are read in the order of their
// first stamps, and --since -7d keeps the last week across the change.
TEST(Export, InputsComeOutInTimeOrderAndSinceTakesTheLastWeekAcrossANewYear)
{
    TempDir dir;
    // In the order of a shell glob. The CPS value of each file is its place in time, from 0 to 4,
    // so the digits of a correct output read in rising order.
    struct {
        const char *name, *text;
    } files[] = {
        {"01010000.txt", "01.01.2027 00:00:01,   23, CPS, 3, A, 6, B, 7, C\n"},
        {"01051200.txt", "05.01.2027 12:00:00,   23, CPS, 4, A, 6, B, 7, C\n"},
        {"12200000.txt", "20.12.2026 00:00:00,   23, CPS, 0, A, 6, B, 7, C\n"},
        {"12301200.txt", "30.12.2026 12:00:01,   23, CPS, 1, A, 6, B, 7, C\n"},
        {"12312359.txt", "31.12.2026 23:59:59,   23, CPS, 2, A, 6, B, 7, C\n"},
    };
    std::vector<std::string> args = {"--jsonl"};
    for (const auto &f : files) {
        writeTextFile(dir.path + "/" + f.name, f.text);
        // The last day of the old year comes through standard input and stands last on the command
        // line, though its record belongs in the middle. The other files go by bare name, which
        // works because the run's directory is dir.path.
        args.push_back(std::string(f.name) == "12312359.txt" ? "-" : f.name); // as a shell glob lists them
    }
    std::string library = faketimeLibrary();
    int in = open((dir.path + "/12312359.txt").c_str(), O_RDONLY | O_CLOEXEC);
    // Runs the export over all the inputs with the extra options put before them. A run with
    // options gets the fixed clock, since a span such as -7d counts back from now; the run without
    // them needs no clock and so works without libfaketime.
    auto run = [&](const std::vector<std::string> &extra) {
        std::vector<std::string> argv = {TARVOLD_EXPORT_PATH};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), args.begin(), args.end());
        // The child shares the read position with this descriptor. A run leaves it at the end of
        // the file, and without the rewind the next one would find standard input empty.
        lseek(in, 0, SEEK_SET);
        std::vector<std::string> env = {"TZ=UTC"};
        if (!extra.empty()) // a span back from a now of 06.01.2027 12:00
            env = fakeClockEnv(library, {"FAKETIME=@2027-01-06 12:00:00", "TZ=UTC"});
        Process p = startProcess(argv, dir.path, env, in);
        Ran ran;
        ran.status = waitForExit(p, 30);
        ran.out = p.out_text;
        ran.err = p.err_text;
        return ran;
    };
    // Reduces the JSON lines to one digit per record. The searched text "CPS": with its quotes and
    // colon is 6 characters long, so the value starts at at + 6; one character is enough because
    // the values here stay below 10.
    auto counts = [](const std::string &out) {
        std::string seen;
        for (size_t at = out.find("\"CPS\":"); at != std::string::npos; at = out.find("\"CPS\":", at + 1))
            seen += out[at + 6];
        return seen;
    };
    Ran all = run({});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(counts(all.out), "01234") << all.out;
    // The order of the inputs is already checked at this point, so a skip gives up only the spans
    // back from now. The descriptor is closed first because GTEST_SKIP returns from the test.
    if (library.empty() || sanitized) {
        close(in);
        GTEST_SKIP() << (sanitized ? "libfaketime cannot be preloaded ahead of the sanitizers' runtime"
                                   : "libfaketime is not installed (Debian package faketime)");
    }
    // Seven days before 06.01.2027 12:00:00 is 30.12.2026 12:00:00. Record 1, stamped one second
    // later, is just inside, and record 0 of 20.12. falls out.
    Ran week = run({"--since", "-7d"});
    EXPECT_EQ(week.status, 0) << week.err;
    EXPECT_EQ(counts(week.out), "1234") << week.out;
    // One day back is 05.01.2027 12:00:00, the very stamp of record 4. It is left out: the end
    // given with --until is not part of the range.
    Ran until = run({"--since", "-7d", "--until", "-1d"});
    EXPECT_EQ(counts(until.out), "123") << until.out;
    close(in);
}

// The peak memory of a child, in KiB, and the lines it wrote.
long peakKiB(const std::vector<std::string> &args, long *lines)
{
    // Forks by itself because wait4 reports the usage of exactly the child it reaps. The output is
    // counted and thrown away, never kept. The result is -1 if the pipe cannot be made or the
    // child does not end with status 0. The first argument must be a path, as execv does not
    // search PATH.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        // After dup2 the child's standard output is its only write end, so the reader sees the end
        // of the output when the program exits.
        close(pipe_fds[1]);
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        setenv("TZ", "Europe/Berlin", 1);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit leaves without running the exit handlers or flushing
        // the buffers inherited from the test program, and 127 makes the parent return -1.
        _exit(127);
    }
    // The parent has to give up its own write end, or the loop below would never see the end of
    // the pipe.
    close(pipe_fds[1]);
    char chunk[1 << 16];
    ssize_t got;
    *lines = 0;
    // The pipe must be emptied while the child runs: it holds far less than a month of output, and
    // a child with nobody reading would block for good.
    while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0)
        for (ssize_t k = 0; k < got; k++)
            *lines += chunk[k] == '\n';
    close(pipe_fds[0]);
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    // Linux gives ru_maxrss in KiB.
    return usage.ru_maxrss;
}

// A month of one record a second (made here, 140 MB): every format stays in
// 16 MiB, as it would for a year (the memory does not grow with the input).
TEST(Export, AMonthOfRecordsExportsInLittleMemory)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' shadow memory is counted in the peak RSS";
    TempDir dir;
    std::string log = dir.path + "/12010000.txt";
    FILE *out = fopen(log.c_str(), "w");
    ASSERT_NE(out, nullptr);
    // 31 days are 2,678,400 records. At about 52 bytes a line the log is more than eight times the
    // 16 MiB limit, so a format that kept its input in memory could not pass.
    const long records = 31L * 86400;
    for (long second = 0; second < records; second++) {
        long day = second / 86400, rest = second % 86400;
        // Second 3661 of a day becomes 01:01:01: 3661 / 3600, then 3661 / 60 % 60, then 3661 % 60.
        // The values run through short cycles of different lengths, so neighbouring records differ
        // while the names stay the same.
        fprintf(out, "%02ld.12.2026 %02ld:%02ld:%02ld,   23, CPS, %ld, A, %ld, B, %ld, C\n", day + 1, rest / 3600,
                rest / 60 % 60, rest % 60, second % 7, 500 + second % 13, 20 + second % 5);
    }
    // The last buffered lines are written here, so a full disk may show only in this result.
    ASSERT_EQ(fclose(out), 0);
    std::string prom = dir.path + "/x.prom";
    // CSV and TSV write one line more than there are records, their header. With --prom the result
    // goes to the file and stdout stays empty.
    const struct {
        std::vector<std::string> args;
        long lines; // written on stdout
    } cases[] = {
        {{"--prom", prom}, 0}, {{"--csv"}, records + 1}, {{"--tsv"}, records + 1},
        {{"--jsonl"}, records}, {{"--influx"}, records},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {TARVOLD_EXPORT_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(log);
        long lines = 0;
        long kib = peakKiB(argv, &lines);
        // peakKiB gives -1 on a failure, which would pass the upper limit below; this check
        // catches it.
        EXPECT_GT(kib, 0) << "the export failed";
        EXPECT_LE(kib, 16 * 1024);
        EXPECT_EQ(lines, c.lines);
    }
    // The last record is second 2,678,399, and 2,678,399 % 7 is 3, so the file must hold CPS 3. It
    // was written by the first case and is read here after the loop.
    EXPECT_NE(readFile(prom).find("tarvold_value{name=\"CPS\"} 3\n"), std::string::npos) << readFile(prom);
}

// A port nobody listens on now.
int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // The port in the zeroed address is 0, which asks the system to choose a free one, and
    // getsockname then tells which. The number comes in network byte order, hence the ntohs at the
    // return.
    if (bind(s, (struct sockaddr *)&a, sizeof a) != 0 || getsockname(s, (struct sockaddr *)&a, &size) != 0) {
        close(s);
        return -1;
    }
    close(s);
    return ntohs(a.sin_port);
}

// Debian's InfluxDB on 127.0.0.1: a day whose records share seconds (a
// device sending every 0.95 s), sent through the pipe docs/collect.md
// shows, is stored as one point per record line; sent again, it changes
// nothing.
TEST(Export, EveryRecordLineIsAPointInInfluxDB)
{
    if (!onPath("influxd") || !onPath("curl"))
        GTEST_SKIP() << "influxd or curl is not installed (Debian packages influxdb, curl)";
    TempDir dir;
    int http = freePort(), rpc = freePort();
    ASSERT_GT(http, 0);
    std::string config = dir.path + "/influxdb.conf";
    // All the data lies under the test's folder and both addresses are on the loopback with chosen
    // ports, so an InfluxDB already running on the machine with its default ports is not touched.
    writeTextFile(config, "reporting-disabled = true\nbind-address = \"127.0.0.1:" + std::to_string(rpc) +
                              "\"\n[meta]\n  dir = \"" + dir.path + "/meta\"\n[data]\n  dir = \"" + dir.path +
                              "/data\"\n  wal-dir = \"" + dir.path + "/wal\"\n  query-log-enabled = false\n"
                              "[monitor]\n  store-enabled = false\n[http]\n  bind-address = \"127.0.0.1:" +
                              std::to_string(http) + "\"\n  log-enabled = false\n");
    Process server = startProcess({"influxd", "-config", config}, dir.path);
    std::string url = "http://127.0.0.1:" + std::to_string(http);
    bool up = false;
    // Ends on the first answered ping, after 30 s, or as soon as the server process is gone, so a
    // server that fails to start does not cost the whole wait.
    for (double start = now(); !up && secondsSince(start) < 30 && running(server);) {
        int status = -1;
        runCommand({"curl", "-sf", url + "/ping"}, 5, {}, &status);
        up = status == 0;
        if (!up)
            usleep(100000); // the server's start-up has no other sign to wait on
    }
    // The server is stopped and waited for before the skip returns, because its data folder
    // belongs to dir, whose life ends with the test.
    if (!up) {
        kill(server.pid, SIGTERM);
        waitForExit(server, 30);
        GTEST_SKIP() << "influxd did not answer on 127.0.0.1 within 30 s: " << server.err_text.substr(0, 400);
    }
    // 02.01.2027 from 06:00:00, a record every 0.95 s: every 20th second holds two.
    std::string text;
    long lines = 0;
    // The division drops the fraction: k = 0 and 1 both give second 0, k = 20 and 21 both give 19.
    // The 1000 records fall on seconds 0 to 949, so 50 of them share a second with the record
    // before. Points with the same tags and time replace one another in InfluxDB, so without the
    // export's shift of 1 us only 950 would be stored.
    for (long k = 0; k < 1000; k++, lines++) {
        long at = k * 95 / 100;
        char line[128];
        snprintf(line, sizeof line, "02.01.2027 06:%02ld:%02ld,   23, CPS, %ld, A, 6, B, 7, C\n", at / 60, at % 60,
                 k % 9);
        text += line;
    }
    writeTextFile(dir.path + "/01020600.txt", text);
    int status = -1;
    runCommand({"curl", "-sSf", "-XPOST", url + "/query", "--data-urlencode", "q=CREATE DATABASE tarvold"}, 30, {},
               &status);
    ASSERT_EQ(status, 0);
    // The path and the URL are in single quotes, as the & in the URL would otherwise end the
    // command for the shell. The precision ns matches the times the export writes.
    std::string pipe = std::string(TARVOLD_EXPORT_PATH) + " --influx --tag device=ttyUSB0 '" + dir.path +
                       "/01020600.txt' | curl -sSf "
                       "--data-binary @- '" + url + "/write?db=tarvold&precision=ns'";
    // Asks how many points hold a CPS value. The answer's first row is a time and then the count,
    // as in [[time,1000]], so the number starts behind the first comma after the brackets, and
    // atol stops at the bracket that follows. An answer without such a row gives -1, which equals
    // no expected count.
    auto count = [&]() {
        std::string answer = runCommand({"curl", "-sSf", "-G", url + "/query", "--data-urlencode", "db=tarvold",
                                         "--data-urlencode", "q=SELECT COUNT(CPS) FROM tarvold"},
                                        30);
        size_t at = answer.find("\"values\":[[");
        at = at == std::string::npos ? at : answer.find(',', at);
        return at == std::string::npos ? -1 : atol(answer.c_str() + at + 1);
    };
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round == 1 ? "sent once" : "sent twice");
        // With pipefail the status is also a failure when the export fails and curl does not. The
        // -f in the command makes curl fail on an HTTP error.
        runCommand({"bash", "-o", "pipefail", "-c", pipe}, 60, {"TZ=UTC"}, &status);
        EXPECT_EQ(status, 0);
        // In the second round the same log gives the same times and tags, so every point replaces
        // itself and the count stays at 1000. This holds only while the shifted times depend on
        // nothing but the log.
        EXPECT_EQ(count(), lines);
    }
    kill(server.pid, SIGTERM);
    waitForExit(server, 30);
}

} // namespace
