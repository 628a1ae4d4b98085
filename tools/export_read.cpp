// tarvold-export's reading: one line at a time from each input, plain or
// gzip'd, through a fixed buffer, and each line as an entry: its time, its
// values by name, its state. A run's names are kept once, in a hash map.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include <zlib.h>

#include "export.h"

std::vector<std::string> names;
size_t names_max = 256;
bool names_frozen;
unsigned long values_dropped;
int status;
unsigned long split_count, raw_count;
bool has_since, has_until;
long long since_ms, until_ms;

static std::unordered_map<std::string, int> name_map;

enum { BUFFER_SIZE = 1 << 16 }; // far longer than any line the logger writes

int nameIndex(const std::string &name)
{
    auto found = name_map.find(name);
    if (found != name_map.end())
        return found->second;
    if (names_frozen || names.size() >= names_max)
        return -1;
    names.push_back(name);
    name_map.emplace(name, (int)names.size() - 1);
    return (int)names.size() - 1;
}

size_t utf8Length(const unsigned char *text, size_t left)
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

std::string utf8Text(const char *text, size_t size)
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


struct Input {
    gzFile gz = nullptr;
    std::string path, source; // as given; as named in notes
    bool quiet = false;
    char buffer[BUFFER_SIZE];
    size_t at = 0, end = 0;
    bool ended = false;     // the input has no more bytes
    bool decided = false;   // whether CRs come off is known
    bool crlf = false;
    bool overlong = false;  // the line being read did not fit the buffer
    bool overlong_zero = false;
    bool zero_in_buffer = false; // lines are looked at for a zero byte only when there is one
    bool not_log = false;
    long number = 0;        // lines read
    long damaged = 0;
    int read_errno = 0;     // errno of the read that failed
    bool raw_open = false;  // a raw line whose text may go on in the next lines
    bool has_pending = false, has_held = false;
    Entry pending, held, scratch;
};

static void note(Input *in, const char *format_text, long line)
{
    status = 1;
    if (in->quiet)
        return;
    fprintf(stderr, "tarvold-export: %s: ", in->source.c_str());
    fprintf(stderr, format_text, line);
    fputc('\n', stderr);
}

Input *openInput(const char *path, int spool_descriptor, bool quiet)
{
    bool standard = strcmp(path, "-") == 0;
    errno = 0;
    gzFile gz = spool_descriptor >= 0 ? gzdopen(spool_descriptor, "rb")
                : standard            ? gzdopen(0, "rb")
                                      : gzopen(path, "rb");
    if (gz == nullptr) {
        status = 1;
        if (quiet)
            return nullptr;
        fprintf(stderr, "tarvold-export: cannot read %s: %s\n", path, errno != 0 ? strerror(errno) : "out of memory");
        status = 1;
        return nullptr;
    }
    gzbuffer(gz, BUFFER_SIZE / 2); // a plain file is read straight into the line buffer
    Input *in = new Input;
    in->gz = gz;
    in->path = path;
    in->source = standard ? "standard input" : path;
    return in;
}

// A Windows log ends every line in CR LF: only a file whose every line does
// (in its first 64 KiB) has its CRs taken off, so a raw line's own CR stays
// in an LF log.
static void decideLineEnds(Input *in)
{
    in->decided = true;
    in->crlf = false;
    for (size_t k = 0; k < in->end; k++)
        if (in->buffer[k] == '\n') {
            if (k == 0 || in->buffer[k - 1] != '\r')
                return;
            in->crlf = true;
        }
}

static void fill(Input *in)
{
    if (in->at > 0) {
        memmove(in->buffer, in->buffer + in->at, in->end - in->at);
        in->end -= in->at;
        in->at = 0;
    }
    if (in->end == BUFFER_SIZE) { // no line end in all of it: the line is dropped as it goes
        in->overlong = true;
        in->overlong_zero = in->overlong_zero || memchr(in->buffer, '\0', in->end) != nullptr;
        in->end = 0;
    }
    int got = gzread(in->gz, in->buffer + in->end, (unsigned)(BUFFER_SIZE - in->end));
    if (got <= 0) {
        in->ended = true;
        in->read_errno = errno;
    }
    else
        in->end += (size_t)got;
    in->zero_in_buffer = memchr(in->buffer, '\0', in->end) != nullptr;
    if (!in->decided)
        decideLineEnds(in);
}

enum LineState { LINE_OK, LINE_ZERO, LINE_LONG };

// The next line (without its line end); false at the end of the input.
static bool nextLine(Input *in, const char **line, size_t *length, int *state)
{
    for (;;) {
        const char *start = in->buffer + in->at;
        const char *stop = (const char *)memchr(start, '\n', in->end - in->at);
        if (stop != nullptr || (in->ended && (in->at < in->end || in->overlong))) {
            size_t size = stop != nullptr ? (size_t)(stop - start) : in->end - in->at;
            in->at += size + (stop != nullptr);
            in->number++;
            bool zero = (in->zero_in_buffer && memchr(start, '\0', size) != nullptr) || in->overlong_zero;
            *state = zero ? LINE_ZERO : in->overlong ? LINE_LONG : LINE_OK;
            in->overlong = in->overlong_zero = false;
            if (stop == nullptr && *state == LINE_OK) {
                note(in, "line %ld is cut short (no line end): left out", in->number);
                continue;
            }
            if (in->crlf && size > 0 && start[size - 1] == '\r')
                size--;
            *line = start;
            *length = size;
            return true;
        }
        if (in->ended)
            return false;
        fill(in);
    }
}

// --- Records ---------------------------------------------------------------

// The names of CSV's own columns (and "time" is InfluxDB's own too).
static bool columnName(const std::string &name)
{
    return name == "time" || name == "bytes" || name == "state";
}

static size_t withoutCommas(const char *text, size_t length)
{
    while (length > 0 && text[length - 1] == ',')
        length--;
    return length;
}

// `text` as UTF-8 into `out` of `size` bytes (STATE_MAX holds any token).
static size_t utf8Into(char *out, size_t size, const char *text, size_t length)
{
    size_t used = 0;
    const unsigned char *bytes = (const unsigned char *)text;
    for (size_t k = 0; k < length && used + 4 < size;) {
        size_t n = utf8Length(bytes + k, length - k);
        if (n == 0) {
            memcpy(out + used, "\xef\xbf\xbd", 3);
            used += 3;
            k++;
        } else {
            memcpy(out + used, text + k, n);
            used += n;
            k += n;
        }
    }
    out[used] = '\0';
    return used;
}

// The last record's shape: its tokens where they are no number, and which
// number sits where. The records of one device share it, so its names are
// looked up once, not on every line.
struct Shape {
    char key[LOG_TOKENS * (LOG_TOKEN_MAX + 2)];
    size_t key_length = (size_t)-1;
    int count = 0;
    int token[LOG_TOKENS]; // the value's token
    int name[LOG_TOKENS];
    int dropped = 0;
};
static Shape shape;

// The names of a record's values, each named by the token before it (the
// tag names the first; a number after a number is named by its place,
// "token4"; an empty name by its place among the values, "value3").
static void nameValues(const LogLine &line, const bool *is_number)
{
    shape.count = 0;
    shape.dropped = 0;
    for (int k = 1; k < LOG_TOKENS; k++) {
        if (!is_number[k])
            continue;
        std::string base;
        if (is_number[k - 1])
            base = "token" + std::to_string(k + 1);
        else
            base = utf8Text(line.token[k - 1], withoutCommas(line.token[k - 1], line.token_length[k - 1]));
        if (base.empty())
            base = "value" + std::to_string(shape.count + shape.dropped + 1);
        // The same name twice in one record: the second is name_2; a name
        // of the fixed columns (time, bytes, state) is name_2 at once.
        int again = 2;
        std::string name = columnName(base) ? base + "_" + std::to_string(again++) : base;
        for (;; again++) {
            int index = nameIndex(name);
            if (index < 0) {
                shape.dropped++;
                break;
            }
            bool taken = false;
            for (int v = 0; v < shape.count; v++)
                taken = taken || shape.name[v] == index;
            if (!taken) {
                shape.token[shape.count] = k;
                shape.name[shape.count++] = index;
                break;
            }
            name = base + "_" + std::to_string(again);
        }
    }
}

void forgetShape()
{
    shape.key_length = (size_t)-1;
}

// normalNumber, with a short way for the common case: plain digits, no
// leading zero (most of a record's tokens).
static size_t numberInto(const char *text, size_t length, char *out, size_t size)
{
    bool plain = length > 0 && length < size && (length == 1 || text[0] != '0');
    for (size_t k = 0; k < length && plain; k++)
        plain = text[k] >= '0' && text[k] <= '9';
    if (plain) {
        memcpy(out, text, length);
        out[length] = '\0';
        return length;
    }
    return normalNumber(text, length, out, size);
}

static void recordValues(const LogLine &line, Entry &e, bool quiet)
{
    bool is_number[LOG_TOKENS] = {};
    char number[LOG_TOKENS][NUMBER_MAX];
    size_t number_length[LOG_TOKENS] = {};
    char key[sizeof shape.key];
    size_t key_length = 0;
    for (int k = 0; k < LOG_TOKENS; k++) {
        size_t length = withoutCommas(line.token[k], line.token_length[k]);
        number_length[k] = k > 0 ? numberInto(line.token[k], length, number[k], sizeof number[k]) : 0;
        is_number[k] = number_length[k] > 0;
        if (is_number[k]) {
            key[key_length++] = '\x01';
        } else {
            size_t size = line.token_length[k] <= (size_t)LOG_TOKEN_MAX ? line.token_length[k] : (size_t)LOG_TOKEN_MAX;
            memcpy(key + key_length, line.token[k], size);
            key_length += size;
            key[key_length++] = '\x02';
        }
    }
    if (key_length != shape.key_length || memcmp(key, shape.key, key_length) != 0) {
        nameValues(line, is_number);
        memcpy(shape.key, key, key_length);
        shape.key_length = key_length;
    }
    e.value_count = shape.count;
    for (int v = 0; v < shape.count; v++) {
        e.values[v].name = shape.name[v];
        memcpy(e.values[v].number, number[shape.token[v]], NUMBER_MAX);
        e.values[v].length = (unsigned char)number_length[shape.token[v]];
    }
    if (!quiet)
        values_dropped += (unsigned long)shape.dropped;
    e.state[0] = '\0';
    e.state_length = 0;
    if (!is_number[LOG_TOKENS - 1])
        e.state_length = utf8Into(e.state, sizeof e.state, line.token[LOG_TOKENS - 1],
                                  withoutCommas(line.token[LOG_TOKENS - 1], line.token_length[LOG_TOKENS - 1]));
}

// A raw line's text goes on in the lines without a stamp after it, up to
// EVENT_TEXT_MAX bytes.
static void appendText(Entry &e, const char *text, size_t length)
{
    if (e.text.size() >= EVENT_TEXT_MAX)
        return;
    e.text.append("\n");
    e.text.append(text, length < EVENT_TEXT_MAX - e.text.size() ? length : EVENT_TEXT_MAX - e.text.size());
}

bool nextEntry(Input *in, Entry &e, bool events, bool quiet)
{
    in->quiet = quiet;
    if (in->has_held) {
        in->has_held = false;
        std::swap(e, in->held);
        return true;
    }
    const char *text;
    size_t length;
    int state;
    while (!in->not_log && nextLine(in, &text, &length, &state)) {
        if (state != LINE_OK) {
            in->raw_open = false;
            if (++in->damaged <= 5)
                note(in, state == LINE_ZERO ? "line %ld holds a zero byte (a binary file, or a tail the disk never "
                                              "finished): left out"
                                            : "line %ld is longer than a log line can be: left out",
                     in->number);
            continue;
        }
        LogLine line;
        parseLogLine(text, length, &line);
        if (line.kind == LINE_NO_STAMP) {
            if (in->number == 1) {
                note(in, "not a tarvold log (line %ld has no timestamp)", in->number);
                in->not_log = true;
                break;
            }
            if (in->raw_open)
                appendText(in->pending, text, length);
            continue;
        }
        in->raw_open = false;
        if (line.kind == LINE_SILENT)
            continue;
        if (line.kind == LINE_DAMAGED) {
            if (++in->damaged <= 5)
                note(in, "line %ld is cut in the middle: left out", in->number);
            continue;
        }
        int kind = ENTRY_RECORD;
        switch (line.kind) {
        case LINE_SPLIT: kind = ENTRY_SPLIT; break;
        case LINE_RAW: kind = ENTRY_RAW; break;
        case LINE_PORT_LOST: kind = ENTRY_LOST; break;
        case LINE_PORT_BACK: kind = ENTRY_BACK; break;
        }
        // Every stamped line is timed, events or not: the hour a DST
        // fall-back repeats is told by the step back from the line before.
        Entry &cur = events || kind != ENTRY_RECORD ? in->scratch : e;
        stampTime(line.stamp, cur);
        long long ms = cur.epoch * 1000 + (cur.ms > 0 ? cur.ms : 0);
        if ((has_since && ms < since_ms) || (has_until && ms >= until_ms))
            continue;
        if (kind != ENTRY_RECORD && !events) {
            if (!quiet && kind == ENTRY_SPLIT)
                split_count++;
            if (!quiet && kind == ENTRY_RAW)
                raw_count++;
            continue;
        }
        cur.kind = kind;
        cur.bytes = line.bytes;
        cur.value_count = 0;
        cur.state[0] = '\0';
        cur.state_length = 0;
        cur.text.clear();
        if (kind == ENTRY_RECORD)
            recordValues(line, cur, quiet);
        if (!events)
            return true;
        if (kind == ENTRY_SPLIT || kind == ENTRY_RAW || kind == ENTRY_LOST)
            cur.text.assign(line.body, line.body_length);
        if (kind == ENTRY_SPLIT)
            cur.text.erase(cur.text.find_last_not_of(' ') + 1); // the empty slots' spaces
        if (kind == ENTRY_RAW) { // held until the lines that go on with it are read
            in->raw_open = true;
            bool had = in->has_pending;
            if (had)
                std::swap(e, in->pending);
            std::swap(in->pending, cur);
            in->has_pending = true;
            if (had)
                return true;
            continue;
        }
        if (in->has_pending) {
            std::swap(e, in->pending);
            in->has_pending = false;
            std::swap(in->held, cur);
            in->has_held = true;
            return true;
        }
        std::swap(e, cur);
        return true;
    }
    if (in->has_pending) {
        std::swap(e, in->pending);
        in->has_pending = false;
        return true;
    }
    return false;
}

// Whether `a` is `b` but for digits in the same places outside the spans
// that must be the same (the last record's names and state): a record of the
// same shape and names as the one before it. The spaces and commas that
// bound its tokens are no digits, so the tokens lie where they lay.
struct Span {
    size_t at, length;
};

static bool sameShape(const char *a, size_t a_length, const char *b, size_t b_length, const Span *exact, int spans)
{
    if (a_length != b_length)
        return false;
    for (size_t k = 0; k < a_length; k += 8) {
        size_t n = a_length - k < 8 ? a_length - k : 8;
        if (n == 8) { // eight bytes at once (memcmp would be a call for each)
            uint64_t x, y;
            memcpy(&x, a + k, 8);
            memcpy(&y, b + k, 8);
            if (x == y)
                continue;
        }
        for (size_t j = k; j < k + n; j++)
            if (a[j] != b[j] && !(a[j] >= '0' && a[j] <= '9' && b[j] >= '0' && b[j] <= '9'))
                return false;
    }
    for (int s = 0; s < spans; s++) // a few bytes each: compared here, not by a call
        for (size_t j = exact[s].at; j < exact[s].at + exact[s].length; j++)
            if (a[j] != b[j])
                return false;
    return true;
}

void collectNames(Input *in)
{
    in->quiet = true;
    const char *text;
    size_t length;
    int state;
    char last[BUFFER_SIZE]; // the last record line
    size_t last_length = (size_t)-1;
    Span exact[LOG_TOKENS];
    int spans = 0;
    while (nextLine(in, &text, &length, &state)) {
        if (state != LINE_OK || sameShape(text, length, last, last_length, exact, spans))
            continue;
        LogLine line;
        parseLogLine(text, length, &line);
        if (line.kind == LINE_NO_STAMP && in->number == 1)
            return;
        if (line.kind != LINE_RECORD)
            continue;
        recordValues(line, in->scratch, true);
        memcpy(last, text, length);
        last_length = length;
        spans = 0;
        for (int k = 0; k < LOG_TOKENS; k++)
            if (k == 0 || !isLogNumber(line.token[k], withoutCommas(line.token[k], line.token_length[k])))
                exact[spans++] = Span{(size_t)(line.token[k] - text), line.token_length[k]};
    }
}

bool firstMoment(Input *in, long long *ms)
{
    const char *text;
    size_t length;
    int state;
    in->quiet = true;
    while (nextLine(in, &text, &length, &state)) {
        if (state != LINE_OK)
            continue;
        LogLine line;
        parseLogLine(text, length, &line);
        if (line.kind == LINE_NO_STAMP && in->number == 1)
            return false;
        if (line.kind == LINE_NO_STAMP || line.kind == LINE_DAMAGED)
            continue;
        const LogStamp &s = line.stamp;
        long long seconds = s.form == STAMP_LOCAL
                                ? localMoment(s.year, s.month, s.day, s.hour, s.minute, s.second)
                                : daysFromCivil(s.year, s.month, s.day) * 86400 + s.hour * 3600 + s.minute * 60 +
                                      s.second - s.offset_minutes * 60LL;
        *ms = seconds * 1000 + (s.ms > 0 ? s.ms : 0);
        return true;
    }
    return false;
}

void closeInput(Input *in, bool quiet)
{
    in->quiet = quiet;
    if (in->damaged > 5)
        note(in, "%ld more lines are damaged (cut in the middle, a zero byte, too long): left out", in->damaged - 5);
    int code = Z_OK;
    const char *why = gzerror(in->gz, &code);
    bool whole = code == Z_OK; // Z_BUF_ERROR: the gzip data ends early
    // zlib puts the file's name before its reason: the message names it once.
    size_t path_length = in->path.size();
    if (why != nullptr && strncmp(why, in->path.c_str(), path_length) == 0 && strncmp(why + path_length, ": ", 2) == 0)
        why += path_length + 2;
    if (!whole)
        status = 1;
    if (!whole && !quiet) {
        if (code == Z_ERRNO)
            fprintf(stderr, "tarvold-export: cannot read %s: %s\n", in->path.c_str(), strerror(in->read_errno));
        else
            fprintf(stderr, "tarvold-export: %s: the gzip data is damaged or cut short (%s)%s\n", in->path.c_str(),
                    why, in->number == 0 && in->end == 0 ? "" : "; what came before it is read");
    }
    gzclose(in->gz);
    delete in;
}
