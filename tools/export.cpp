// tarvold-export: tarvold's log files as data. Reads the files named (plain
// or gzip'd) or standard input, and writes CSV, JSON lines, InfluxDB line
// protocol or a Prometheus textfile.
//
// A record line's values are named by the token before each (its commas
// taken off); a last token that is not a number is its state. Split records
// (a record whose rest came with the next read) and raw lines are left out
// and counted on stderr; with --jsonl --events raw lines, split records and
// the port's lost and back lines come out as events. A stamp without a zone
// is read in the zone of --tz (default: the machine's); in the hour that a
// DST fall-back repeats, a time that steps back by exactly the DST shift is
// the second pass, so the times stay in order.
//
// Exit status: 0; 1 when an input could not be read whole (unreadable, not
// a tarvold log, zero bytes, a damaged line, a line cut short) or the
// Prometheus file could not be written; 2 for a wrong call.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <zlib.h>

#include "export_platform.h"
#include "logline.h"
#include "version.h"

enum Format { FORMAT_CSV, FORMAT_JSONL, FORMAT_INFLUX, FORMAT_PROM };
enum EntryKind { ENTRY_RECORD, ENTRY_SPLIT, ENTRY_RAW, ENTRY_LOST, ENTRY_BACK };

struct Value {
    size_t name; // into names
    std::string number;
};

struct Entry {
    int kind;
    long long epoch; // seconds since 1970 (UTC)
    int ms;          // -1: the stamp has none
    std::string time; // ISO 8601 with the offset, or Z
    int bytes;
    std::vector<Value> values;
    std::string state;
    std::string text; // raw, split and lost entries
};

static std::vector<std::string> names; // in the order first seen
static std::vector<Entry> entries;
static std::vector<std::pair<std::string, std::string>> tags;
static int format = FORMAT_CSV;
static bool events;
static const char *prom_file;
static int status;
static unsigned long split_count, raw_count;

static void usage()
{
    fputs("usage: tarvold-export [--csv | --jsonl [--events] | --influx | --prom FILE]\n"
          "                      [--tag KEY=VALUE]... [--tz ZONE] [LOGFILE...]\n",
          stderr);
    exit(2);
}

static void help()
{
    fputs("usage: tarvold-export [--csv | --jsonl [--events] | --influx | --prom FILE]\n"
          "                      [--tag KEY=VALUE]... [--tz ZONE] [LOGFILE...]\n"
          "Writes the record lines of tarvold's log files (plain or gzip'd; standard\n"
          "input without a LOGFILE, or for -) as data on standard output.\n"
          "  --csv           CSV: time,bytes,<name>...,state (the default)\n"
          "  --jsonl         one JSON object per record line\n"
          "  --events        with --jsonl: raw lines, split records, port lost and back too\n"
          "  --influx        InfluxDB line protocol, measurement tarvold\n"
          "  --prom FILE     the last record's values as a Prometheus textfile\n"
          "  --tag KEY=VALUE a tag (--influx) or label (--prom), such as device=ttyUSB0\n"
          "  --tz ZONE       the zone of stamps without one (default: this machine's)\n"
          "  -h, --help      this text;  -V, --version  the version\n",
          stdout);
    exit(0);
}

// --- Times -----------------------------------------------------------------

// A local time's possible moments: a 15-minute block of local time has one,
// two (the hour a fall-back repeats) or none (the hour a spring-forward
// skips). Real zones change on whole quarter hours, so a block shares them.
struct Block {
    long long key = -1;
    int count = 0;
    long long offset[2]; // local minus UTC, in seconds; [0] the earlier moment's
};
static Block block;
static bool have_last;
static long long last_epoch;

static long long naiveSeconds(const LogStamp &s)
{
    return daysFromCivil(s.year, s.month, s.day) * 86400 + s.hour * 3600 + s.minute * 60 + s.second;
}

// Local time minus UTC at the moment `t`, in seconds, as localtime has it
// (the only time call that every runtime gets right with a TZ rule).
static long long offsetAt(long long t)
{
    time_t moment = (time_t)t;
    const struct tm *local = localtime(&moment);
    if (local == nullptr)
        return 0;
    long long naive = daysFromCivil(local->tm_year + 1900LL, local->tm_mon + 1, local->tm_mday) * 86400 +
                      local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
    return naive - t;
}

// The offsets a day before and a day after bracket any change of the zone
// near the local time `naive`: each gives a moment, which counts if the
// offset in force then is the one that gave it.
static void fillBlock(long long naive, long long key)
{
    block.key = key;
    block.count = 0;
    long long tried[2] = {offsetAt(naive - 86400), offsetAt(naive + 86400)};
    for (long long offset : tried) {
        if (offsetAt(naive - offset) != offset)
            continue;
        if (block.count == 1 && block.offset[0] == offset)
            continue;
        block.offset[block.count++] = offset;
    }
    if (block.count == 2 && block.offset[0] < block.offset[1]) { // the earlier moment first
        long long swap = block.offset[0];
        block.offset[0] = block.offset[1];
        block.offset[1] = swap;
    }
    if (block.count == 0) // skipped by a spring-forward: read with the offset before it
        block.offset[block.count++] = tried[0];
}

// Digits into `out`, `width` of them, from the right (a day's 86,400 stamps
// make this the export's busiest formatting: snprintf took a fifth of it).
static void putDigits(char *out, long long value, int width)
{
    for (int k = width - 1; k >= 0; k--) {
        out[k] = (char)('0' + value % 10);
        value /= 10;
    }
}

static void isoText(std::string &out, const LogStamp &s, long long offset_seconds)
{
    char text[32] = "YYYY-MM-DDThh:mm:ss+hh:mm";
    long long minutes = offset_seconds / 60;
    if (minutes < 0) {
        text[19] = '-';
        minutes = -minutes;
    }
    putDigits(text, s.year, 4);
    putDigits(text + 5, s.month, 2);
    putDigits(text + 8, s.day, 2);
    putDigits(text + 11, s.hour, 2);
    putDigits(text + 14, s.minute, 2);
    putDigits(text + 17, s.second, 2);
    putDigits(text + 20, minutes / 60 % 100, 2);
    putDigits(text + 23, minutes % 60, 2);
    out.assign(text, 25);
}

// The moment of a stamp and its ISO 8601 text.
static void stampTime(const LogStamp &s, Entry &e)
{
    e.ms = s.ms;
    long long naive = naiveSeconds(s);
    if (s.form != STAMP_LOCAL) {
        e.epoch = naive - (long long)s.offset_minutes * 60;
        e.time.assign(s.text, s.text_length);
    } else {
        long long key = naive >= 0 ? naive / 900 : (naive - 899) / 900;
        if (key != block.key)
            fillBlock(naive, key);
        int pick = 0;
        if (block.count == 2 && have_last && naive - block.offset[0] < last_epoch &&
            naive - block.offset[1] >= last_epoch)
            pick = 1; // back by the DST shift: the repeated hour's second pass
        e.epoch = naive - block.offset[pick];
        isoText(e.time, s, block.offset[pick]);
    }
    have_last = true;
    last_epoch = e.epoch;
}

// --- Reading ---------------------------------------------------------------

static void note(const char *source, const char *format_text, long line)
{
    fprintf(stderr, "tarvold-export: %s: ", source);
    fprintf(stderr, format_text, line);
    fputc('\n', stderr);
    status = 1;
}

static size_t nameIndex(const char *text, size_t length)
{
    std::string name(text, length);
    for (size_t k = 0; k < names.size(); k++)
        if (names[k] == name)
            return k;
    names.push_back(name);
    return names.size() - 1;
}

static bool numberToken(const char *text, size_t length, std::string &out)
{
    while (length > 0 && text[length - 1] == ',')
        length--;
    char normal[LOG_TOKEN_MAX + 4];
    size_t size = normalNumber(text, length, normal, sizeof normal);
    if (size == 0)
        return false;
    out.assign(normal, size);
    return true;
}

// The length of the valid UTF-8 sequence at `text`, 0 when there is none.
static size_t utf8Length(const unsigned char *text, size_t left)
{
    unsigned char c = text[0];
    size_t length = c < 0x80 ? 1 : c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (length == 0 || length > left)
        return 0;
    for (size_t k = 1; k < length; k++)
        if ((text[k] & 0xc0) != 0x80)
            return 0;
    if ((c == 0xe0 && text[1] < 0xa0) || (c == 0xed && text[1] > 0x9f) || (c == 0xf0 && text[1] < 0x90) ||
        (c == 0xf4 && text[1] > 0x8f))
        return 0;
    return length;
}

// `text` as UTF-8: each byte that is no part of a valid sequence becomes
// U+FFFD, so every format (and pandas, which refuses a whole file for one
// such byte) reads the same text.
static std::string utf8Text(const char *text, size_t size)
{
    std::string out;
    out.reserve(size);
    const unsigned char *bytes = (const unsigned char *)text;
    for (size_t k = 0; k < size;) {
        size_t length = utf8Length(bytes + k, size - k);
        if (length == 0) {
            out += "\xef\xbf\xbd";
            k++;
        } else {
            out.append(text + k, length);
            k += length;
        }
    }
    return out;
}

// The name a token gives: its commas taken off, as UTF-8.
static std::string tokenName(const LogLine &line, int k)
{
    size_t length = line.token_length[k];
    while (length > 0 && line.token[k][length - 1] == ',')
        length--;
    return utf8Text(line.token[k], length);
}

// The names of CSV's own columns (and "time" is InfluxDB's own too).
static bool columnName(const std::string &name)
{
    return name == "time" || name == "bytes" || name == "state";
}

// A record's values, each named by the token before it (the tag names the
// first; a number after a number is named by its place, "token4"), and its
// state: a last token that is no number.
static void recordValues(const LogLine &line, Entry &e)
{
    std::string number[LOG_TOKENS];
    bool is_number[LOG_TOKENS] = {};
    for (int k = 1; k < LOG_TOKENS; k++)
        is_number[k] = numberToken(line.token[k], line.token_length[k], number[k]);
    for (int k = 1; k < LOG_TOKENS; k++) {
        if (!is_number[k])
            continue;
        std::string base = is_number[k - 1] ? "token" + std::to_string(k + 1) : tokenName(line, k - 1);
        // The same name twice in one record: the second is name_2; a name
        // of the fixed columns (time, bytes, state) is name_2 at once.
        int again = 2;
        std::string name = columnName(base) ? base + "_" + std::to_string(again++) : base;
        for (;; again++) {
            size_t index = nameIndex(name.data(), name.size());
            bool taken = false;
            for (const Value &v : e.values)
                taken = taken || v.name == index;
            if (!taken) {
                e.values.push_back(Value{index, number[k]});
                break;
            }
            name = base + "_" + std::to_string(again);
        }
    }
    if (!is_number[LOG_TOKENS - 1])
        e.state = tokenName(line, LOG_TOKENS - 1);
}

static void readText(const char *source, const std::string &text)
{
    if (text.empty())
        return;
    // A Windows log ends every line in CR LF: only a file whose every line
    // does has its CRs taken off, so a raw line's own CR stays in an LF log.
    bool crlf = true;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != '\r') {
            crlf = false;
            break;
        }
    size_t zero = text.find('\0');
    size_t end = zero == std::string::npos ? text.size() : zero;
    long number = 0;
    long damaged = 0;
    Entry *raw = nullptr; // a raw line whose text may go on in the next lines
    for (size_t at = 0; at < end;) {
        size_t stop = text.find('\n', at);
        if (stop == std::string::npos || stop > end) {
            if (zero == std::string::npos)
                note(source, "line %ld is cut short (no line end): left out", number + 1);
            break;
        }
        number++;
        size_t length = stop - at - (crlf && stop > at && text[stop - 1] == '\r');
        LogLine line;
        parseLogLine(text.data() + at, length, &line);
        const char *start = text.data() + at;
        at = stop + 1;
        if (line.kind == LINE_NO_STAMP) {
            if (number == 1) {
                note(source, "not a tarvold log (line %ld has no timestamp)", number);
                return;
            }
            if (raw != nullptr)
                raw->text.append("\n").append(start, length);
            continue;
        }
        raw = nullptr;
        if (line.kind == LINE_SILENT)
            continue;
        if (line.kind == LINE_DAMAGED) {
            if (++damaged <= 5)
                note(source, "line %ld is cut in the middle: left out", number);
            continue;
        }
        Entry e;
        e.values.reserve(LOG_TOKENS / 2);
        e.kind = ENTRY_RECORD;
        e.bytes = line.bytes;
        stampTime(line.stamp, e);
        switch (line.kind) {
        case LINE_RECORD: recordValues(line, e); break;
        case LINE_SPLIT: e.kind = ENTRY_SPLIT; split_count++; break;
        case LINE_RAW: e.kind = ENTRY_RAW; raw_count++; break;
        case LINE_PORT_LOST: e.kind = ENTRY_LOST; break;
        case LINE_PORT_BACK: e.kind = ENTRY_BACK; break;
        }
        if (e.kind != ENTRY_RECORD && !events)
            continue;
        if (e.kind == ENTRY_SPLIT || e.kind == ENTRY_RAW || e.kind == ENTRY_LOST)
            e.text.assign(line.body, line.body_length);
        if (e.kind == ENTRY_SPLIT)
            e.text.erase(e.text.find_last_not_of(' ') + 1); // the empty slots' spaces
        entries.push_back(std::move(e));
        if (entries.back().kind == ENTRY_RAW)
            raw = &entries.back();
    }
    if (damaged > 5)
        note(source, "%ld more lines are cut in the middle: left out", damaged - 5);
    if (zero != std::string::npos)
        note(source, "line %ld holds a zero byte (a binary file, or a tail the disk never finished): the rest is "
                     "left out", number + 1);
}

// The whole input, plain or gzip'd (zlib reads either).
static bool readInput(const char *path, std::string &text)
{
    gzFile in = strcmp(path, "-") == 0 ? gzdopen(0, "rb") : gzopen(path, "rb");
    if (in == nullptr) {
        fprintf(stderr, "tarvold-export: cannot read %s: %s\n", path, errno != 0 ? strerror(errno) : "out of memory");
        status = 1;
        return false;
    }
    gzbuffer(in, 1 << 17);
    char chunk[1 << 16];
    int got;
    while ((got = gzread(in, chunk, sizeof chunk)) > 0)
        text.append(chunk, (size_t)got);
    int code = Z_OK;
    const char *why = gzerror(in, &code);
    bool whole = got == 0 && code == Z_OK; // Z_BUF_ERROR: the gzip data ends early
    // zlib puts the file's name before its reason: the message names it once.
    size_t path_length = strlen(path);
    if (why != nullptr && strncmp(why, path, path_length) == 0 && strncmp(why + path_length, ": ", 2) == 0)
        why += path_length + 2;
    if (!whole && code == Z_ERRNO)
        fprintf(stderr, "tarvold-export: cannot read %s: %s\n", path, strerror(errno));
    else if (!whole)
        fprintf(stderr, "tarvold-export: %s: the gzip data is damaged or cut short (%s)%s\n", path, why,
                text.empty() ? "" : "; what came before it is read");
    gzclose(in);
    if (!whole)
        status = 1;
    return true;
}

// --- Writing ---------------------------------------------------------------

static std::string out;

static void flushOut(bool all = false)
{
    if (out.size() < (1 << 16) && !all)
        return;
    if (fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
        fprintf(stderr, "tarvold-export: cannot write the output: %s\n", strerror(errno));
        exit(1);
    }
    out.clear();
}

// RFC 4180: a field with a comma, a quote, a line end or outer spaces is
// quoted, its quotes doubled.
static void csvField(const std::string &text)
{
    bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
    for (char c : text)
        quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n';
    if (!quote) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// A JSON string or a Prometheus label value: quotes, backslashes and
// control characters escaped, bytes that are no UTF-8 as U+FFFD.
static void quotedText(const std::string &text, bool json)
{
    out += '"';
    const unsigned char *bytes = (const unsigned char *)text.data();
    for (size_t k = 0; k < text.size();) {
        unsigned char c = bytes[k];
        size_t length = utf8Length(bytes + k, text.size() - k);
        if (length == 0) {
            out += "\xef\xbf\xbd";
            k++;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (json && c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.append(text, k, length);
        }
        k += length;
    }
    out += '"';
}

// InfluxDB line protocol: `special` (with the backslash) escaped by a backslash.
static void influxText(const std::string &text, const char *special)
{
    for (char c : text) {
        if (c == '\\' || strchr(special, c) != nullptr)
            out += '\\';
        out += c;
    }
}

static const char *entryName(int kind)
{
    switch (kind) {
    case ENTRY_SPLIT: return "split record";
    case ENTRY_RAW: return "raw";
    case ENTRY_LOST: return "port lost";
    case ENTRY_BACK: return "port back";
    }
    return "record";
}

static std::string trimmedLineEnds(const std::string &text)
{
    size_t length = text.size();
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        length--;
    return text.substr(0, length);
}

static void writeCsv()
{
    out += "time,bytes";
    for (const std::string &name : names) {
        out += ',';
        csvField(name);
    }
    out += ",state\n";
    std::vector<const std::string *> row(names.size());
    for (const Entry &e : entries) {
        out += e.time;
        out += ',';
        out += std::to_string(e.bytes);
        for (auto &cell : row)
            cell = nullptr;
        for (const Value &v : e.values)
            row[v.name] = &v.number;
        for (const std::string *cell : row) {
            out += ',';
            if (cell != nullptr)
                out += *cell;
        }
        out += ',';
        csvField(e.state);
        out += '\n';
        flushOut();
    }
}

static void writeJsonl()
{
    for (const Entry &e : entries) {
        out += "{\"time\":\"";
        out += e.time;
        out += '"';
        if (e.kind != ENTRY_RECORD) {
            out += ",\"event\":\"";
            out += entryName(e.kind);
            out += '"';
        }
        if (e.kind != ENTRY_LOST && e.kind != ENTRY_BACK) {
            out += ",\"bytes\":";
            out += std::to_string(e.bytes);
        }
        if (e.kind == ENTRY_RECORD) {
            out += ",\"values\":{";
            for (size_t k = 0; k < e.values.size(); k++) {
                if (k > 0)
                    out += ',';
                quotedText(names[e.values[k].name], true);
                out += ':';
                out += e.values[k].number;
            }
            out += '}';
            if (!e.state.empty()) {
                out += ",\"state\":";
                quotedText(e.state, true);
            }
        } else if (e.kind != ENTRY_BACK) {
            out += ",\"text\":";
            quotedText(trimmedLineEnds(e.text), true);
        }
        out += "}\n";
        flushOut();
    }
}

static void writeInflux()
{
    char stamp[32];
    for (const Entry &e : entries) {
        out += "tarvold";
        for (const auto &tag : tags) {
            out += ',';
            influxText(tag.first, ",= ");
            out += '=';
            influxText(tag.second, ",= ");
        }
        char separator = ' ';
        for (const Value &v : e.values) {
            out += separator;
            separator = ',';
            influxText(names[v.name], ",= ");
            out += '=';
            out += v.number;
        }
        if (!e.state.empty()) {
            out += separator;
            out += "state=\"";
            influxText(e.state, "\"");
            out += '"';
        }
        snprintf(stamp, sizeof stamp, " %lld\n", e.epoch * 1000000000LL + (e.ms > 0 ? e.ms * 1000000LL : 0));
        out += stamp;
        flushOut();
    }
}

static void promLabels(const char *extra_name, const std::string *extra_value)
{
    if (tags.empty() && extra_name == nullptr)
        return;
    out += '{';
    bool first = true;
    for (const auto &tag : tags) {
        if (!first)
            out += ',';
        first = false;
        out += tag.first;
        out += '=';
        quotedText(tag.second, false);
    }
    if (extra_name != nullptr) {
        if (!first)
            out += ',';
        out += extra_name;
        out += '=';
        quotedText(*extra_value, false);
    }
    out += '}';
}

// The last record line, written to a file of its own beside FILE and renamed
// over it, so the collector never reads half of it.
static void writeProm()
{
    const Entry *last = nullptr;
    for (const Entry &e : entries)
        if (e.kind == ENTRY_RECORD)
            last = &e;
    out += "# HELP tarvold_value The last record line's values, each by the name the device gives it.\n"
           "# TYPE tarvold_value gauge\n";
    if (last != nullptr)
        for (const Value &v : last->values) {
            out += "tarvold_value";
            promLabels("name", &names[v.name]);
            out += ' ';
            out += v.number;
            out += '\n';
        }
    out += "# HELP tarvold_state The last record line's state (its last token, when no number).\n"
           "# TYPE tarvold_state gauge\n";
    if (last != nullptr && !last->state.empty()) {
        out += "tarvold_state";
        promLabels("state", &last->state);
        out += " 1\n";
    }
    out += "# HELP tarvold_last_record_timestamp_seconds When the last record line was logged.\n"
           "# TYPE tarvold_last_record_timestamp_seconds gauge\n";
    if (last != nullptr) {
        char seconds[48];
        if (last->ms >= 0)
            snprintf(seconds, sizeof seconds, "%lld.%03d", last->epoch, last->ms);
        else
            snprintf(seconds, sizeof seconds, "%lld", last->epoch);
        out += "tarvold_last_record_timestamp_seconds";
        promLabels(nullptr, nullptr);
        out += ' ';
        out += seconds;
        out += '\n';
    }
    std::string temporary = std::string(prom_file) + "." + std::to_string(processNumber()) + ".tmp";
    FILE *file = fopen(temporary.c_str(), "wb");
    bool written = file != nullptr && fwrite(out.data(), 1, out.size(), file) == out.size();
    int code = errno;
    if (file != nullptr && fclose(file) != 0 && written) {
        written = false;
        code = errno;
    }
    char why[512] = "";
    if (!written)
        snprintf(why, sizeof why, "%s", strerror(code));
    if (written && !replaceFile(temporary.c_str(), prom_file, why, sizeof why))
        written = false;
    if (!written) {
        fprintf(stderr, "tarvold-export: cannot write %s: %s\n", prom_file, why);
        remove(temporary.c_str());
        status = 1;
    }
    out.clear();
}

// --- The command line ------------------------------------------------------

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

int main(int argc, char **argv)
{
    binaryStandardStreams();
    std::vector<const char *> inputs;
    const char *zone = nullptr;
    int formats = 0;
    bool options_end = false;
    for (int k = 1; k < argc; k++) {
        const char *arg = argv[k];
        const char *value;
        if (options_end || arg[0] != '-' || strcmp(arg, "-") == 0) {
            inputs.push_back(arg);
        } else if (strcmp(arg, "--") == 0) {
            options_end = true;
        } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            help();
        } else if (strcmp(arg, "-V") == 0 || strcmp(arg, "--version") == 0) {
            printf("tarvold-export %s\n", TARVOLD_VERSION);
            return 0;
        } else if (strcmp(arg, "--csv") == 0) {
            format = FORMAT_CSV, formats++;
        } else if (strcmp(arg, "--jsonl") == 0) {
            format = FORMAT_JSONL, formats++;
        } else if (strcmp(arg, "--influx") == 0) {
            format = FORMAT_INFLUX, formats++;
        } else if (strcmp(arg, "--events") == 0) {
            events = true;
        } else if ((value = optionValue(argc, argv, &k, "--prom")) != nullptr) {
            format = FORMAT_PROM, formats++;
            prom_file = value;
        } else if ((value = optionValue(argc, argv, &k, "--tz")) != nullptr) {
            zone = value;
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
    if (formats > 1) {
        fputs("tarvold-export: give one of --csv, --jsonl, --influx and --prom\n", stderr);
        usage();
    }
    if (events && format != FORMAT_JSONL) {
        fputs("tarvold-export: --events goes with --jsonl\n", stderr);
        usage();
    }
    if (!tags.empty() && format != FORMAT_INFLUX && format != FORMAT_PROM) {
        fputs("tarvold-export: --tag goes with --influx or --prom\n", stderr);
        usage();
    }
    if (format == FORMAT_PROM)
        for (const auto &tag : tags)
            if (!labelName(tag.first)) {
                fprintf(stderr, "tarvold-export: '%s' cannot be a Prometheus label name\n", tag.first.c_str());
                usage();
            }
    if (prom_file != nullptr && prom_file[0] == '\0') {
        fputs("tarvold-export: --prom needs a file name\n", stderr);
        usage();
    }
    // The file is renamed over whatever has the name: a log given as FILE by
    // mistake would be lost. The collector reads *.prom only, so that is all
    // that is taken, and never one of the inputs.
    if (prom_file != nullptr) {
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
    if (inputs.empty())
        inputs.push_back("-");

    for (const char *path : inputs) {
        std::string text;
        if (readInput(path, text))
            readText(strcmp(path, "-") == 0 ? "standard input" : path, text);
    }

    switch (format) {
    case FORMAT_CSV: writeCsv(); break;
    case FORMAT_JSONL: writeJsonl(); break;
    case FORMAT_INFLUX: writeInflux(); break;
    case FORMAT_PROM: writeProm(); break;
    }
    flushOut(true);
    if (fflush(stdout) != 0) {
        fprintf(stderr, "tarvold-export: cannot write the output: %s\n", strerror(errno));
        return 1;
    }
    if (!events && (split_count > 0 || raw_count > 0))
        fprintf(stderr, "tarvold-export: left out: %lu split record%s, %lu raw line%s\n", split_count,
                split_count == 1 ? "" : "s", raw_count, raw_count == 1 ? "" : "s");
    return status;
}
