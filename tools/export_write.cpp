// tarvold-export's formats, one row of `writers` each: CSV and TSV (their
// columns known from a first pass), JSON lines and InfluxDB line protocol
// (each entry written when it is read) and the Prometheus textfile (the
// last record only).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "export.h"
#include "export_platform.h"

std::vector<std::pair<std::string, std::string>> tags;
const char *prom_file;
bool events;

// A small number's digits into `out`; their count.
static size_t numberText(char *out, long long value)
{
    char text[24];
    char *at = text + sizeof text;
    unsigned long long left = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        *--at = (char)('0' + left % 10);
        left /= 10;
    } while (left > 0);
    if (value < 0)
        *--at = '-';
    size_t length = (size_t)(text + sizeof text - at);
    memcpy(out, at, length);
    return length;
}

static void putNumber(std::string &out, long long value)
{
    char text[24];
    out.append(text, numberText(text, value));
}

// Each name as a format writes it, made once: a JSON key and its colon, an
// InfluxDB field key and its equals sign.
static void quotedText(std::string &out, const char *text, size_t size, bool json);
static void influxText(std::string &out, const char *text, size_t size, const char *special);

static const std::string &writtenName(std::vector<std::string> &made, int index, bool json)
{
    while (made.size() <= (size_t)index) {
        const std::string &name = names[made.size()];
        std::string text;
        if (json) {
            quotedText(text, name.data(), name.size(), true);
            text += ':';
        } else {
            influxText(text, name.data(), name.size(), ",= ");
            text += '=';
        }
        made.push_back(text);
    }
    return made[(size_t)index];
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

static size_t withoutLineEnds(const std::string &text)
{
    size_t length = text.size();
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        length--;
    return length;
}

// --- CSV -------------------------------------------------------------------

// RFC 4180: a field with a comma, a quote, a line end or outer spaces is
// quoted, its quotes doubled. A text that a spreadsheet would take for a
// formula (=, +, -, @, a tab or a CR first) is quoted and begins with ', as
// OWASP has it for CSV injection; numbers are written as numbers.
static void csvField(std::string &out, const char *text, size_t size)
{
    bool formula = size > 0 && strchr("=+-@\t\r", text[0]) != nullptr && !isLogNumber(text, size);
    bool quote = formula || (size > 0 && (text[0] == ' ' || text[size - 1] == ' '));
    for (size_t k = 0; k < size && !quote; k++)
        quote = text[k] == ',' || text[k] == '"' || text[k] == '\r' || text[k] == '\n';
    if (!quote) {
        out.append(text, size);
        return;
    }
    out += formula ? "\"'" : "\"";
    for (size_t k = 0; k < size; k++) {
        if (text[k] == '"')
            out += '"';
        out += text[k];
    }
    out += '"';
}

static void csvBegin(std::string &out)
{
    out += "time,bytes";
    for (const std::string &name : names) {
        out += ',';
        csvField(out, name.data(), name.size());
    }
    out += ",state\n";
}

// The cells of a record's values in the order of `names`, `separator` before each.
static void valueCells(std::string &out, const Entry &e, char separator)
{
    // The common case: the record has every name, in the columns' order.
    bool in_order = (size_t)e.value_count == names.size();
    for (int v = 0; v < e.value_count && in_order; v++)
        in_order = e.values[v].name == v;
    if (in_order) {
        for (int v = 0; v < e.value_count; v++) {
            out += separator;
            out.append(e.values[v].number, e.values[v].length);
        }
        return;
    }
    static std::vector<int> cell; // the value in each column, -1 for none
    cell.resize(names.size(), -1);
    for (int v = 0; v < e.value_count; v++)
        cell[(size_t)e.values[v].name] = v;
    for (int &at : cell) {
        out += separator;
        if (at >= 0)
            out.append(e.values[at].number, e.values[at].length);
        at = -1;
    }
}

static void csvEntry(std::string &out, const Entry &e)
{
    out.append(e.time, e.time_length);
    out += ',';
    putNumber(out, e.bytes);
    valueCells(out, e, ',');
    out += ',';
    csvField(out, e.state, e.state_length);
    out += '\n';
}

// --- TSV -------------------------------------------------------------------

// A tab, a line end and the backslash escaped by a backslash; bytes that
// are no UTF-8 as U+FFFD.
static void tsvField(std::string &out, const char *text, size_t size)
{
    const unsigned char *bytes = (const unsigned char *)text;
    for (size_t k = 0; k < size;) {
        size_t length = utf8Length(bytes + k, size - k);
        char c = text[k];
        if (length == 0) {
            out += "\xef\xbf\xbd";
            k++;
            continue;
        }
        if (c == '\t' || c == '\n' || c == '\r' || c == '\\') {
            out += '\\';
            out += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
        } else {
            out.append(text + k, length);
        }
        k += length;
    }
}

static bool tsv_started;
static int tsv_offset; // the first entry's: every time is shown at it

static void tsvBegin(std::string &out)
{
    out += events ? "seconds\ttime\toffset\tevent\tbytes" : "seconds\ttime\toffset\tbytes";
    for (const std::string &name : names) {
        out += '\t';
        tsvField(out, name.data(), name.size());
    }
    out += events ? "\tstate\ttext\n" : "\tstate\n";
}

static void tsvEntry(std::string &out, const Entry &e)
{
    if (!tsv_started) {
        tsv_started = true;
        tsv_offset = e.offset;
    }
    // The line's start is made in one buffer, and what a line shares with
    // the one before it (the moment's first digits, the date, the minute)
    // is kept from it.
    char line[96];
    size_t n = 0;
    static char seconds[24];
    static size_t seconds_length;
    static long long last_tens = -(1LL << 62);
    if (e.epoch < 0 || e.epoch / 10 != last_tens) {
        seconds_length = numberText(seconds, e.epoch);
        last_tens = e.epoch < 0 ? -(1LL << 62) : e.epoch / 10;
    } else {
        seconds[seconds_length - 1] = (char)('0' + e.epoch % 10);
    }
    memcpy(line, seconds, seconds_length);
    n = seconds_length;
    if (e.ms >= 0) {
        line[n] = '.';
        putDigits(line + n + 1, e.ms, 3);
        n += 4;
    }
    long long shown = e.epoch + tsv_offset;
    long long minutes = shown >= 0 ? shown / 60 : (shown - 59) / 60;
    static char time[21] = "\tYYYY-MM-DDThh:mm:ss";
    static long long last_minutes = -(1LL << 62);
    if (minutes != last_minutes) {
        long long days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
        long long minute = minutes - days * 1440;
        int year, month, day;
        civilFromDays(days, &year, &month, &day);
        putDigits(time + 1, year, 4);
        putDigits(time + 6, month, 2);
        putDigits(time + 9, day, 2);
        putDigits(time + 12, minute / 60, 2);
        putDigits(time + 15, minute % 60, 2);
        last_minutes = minutes;
    }
    putDigits(time + 18, shown - minutes * 60, 2);
    memcpy(line + n, time, 20);
    n += 20;
    line[n++] = '\t';
    n += numberText(line + n, tsv_offset);
    out.append(line, n);
    if (events) {
        out += '\t';
        out += entryName(e.kind);
    }
    out += '\t';
    if (e.kind != ENTRY_LOST && e.kind != ENTRY_BACK)
        putNumber(out, e.bytes);
    valueCells(out, e, '\t');
    out += '\t';
    tsvField(out, e.state, e.state_length);
    if (events) {
        out += '\t';
        tsvField(out, e.text.data(), withoutLineEnds(e.text));
    }
    out += '\n';
}

// --- JSON lines --------------------------------------------------------------

// A JSON string or a Prometheus label value: quotes, backslashes and
// control characters escaped, bytes that are no UTF-8 as U+FFFD.
static void quotedText(std::string &out, const char *text, size_t size, bool json)
{
    out += '"';
    const unsigned char *bytes = (const unsigned char *)text;
    for (size_t k = 0; k < size;) {
        unsigned char c = bytes[k];
        size_t length = utf8Length(bytes + k, size - k);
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
            out.append(text + k, length);
        }
        k += length;
    }
    out += '"';
}

static void jsonlEntry(std::string &out, const Entry &e)
{
    out += "{\"time\":\"";
    out.append(e.time, e.time_length);
    out += '"';
    if (e.kind != ENTRY_RECORD) {
        out += ",\"event\":\"";
        out += entryName(e.kind);
        out += '"';
    }
    if (e.kind != ENTRY_LOST && e.kind != ENTRY_BACK) {
        out += ",\"bytes\":";
        putNumber(out, e.bytes);
    }
    if (e.kind == ENTRY_RECORD) {
        out += ",\"values\":{";
        static std::vector<std::string> keys;
        for (int k = 0; k < e.value_count; k++) {
            if (k > 0)
                out += ',';
            out += writtenName(keys, e.values[k].name, true);
            out.append(e.values[k].number, e.values[k].length);
        }
        out += '}';
        if (e.state[0] != '\0') {
            out += ",\"state\":";
            quotedText(out, e.state, e.state_length, true);
        }
    } else if (e.kind != ENTRY_BACK) {
        out += ",\"text\":";
        quotedText(out, e.text.data(), withoutLineEnds(e.text), true);
    }
    out += "}\n";
}

// --- InfluxDB line protocol --------------------------------------------------

// `special` (with the backslash) escaped by a backslash.
static void influxText(std::string &out, const char *text, size_t size, const char *special)
{
    for (size_t k = 0; k < size; k++) {
        if (text[k] == '\\' || strchr(special, text[k]) != nullptr)
            out += '\\';
        out += text[k];
    }
}

// InfluxDB keeps one point per series and time: a record whose time equals
// the one before it (two reads in one second) is moved on by 1 us for each
// repeat, the same way every run, so a day sent twice is stored once.
static long long influx_last = -1;
static long long influx_repeats;

static void influxEntry(std::string &out, const Entry &e)
{
    static std::string series; // the measurement and the tags, the same on every line
    if (series.empty()) {
        series = "tarvold";
        for (const auto &tag : tags) {
            series += ',';
            influxText(series, tag.first.data(), tag.first.size(), ",= ");
            series += '=';
            influxText(series, tag.second.data(), tag.second.size(), ",= ");
        }
    }
    out += series;
    static std::vector<std::string> keys;
    char separator = ' ';
    for (int k = 0; k < e.value_count; k++) {
        out += separator;
        separator = ',';
        out += writtenName(keys, e.values[k].name, false);
        out.append(e.values[k].number, e.values[k].length);
    }
    if (e.state[0] != '\0') {
        out += separator;
        out += "state=\"";
        influxText(out, e.state, e.state_length, "\"");
        out += '"';
    }
    long long stamp = e.epoch * 1000000000LL + (e.ms > 0 ? e.ms * 1000000LL : 0);
    influx_repeats = stamp == influx_last ? influx_repeats + 1 : 0;
    influx_last = stamp;
    out += ' ';
    putNumber(out, stamp + influx_repeats * 1000);
    out += '\n';
}

// --- Prometheus textfile -----------------------------------------------------

static bool have_last;
static Entry last;

static void promEntry(std::string &, const Entry &e)
{
    if (e.kind != ENTRY_RECORD)
        return;
    have_last = true;
    last.epoch = e.epoch;
    last.ms = e.ms;
    last.value_count = e.value_count;
    memcpy(last.values, e.values, sizeof last.values);
    memcpy(last.state, e.state, sizeof last.state);
    last.state_length = e.state_length;
}

static void promLabels(std::string &out, const char *extra_name, const char *extra_value)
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
        quotedText(out, tag.second.data(), tag.second.size(), false);
    }
    if (extra_name != nullptr) {
        if (!first)
            out += ',';
        out += extra_name;
        out += '=';
        quotedText(out, extra_value, strlen(extra_value), false);
    }
    out += '}';
}

// The last record line, written to a file of its own beside FILE and renamed
// over it, so the collector never reads half of it.
static void promEnd(std::string &)
{
    std::string out;
    out += "# HELP tarvold_value The last record line's values, each by the name the device gives it.\n"
           "# TYPE tarvold_value gauge\n";
    for (int k = 0; have_last && k < last.value_count; k++) {
        out += "tarvold_value";
        promLabels(out, "name", names[(size_t)last.values[k].name].c_str());
        out += ' ';
        out.append(last.values[k].number, last.values[k].length);
        out += '\n';
    }
    out += "# HELP tarvold_state The last record line's state (its last token, when no number).\n"
           "# TYPE tarvold_state gauge\n";
    if (have_last && last.state[0] != '\0') {
        out += "tarvold_state";
        promLabels(out, "state", last.state);
        out += " 1\n";
    }
    out += "# HELP tarvold_last_record_timestamp_seconds When the last record line was logged.\n"
           "# TYPE tarvold_last_record_timestamp_seconds gauge\n";
    if (have_last) {
        char seconds[48];
        if (last.ms >= 0)
            snprintf(seconds, sizeof seconds, "%lld.%03d", last.epoch, last.ms);
        else
            snprintf(seconds, sizeof seconds, "%lld", last.epoch);
        out += "tarvold_last_record_timestamp_seconds";
        promLabels(out, nullptr, nullptr);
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
}

const Writer writers[] = {
    {"--csv", true, false, true, csvBegin, csvEntry, nullptr},
    {"--tsv", true, true, false, tsvBegin, tsvEntry, nullptr},
    {"--jsonl", false, true, true, nullptr, jsonlEntry, nullptr},
    {"--influx", false, false, false, nullptr, influxEntry, nullptr},
    {"--prom", false, false, false, nullptr, promEntry, promEnd},
};
const size_t writer_count = sizeof writers / sizeof writers[0];
