// Splitting a read into record groups and formatting the cycle's lines.
#include "cycle.h"

#include <cstdio>
#include <cstring>

static const char record_tag[] = "CPS,";

// The token slots, by record group letter and position.
static char a1[SLOT_SIZE], a2[SLOT_SIZE], a3[SLOT_SIZE], a4[SLOT_SIZE], a5[SLOT_SIZE], a6[SLOT_SIZE], a7[SLOT_SIZE];
static char b1[SLOT_SIZE], b2[SLOT_SIZE], b3[SLOT_SIZE], b4[SLOT_SIZE], b5[SLOT_SIZE], b6[SLOT_SIZE], b7[SLOT_SIZE];
static char c1[SLOT_SIZE], c2[SLOT_SIZE], c3[SLOT_SIZE], c4[SLOT_SIZE], c5[SLOT_SIZE], c6[SLOT_SIZE], c7[SLOT_SIZE];
static char d1[SLOT_SIZE], d2[SLOT_SIZE], d3[SLOT_SIZE], d4[SLOT_SIZE], d5[SLOT_SIZE], d6[SLOT_SIZE], d7[SLOT_SIZE];
static char e1[SLOT_SIZE], e2[SLOT_SIZE], e3[SLOT_SIZE], e4[SLOT_SIZE], e5[SLOT_SIZE], e6[SLOT_SIZE], e7[SLOT_SIZE];
static char *const slots[SLOT_COUNT] = {
    a1, a2, a3, a4, a5, a6, a7, b1, b2, b3, b4, b5, b6, b7, c1, c2, c3, c4,
    c5, c6, c7, d1, d2, d3, d4, d5, d6, d7, e1, e2, e3, e4, e5, e6, e7,
};

// Where each token stands in the text. One more than the slots is kept: the
// token after the 35th starts the remainder of a full read.
struct Token {
    size_t start;
    size_t length;
};

static bool isSeparator(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int findTokens(const char *text, Token *tokens, int most)
{
    int count = 0;
    size_t at = 0;
    while (count < most) {
        while (text[at] != '\0' && isSeparator((unsigned char)text[at]))
            at++;
        if (text[at] == '\0')
            break;
        size_t start = at;
        while (text[at] != '\0' && !isSeparator((unsigned char)text[at]))
            at++;
        tokens[count++] = Token{start, at - start};
    }
    return count;
}

// Fills the slots in slot order; a token too long for its slot is cut here,
// but such a token never reaches a record line (see formatCycle).
static void fillSlots(const char *text, const Token *tokens, int count)
{
    for (int k = 0; k < SLOT_COUNT; k++)
        slots[k][0] = '\0';
    for (int k = 0; k < count && k < SLOT_COUNT; k++) {
        size_t length = tokens[k].length < SLOT_SIZE - 1 ? tokens[k].length : SLOT_SIZE - 1;
        memcpy(slots[k], text + tokens[k].start, length);
        slots[k][length] = '\0';
    }
}

// How many groups, from the first, are led by the record tag.
static int taggedGroups(const char *text, const Token *tokens, int count)
{
    int groups = 0;
    while (groups < SLOT_COUNT / GROUP_SIZE) {
        int first = groups * GROUP_SIZE;
        if (first >= count || tokens[first].length != sizeof record_tag - 1 ||
            memcmp(text + tokens[first].start, record_tag, sizeof record_tag - 1) != 0)
            break;
        groups++;
    }
    return groups;
}

// Appends `text` as it is to `out` at `*used`, never past `size`: the
// cycle's lines are made of texts already formatted, so no format is read
// for each.
static void appendText(char *out, size_t size, size_t *used, const char *text)
{
    if (*used >= size)
        return;
    size_t length = strlen(text);
    size_t room = size - *used - 1;
    if (length > room)
        length = room;
    memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
}

// A short text always gets the line feed (its own line end, if any, is
// kept before it); a longer one only when it does not end in one already.
// `count` is the read count as every line shows it ("%4d, ").
static void appendRawLine(char *out, size_t size, size_t *used, const char *when, const char *count,
                          const char *raw)
{
    appendText(out, size, used, when);
    appendText(out, size, used, count);
    appendText(out, size, used, raw);
    size_t length = strlen(raw);
    if (length <= RAW_SHORT || raw[length - 1] != '\n')
        appendText(out, size, used, "\n");
}

// How many of the first `groups` groups come before the first one holding a
// token longer than its slot: that group and the rest of the read go out as
// received rather than with a token cut short.
static int groupsBeforeLongToken(const Token *tokens, int count, int groups)
{
    for (int g = 0; g < groups; g++)
        for (int k = g * GROUP_SIZE; k < (g + 1) * GROUP_SIZE && k < count; k++)
            if (tokens[k].length > SLOT_SIZE - 1)
                return g;
    return groups;
}

// Copies the `n` bytes without their zero bytes into `text` and terminates
// it; returns the length. Whole stretches between zero bytes at a time: a
// read seldom holds one.
static size_t leaveOutZeroBytes(const char *received, int n, char *text)
{
    size_t length = 0;
    const char *from = received;
    const char *end = received + (n > 0 ? n : 0);
    while (from < end) {
        const char *zero = (const char *)memchr(from, '\0', (size_t)(end - from));
        const char *stop = zero != nullptr ? zero : end;
        memcpy(text + length, from, (size_t)(stop - from));
        length += (size_t)(stop - from);
        from = stop + (zero != nullptr ? 1 : 0);
    }
    text[length] = '\0';
    return length;
}

size_t formatCycle(const char *received, int n, const struct tm *when, char *out, size_t size)
{
    char stamp[STAMP_SIZE];
    formatStamp(TIMESTAMP_LOCAL, 0, 0, when, stamp, sizeof stamp);
    return formatCycleStamped(received, n, stamp, out, size);
}

size_t formatCycleStamped(const char *received, int n, const char *when, char *out, size_t size)
{
    size_t used = 0;
    if (size == 0)
        return 0;
    out[0] = '\0';

    char text[READ_SIZE + 1];
    leaveOutZeroBytes(received, n < READ_SIZE ? n : READ_SIZE, text);

    Token tokens[SLOT_COUNT + 1];
    int count = findTokens(text, tokens, SLOT_COUNT + 1);
    fillSlots(text, tokens, count);
    int groups = groupsBeforeLongToken(tokens, count, taggedGroups(text, tokens, count));
    char read_count[16]; // formatted once: every line of the read shows it
    snprintf(read_count, sizeof read_count, "%4d, ", n);

    if (groups == 0) {
        appendRawLine(out, size, &used, when, read_count, text);
        return used;
    }
    for (int g = 0; g < groups; g++) {
        char *const *s = slots + g * GROUP_SIZE;
        appendText(out, size, &used, when);
        appendText(out, size, &used, read_count);
        for (int k = 0; k < GROUP_SIZE; k++) {
            appendText(out, size, &used, s[k]);
            appendText(out, size, &used, k + 1 < GROUP_SIZE ? " " : "\n");
        }
    }
    if (count > groups * GROUP_SIZE)
        appendRawLine(out, size, &used, when, read_count, text + tokens[groups * GROUP_SIZE].start);
    return used;
}

size_t formatNoteLine(const char *text, const struct tm *when, char *out, size_t size)
{
    char stamp[STAMP_SIZE];
    formatStamp(TIMESTAMP_LOCAL, 0, 0, when, stamp, sizeof stamp);
    return formatNoteLineStamped(text, stamp, out, size);
}

size_t formatNoteLineStamped(const char *text, const char *when, char *out, size_t size)
{
    size_t used = 0;
    if (size == 0)
        return 0;
    out[0] = '\0';
    appendText(out, size, &used, when);
    appendText(out, size, &used, text);
    appendText(out, size, &used, "\n");
    return used;
}
