// Fuzz target: the log line parser (logline.h) on any bytes, cut into lines
// at line feeds as tarvold-export cuts a file. Checks what must always hold:
// every pointer it returns stays inside the line, a record has seven tokens
// of at most 11 characters led by the tag with the empty ones last, a stamp's
// fields are in range and its date counts back to itself, and every number
// comes out as JSON reads one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logline.h"

static void inside(const char *from, size_t length, const char *line, size_t size)
{
    if (length == 0)
        return;
    if (from < line || from + length > line + size)
        abort();
}

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
static bool jsonNumber(const char *text)
{
    size_t k = 0;
    if (text[k] == '-')
        k++;
    if (text[k] == '0')
        k++;
    else if (text[k] >= '1' && text[k] <= '9')
        while (text[k] >= '0' && text[k] <= '9')
            k++;
    else
        return false;
    if (text[k] == '.') {
        k++;
        if (text[k] < '0' || text[k] > '9')
            return false;
        while (text[k] >= '0' && text[k] <= '9')
            k++;
    }
    if (text[k] == 'e' || text[k] == 'E') {
        k++;
        if (text[k] == '+' || text[k] == '-')
            k++;
        if (text[k] < '0' || text[k] > '9')
            return false;
        while (text[k] >= '0' && text[k] <= '9')
            k++;
    }
    return text[k] == '\0';
}

static void checkLine(const char *line, size_t size)
{
    LogLine out;
    parseLogLine(line, size, &out);
    if (out.kind < LINE_NO_STAMP || out.kind > LINE_DAMAGED)
        abort();
    if (out.kind == LINE_NO_STAMP)
        return;
    const LogStamp &s = out.stamp;
    inside(s.text, s.text_length, line, size);
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31 || s.hour > 23 || s.minute > 59 || s.second > 60 ||
        s.ms > 999 || s.offset_minutes < -18 * 60 || s.offset_minutes > 18 * 60)
        abort();
    int y, m, d;
    civilFromDays(daysFromCivil(s.year, s.month, 1), &y, &m, &d);
    if (y != s.year || m != s.month || d != 1)
        abort();
    inside(out.body, out.body_length, line, size);
    if (out.kind != LINE_RECORD && out.kind != LINE_SPLIT)
        return;
    if (out.token_length[0] != 4 || memcmp(out.token[0], "CPS,", 4) != 0)
        abort();
    bool empty = false;
    for (int k = 0; k < LOG_TOKENS; k++) {
        inside(out.token[k], out.token_length[k], line, size);
        if (out.token_length[k] > LOG_TOKEN_MAX || (empty && out.token_length[k] > 0))
            abort();
        empty = empty || out.token_length[k] == 0;
        for (size_t j = 0; j < out.token_length[k]; j++)
            if (out.token[k][j] == ' ' || out.token[k][j] == '\r' || out.token[k][j] == '\t')
                abort();
        char normal[LOG_TOKEN_MAX + 4];
        size_t length = normalNumber(out.token[k], out.token_length[k], normal, sizeof normal);
        if ((length > 0) != isLogNumber(out.token[k], out.token_length[k]))
            abort();
        if (length > 0 && (length != strlen(normal) || !jsonNumber(normal)))
            abort();
    }
    if (empty != (out.kind == LINE_SPLIT))
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Each line in a buffer of its own size, so a read past it is the sanitizer's.
    size_t at = 0;
    while (at <= size) {
        const uint8_t *end = (const uint8_t *)memchr(data + at, '\n', size - at);
        size_t length = end != nullptr ? (size_t)(end - (data + at)) : size - at;
        std::string line((const char *)data + at, length);
        char *copy = (char *)malloc(length > 0 ? length : 1);
        memcpy(copy, line.data(), length);
        checkLine(copy, length);
        free(copy);
        at += length + 1;
    }
    return 0;
}
