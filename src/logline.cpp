// Reading tarvold's log lines back: the stamp, the count, the record's tokens.
#include "logline.h"

#include <cstring>

// Takes one log line apart from front to back without copying it: a fixed-width stamp, then a port
// note or a byte count, then the text behind it. parseLogLine() drives this, and the length
// readStamp() returns is where the rest of the parse begins. The pointers handed out are good only
// while the caller keeps the line. The two number functions stand apart from the parse:
// normalNumber() lets isLogNumber() settle the syntax first and then rewrites without checking it
// again.
static const char record_tag[] = "CPS,";

// Overflow is not checked, so `count` must stay small; the calls in this file ask for four digits
// at most.
int digitsValue(const char *text, int count)
{
    int value = 0;
    for (int k = 0; k < count; k++) {
        if (text[k] < '0' || text[k] > '9')
            return -1;
        value = value * 10 + (text[k] - '0');
    }
    return value;
}

// Whether `text` holds the fixed characters of `pattern` where it has them;
// a 'd' in the pattern stands for a digit, looked at by digitsValue().
static bool shaped(const char *text, size_t length, const char *pattern)
{
    size_t size = strlen(pattern);
    // Tested before any character is looked at, so a short line is never read past its end.
    if (length < size)
        return false;
    for (size_t k = 0; k < size; k++) {
        if (pattern[k] == 'd') {
            if (text[k] < '0' || text[k] > '9')
                return false;
        } else if (text[k] != pattern[k]) {
            return false;
        }
    }
    return true;
}

// The day is not checked against the month, so 31.02. passes; second 60 lets a leap second
// through. Lower limits for the time are not needed, as shaped() has already ruled out signs.
static bool inRange(const LogStamp &s)
{
    return s.month >= 1 && s.month <= 12 && s.day >= 1 && s.day <= 31 && s.hour <= 23 && s.minute <= 59 &&
           s.second <= 60;
}

// The stamp at the start of `line` and its ", "; returns the length of both,
// 0 when there is none.
static size_t readStamp(const char *line, size_t length, LogStamp *s)
{
    memset(s, 0, sizeof *s);
    s->text = line;
    if (shaped(line, length, "dd.dd.dddd dd:dd:dd, ")) {
        s->form = STAMP_LOCAL;
        s->day = digitsValue(line, 2);
        s->month = digitsValue(line + 3, 2);
        s->year = digitsValue(line + 6, 4);
        s->hour = digitsValue(line + 11, 2);
        s->minute = digitsValue(line + 14, 2);
        s->second = digitsValue(line + 17, 2);
        s->ms = -1;
        s->text_length = 19;
    } else if (shaped(line, length, "dddd-dd-ddTdd:dd:dd.ddd")) {
        s->year = digitsValue(line, 4);
        s->month = digitsValue(line + 5, 2);
        s->day = digitsValue(line + 8, 2);
        s->hour = digitsValue(line + 11, 2);
        s->minute = digitsValue(line + 14, 2);
        s->second = digitsValue(line + 17, 2);
        s->ms = digitsValue(line + 20, 3);
        // The subtraction cannot wrap: the pattern that just matched is 23 characters long.
        if (shaped(line + 23, length - 23, "Z, ")) {
            s->form = STAMP_UTC;
            s->text_length = 24;
        } else if (shaped(line + 23, length - 23, "+dd:dd, ") || shaped(line + 23, length - 23, "-dd:dd, ")) {
            s->form = STAMP_ISO;
            // "-05:30" gives 5 * 60 + 30 = 330, stored as -330; +18:00 (1080) is still taken,
            // +18:01 is not.
            int minutes = digitsValue(line + 24, 2) * 60 + digitsValue(line + 27, 2);
            if (minutes > 18 * 60)
                return 0;
            s->offset_minutes = line[23] == '-' ? -minutes : minutes;
            s->text_length = 29;
        } else {
            return 0;
        }
    } else {
        return 0;
    }
    // The 2 is the ", " behind the stamp. A real stamp returns at least 21, so 0 is free to mean
    // none.
    return inRange(*s) ? s->text_length + 2 : 0;
}

static bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A record line's text: seven fields between single spaces, the tag first,
// none longer than a slot, the empty ones (slots the read left empty) last.
// Returns LINE_RECORD, LINE_SPLIT or LINE_RAW.
static int readRecord(LogLine *out)
{
    const char *text = out->body;
    size_t length = out->body_length;
    for (size_t k = 0; k < length; k++)
        if (text[k] != ' ' && isSeparator(text[k]))
            return LINE_RAW;
    int fields = 0;
    size_t start = 0;
    // Runs one step past the text so that the last field is closed too; text[length] itself is not
    // read. "CPS, 5 6" with four spaces after it makes seven fields, the last four empty.
    for (size_t k = 0; k <= length; k++) {
        if (k < length && text[k] != ' ')
            continue;
        // Looked at before storing, which keeps the writes inside the token arrays.
        if (fields == LOG_TOKENS)
            return LINE_RAW; // an eighth field
        out->token[fields] = text + start;
        out->token_length[fields] = k - start;
        fields++;
        start = k + 1;
    }
    if (fields != LOG_TOKENS || out->token_length[0] != sizeof record_tag - 1 ||
        memcmp(out->token[0], record_tag, sizeof record_tag - 1) != 0)
        return LINE_RAW;
    // Once a slot is empty the later ones must be too: a filled slot after a gap makes the line
    // raw.
    bool empty_seen = false;
    for (int k = 0; k < LOG_TOKENS; k++) {
        if (out->token_length[k] > LOG_TOKEN_MAX)
            return LINE_RAW;
        if (out->token_length[k] == 0)
            empty_seen = true;
        else if (empty_seen)
            return LINE_RAW;
    }
    return empty_seen ? LINE_SPLIT : LINE_RECORD;
}

void parseLogLine(const char *line, size_t length, LogLine *out)
{
    memset(out, 0, sizeof *out);
    size_t at = readStamp(line, length, &out->stamp);
    if (at == 0) {
        out->kind = LINE_NO_STAMP;
        return;
    }
    const char *rest = line + at;
    size_t left = length - at;
    static const char lost[] = "port lost", back[] = "port back";
    // sizeof counts the terminator, so sizeof lost - 1 is the 9 characters of the note and sizeof
    // lost + 1 is 11, the note with its ": ". A bare "port lost" gets an empty body at the line's
    // end.
    if (left >= sizeof lost - 1 && memcmp(rest, lost, sizeof lost - 1) == 0 &&
        (left == sizeof lost - 1 || (left >= sizeof lost + 1 && memcmp(rest + sizeof lost - 1, ": ", 2) == 0))) {
        out->kind = LINE_PORT_LOST;
        out->body = rest + (left == sizeof lost - 1 ? left : sizeof lost + 1);
        out->body_length = line + length - out->body;
        return;
    }
    if (left == sizeof back - 1 && memcmp(rest, back, left) == 0) {
        out->kind = LINE_PORT_BACK;
        return;
    }
    // "%4d, ": spaces, then digits, then ", ".
    size_t k = 0;
    while (k < left && k < 4 && rest[k] == ' ')
        k++;
    size_t first_digit = k;
    long count = 0;
    // Six digits at most, so the count fits an int; a seventh stands where the comma is expected
    // and makes the line damaged.
    while (k < left && rest[k] >= '0' && rest[k] <= '9' && k - first_digit < 6)
        count = count * 10 + (rest[k++] - '0');
    if (k == first_digit || k + 2 > left || rest[k] != ',' || rest[k + 1] != ' ') {
        out->kind = LINE_DAMAGED;
        return;
    }
    out->bytes = (int)count;
    out->body = rest + k + 2;
    out->body_length = left - k - 2;
    // A count above 0 with no text goes to readRecord(), which finds one empty field and calls it
    // raw.
    if (count == 0 && out->body_length == 0)
        out->kind = LINE_SILENT;
    else
        out->kind = readRecord(out);
}

bool isLogNumber(const char *text, size_t length)
{
    size_t k = 0;
    if (k < length && (text[k] == '+' || text[k] == '-'))
        k++;
    size_t whole = 0, fraction = 0;
    while (k < length && text[k] >= '0' && text[k] <= '9')
        k++, whole++;
    if (k < length && text[k] == '.') {
        k++;
        while (k < length && text[k] >= '0' && text[k] <= '9')
            k++, fraction++;
    }
    // Digits on either side of the point will do: "5." and ".5" pass, "." and "+" do not.
    if (whole + fraction == 0)
        return false;
    if (k < length && (text[k] == 'e' || text[k] == 'E')) {
        k++;
        if (k < length && (text[k] == '+' || text[k] == '-'))
            k++;
        size_t exponent = 0;
        while (k < length && text[k] >= '0' && text[k] <= '9')
            k++, exponent++;
        if (exponent == 0)
            return false;
    }
    return k == length;
}

size_t normalNumber(const char *text, size_t length, char *out, size_t size)
{
    // The result can outgrow the input only by one '0' before a bare point, plus the terminator.
    // No later write looks at `size`, so this test must stay first.
    if (size < length + 3 || !isLogNumber(text, length))
        return 0;
    size_t k = 0, used = 0;
    if (text[k] == '+' || text[k] == '-') {
        if (text[k] == '-')
            out[used++] = '-';
        k++;
    }
    size_t start = k;
    while (k < length && text[k] >= '0' && text[k] <= '9')
        k++;
    size_t lead = start;
    // Stops at the last digit, so "000" leaves "0" and not nothing.
    while (lead + 1 < k && text[lead] == '0')
        lead++; // leading zeros, one kept
    if (lead == k)
        out[used++] = '0'; // ".5"
    else {
        memcpy(out + used, text + lead, k - lead);
        used += k - lead;
    }
    if (k < length && text[k] == '.') {
        size_t point = k++;
        while (k < length && text[k] >= '0' && text[k] <= '9')
            k++;
        // A point with no digits behind it is dropped: "5.e3" becomes "5e3".
        if (k > point + 1) {
            memcpy(out + used, text + point, k - point);
            used += k - point;
        }
    }
    memcpy(out + used, text + k, length - k); // the exponent as written
    used += length - k;
    out[used] = '\0';
    return used;
}
