// tarvold-export: tarvold's log files as data. Reads the files named (plain
// or gzip'd) or standard input, one line at a time, and writes CSV, TSV,
// JSON lines, InfluxDB line protocol or a Prometheus textfile as it reads.
//
// A record line's values are named by the token before each (its commas
// taken off); a last token that is not a number is its state. Split records
// (a record whose rest came with the next read) and raw lines are left out
// and counted on stderr; with --events (JSON lines, TSV) raw lines, split
// records and the port's lost and back lines come out as events. The inputs
// are read in the order of their first stamps, so the files of a glob across
// a new year (their names carry no year) come out in time order. CSV and
// TSV need every name for their first line: the inputs are read twice
// (standard input kept in a temporary file for that).
//
// Exit status: 0; 1 when an input could not be read whole (unreadable, not
// a tarvold log, zero bytes, a damaged line, a line cut short) or the
// Prometheus file could not be written; 2 for a wrong call.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "export.h"
#include "export_platform.h"
#include "version.h"

static const char usage_text[] =
    "usage: tarvold-export [--csv | --tsv [--events] | --jsonl [--events]\n"
    "                       | --influx | --prom FILE] [--tag KEY=VALUE]...\n"
    "                      [--tz ZONE] [--since TIME] [--until TIME]\n"
    "                      [--max-names N] [LOGFILE...]\n";

static void usage()
{
    fputs(usage_text, stderr);
    exit(2);
}

static void help()
{
    fputs(usage_text, stdout);
    fputs("Writes the record lines of tarvold's log files (plain or gzip'd; standard\n"
          "input without a LOGFILE, or for -) as data on standard output.\n"
          "  --csv           CSV: time,bytes,<name>...,state (the default)\n"
          "  --tsv           tab-separated: seconds,time,offset,bytes,<name>...,state\n"
          "  --jsonl         one JSON object per record line\n"
          "  --events        with --jsonl or --tsv: raw lines, split records, port\n"
          "                  lost and back too\n"
          "  --influx        InfluxDB line protocol, measurement tarvold, a point per\n"
          "                  record line\n"
          "  --prom FILE     the last record's values as a Prometheus textfile\n"
          "  --tag KEY=VALUE a tag (--influx) or label (--prom), such as device=ttyUSB0\n"
          "  --tz ZONE       the zone of stamps without one (default: this machine's)\n"
          "  --since TIME    only records from TIME on: 2026-12-22, 2026-12-22T06:00,\n"
          "                  2026-12-22T06:00:00+01:00 (or Z), or back from now: -7d,\n"
          "                  -12h, -30m, -90s, -2w\n"
          "  --until TIME    only records before TIME\n"
          "  --max-names N   the distinct value names a run takes (default 256)\n"
          "  -h, --help      this text;  -V, --version  the version\n",
          stdout);
    exit(0);
}

static bool labelName(const std::string &key)
{
    if (key.empty() || key.compare(0, 2, "__") == 0 || key == "name" || key == "state")
        return false;
    for (size_t k = 0; k < key.size(); k++) {
        char c = key[k];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(k > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

// The value of an option: "--opt VALUE" or "--opt=VALUE".
static const char *optionValue(int argc, char **argv, int *k, const char *option)
{
    const char *arg = argv[*k];
    size_t size = strlen(option);
    if (strncmp(arg, option, size) != 0)
        return nullptr;
    if (arg[size] == '=')
        return arg + size + 1;
    if (arg[size] != '\0')
        return nullptr;
    if (*k + 1 >= argc) {
        fprintf(stderr, "tarvold-export: %s needs a value\n", option);
        usage();
    }
    return argv[++*k];
}

static std::string out;

static void flushOut(bool all)
{
    if (out.size() < (1 << 16) && !all)
        return;
    if (fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
        fprintf(stderr, "tarvold-export: cannot write the output: %s\n", strerror(errno));
        exit(1);
    }
    out.clear();
}

struct Source {
    const char *path;
    long long first; // its first stamp, in ms; the lowest for none
    size_t place;    // in the command line
    int spool;       // its bytes, when it is read more than once but can be read once only; -1
};

static Input *openSource(const Source &s, bool quiet)
{
    return openInput(s.path, s.spool >= 0 ? rewoundDescriptor(s.spool) : -1, quiet);
}

// One pass over the inputs: each entry in the time range to `writer`
// (none in the first pass, which only learns the names).
static void pass(const std::vector<Source> &sources, const Writer *writer, bool quiet)
{
    forgetShape();
    forgetTimes();
    Entry e;
    for (const Source &s : sources) {
        Input *in = openSource(s, quiet);
        if (in == nullptr)
            continue;
        if (writer == nullptr && !has_since && !has_until) {
            collectNames(in);
            closeInput(in, true);
            continue;
        }
        while (nextEntry(in, e, events, quiet)) {
            if (writer == nullptr)
                continue;
            writer->entry(out, e);
            flushOut(false);
        }
        closeInput(in, quiet);
    }
}

int main(int argc, char **argv)
{
    binaryStandardStreams();
    std::vector<const char *> inputs;
    const char *zone = nullptr, *since = nullptr, *until = nullptr;
    const Writer *writer = &writers[0];
    int formats = 0;
    bool options_end = false;
    for (int k = 1; k < argc; k++) {
        const char *arg = argv[k];
        const char *value;
        const Writer *named = nullptr;
        for (size_t w = 0; w < writer_count; w++)
            if (strcmp(writers[w].option, "--prom") != 0 && strcmp(arg, writers[w].option) == 0)
                named = &writers[w];
        if (options_end || arg[0] != '-' || strcmp(arg, "-") == 0) {
            inputs.push_back(arg);
        } else if (strcmp(arg, "--") == 0) {
            options_end = true;
        } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            help();
        } else if (strcmp(arg, "-V") == 0 || strcmp(arg, "--version") == 0) {
            printf("tarvold-export %s\n", TARVOLD_VERSION);
            return 0;
        } else if (named != nullptr) {
            writer = named, formats++;
        } else if (strcmp(arg, "--events") == 0) {
            events = true;
        } else if ((value = optionValue(argc, argv, &k, "--prom")) != nullptr) {
            for (size_t w = 0; w < writer_count; w++)
                if (strcmp(writers[w].option, "--prom") == 0)
                    writer = &writers[w];
            formats++;
            prom_file = value;
        } else if ((value = optionValue(argc, argv, &k, "--tz")) != nullptr) {
            zone = value;
        } else if ((value = optionValue(argc, argv, &k, "--since")) != nullptr) {
            since = value;
        } else if ((value = optionValue(argc, argv, &k, "--until")) != nullptr) {
            until = value;
        } else if ((value = optionValue(argc, argv, &k, "--max-names")) != nullptr) {
            char *end;
            errno = 0;
            unsigned long long count = strtoull(value, &end, 10);
            if (value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 || count < 1 || count > 1000000) {
                fprintf(stderr, "tarvold-export: --max-names takes a count from 1 to 1000000, not '%s'\n", value);
                usage();
            }
            names_max = (size_t)count;
        } else if ((value = optionValue(argc, argv, &k, "--tag")) != nullptr) {
            const char *equals = strchr(value, '=');
            if (equals == nullptr || equals == value || equals[1] == '\0') {
                fprintf(stderr, "tarvold-export: --tag takes KEY=VALUE, both not empty, not '%s'\n", value);
                usage();
            }
            tags.emplace_back(utf8Text(value, (size_t)(equals - value)), utf8Text(equals + 1, strlen(equals + 1)));
        } else {
            fprintf(stderr, "tarvold-export: unknown option %s\n", arg);
            usage();
        }
    }
    bool prom = prom_file != nullptr;
    bool influx = strcmp(writer->option, "--influx") == 0;
    if (formats > 1) {
        fputs("tarvold-export: give one of --csv, --tsv, --jsonl, --influx and --prom\n", stderr);
        usage();
    }
    if (events && !writer->takes_events) {
        fputs("tarvold-export: --events goes with --jsonl or --tsv\n", stderr);
        usage();
    }
    if (!tags.empty() && !influx && !prom) {
        fputs("tarvold-export: --tag goes with --influx or --prom\n", stderr);
        usage();
    }
    if (prom)
        for (const auto &tag : tags)
            if (!labelName(tag.first)) {
                fprintf(stderr, "tarvold-export: '%s' cannot be a Prometheus label name\n", tag.first.c_str());
                usage();
            }
    if (prom && prom_file[0] == '\0') {
        fputs("tarvold-export: --prom needs a file name\n", stderr);
        usage();
    }
    // The file is renamed over whatever has the name: a log given as FILE by
    // mistake would be lost. The collector reads *.prom only, so that is all
    // that is taken, and never one of the inputs.
    if (prom) {
        size_t length = strlen(prom_file);
        if (length < 5 || strcmp(prom_file + length - 5, ".prom") != 0) {
            fprintf(stderr,
                    "tarvold-export: --prom %s: the file name must end in .prom (the node exporter's textfile "
                    "collector reads only *.prom); nothing written\n",
                    prom_file);
            return 2;
        }
        for (const char *path : inputs)
            if (strcmp(path, "-") != 0 && sameFile(path, prom_file)) {
                fprintf(stderr, "tarvold-export: --prom %s is also an input; nothing written\n", prom_file);
                return 2;
            }
    }
    if (zone != nullptr) {
        char why[512];
        if (!useTimeZone(zone, why, sizeof why)) {
            fprintf(stderr, "tarvold-export: --tz %s: %s\n", zone, why);
            return 2;
        }
    } else {
        useEnvironmentZone();
    }
    // The range, read in the zone of --tz.
    const char *range[2] = {since, until};
    bool *has[2] = {&has_since, &has_until};
    long long *ms[2] = {&since_ms, &until_ms};
    for (int k = 0; k < 2; k++) {
        char why[512];
        if (range[k] == nullptr)
            continue;
        if (!parseTimeArgument(range[k], (long long)time(nullptr), ms[k], why, sizeof why)) {
            fprintf(stderr, "tarvold-export: %s: %s\n", k == 0 ? "--since" : "--until", why);
            usage();
        }
        *has[k] = true;
    }
    if (inputs.empty())
        inputs.push_back("-");
    iso_times = writer->iso_times;

    // An input is read more than once for CSV and TSV, and to find its
    // first stamp among other inputs: standard input, a pipe or a FIFO
    // gives its bytes once, so they go to a temporary file first.
    bool again = writer->names_first || inputs.size() > 1;
    std::vector<Source> sources;
    for (const char *path : inputs) {
        Source s{path, -(1LL << 62), sources.size(), -1};
        if (again && (strcmp(path, "-") == 0 || readOnlyOnce(path))) {
            char why[512];
            s.spool = temporaryDescriptor(why, sizeof why);
            if (s.spool < 0 || !copyInput(path, s.spool, why, sizeof why)) {
                fprintf(stderr, "tarvold-export: cannot keep %s: %s\n",
                        strcmp(path, "-") == 0 ? "standard input" : path, why);
                return 1;
            }
        }
        sources.push_back(s);
    }
    if (sources.size() > 1) {
        for (Source &s : sources) {
            Input *in = openSource(s, true);
            if (in == nullptr)
                continue;
            long long first;
            if (firstMoment(in, &first))
                s.first = first;
            closeInput(in, true);
        }
        std::stable_sort(sources.begin(), sources.end(),
                         [](const Source &a, const Source &b) { return a.first < b.first; });
        status = 0; // the passes tell
    }

    if (writer->names_first) {
        pass(sources, nullptr, true);
        names_frozen = true;
        status = 0;
    }
    if (writer->begin != nullptr)
        writer->begin(out);
    pass(sources, writer, false);
    if (writer->end != nullptr)
        writer->end(out);
    flushOut(true);
    if (fflush(stdout) != 0) {
        fprintf(stderr, "tarvold-export: cannot write the output: %s\n", strerror(errno));
        return 1;
    }
    if (!events && (split_count > 0 || raw_count > 0))
        fprintf(stderr, "tarvold-export: left out: %lu split record%s, %lu raw line%s\n", split_count,
                split_count == 1 ? "" : "s", raw_count, raw_count == 1 ? "" : "s");
    if (values_dropped > 0)
        fprintf(stderr, "tarvold-export: left out: %lu value%s named past the first %lu names (--max-names "
                        "takes more)\n",
                values_dropped, values_dropped == 1 ? "" : "s", (unsigned long)names_max);
    return status;
}
