// Console output in whole lines, on stdout (the cycle's lines) and on
// stderr (the run's warnings): what a stream did not take is left out line
// by line and counted; the count is shown there once it takes output again.
// The log file holds every cycle's line, so nothing of the log is lost.
#include "console.h"

#include <cstdio>
#include <cstring>

// What one stream has shown and missed.
struct Shown {
    ConsoleStream stream;
    const char *note; // the count's line: "%lu", then "s" or ""
    // The part of a line the stream took only in part, shown before anything
    // else. A cycle's lines are far shorter; a longer rest is cut and ended.
    char unfinished[2048];
    size_t unfinished_size;
    unsigned long missed;
    // The stream's last byte was not a line feed: what comes next up to a
    // line feed belongs to the line it shows (a text longer than 19
    // characters without a line end of its own is continued by the next
    // cycle's lines).
    bool mid_line;
    // The lines missed so far are counted at their line feeds; a missed text
    // that ends inside a line leaves the rest of that line to be skipped too.
    bool skipping;
};

static Shown console_out = {
    CONSOLE_OUT,
    "tarvold: %lu line%s not shown here (the console took no output); they are in the log file\n",
    {}, 0, 0, false, false};
static Shown console_err = {CONSOLE_ERR, "tarvold: %lu message%s not shown here (standard error took no output)\n",
                            {}, 0, 0, false, false};

static size_t take(Shown &s, const char *bytes, size_t size)
{
    size_t taken = size > 0 ? consoleWriteNow(s.stream, bytes, size) : 0;
    if (taken > 0)
        s.mid_line = bytes[taken - 1] != '\n';
    return taken;
}

static void miss(Shown &s, const char *text)
{
    if (*text == '\0')
        return;
    for (; *text != '\0'; text++)
        if (*text == '\n')
            s.missed++;
    s.skipping = text[-1] != '\n';
}

// Keeps the rest of a line the stream took in part, from `from` to its
// line feed (or the end of the text); returns where the next line starts.
static const char *keepRestOfLine(Shown &s, const char *from)
{
    const char *end = strchr(from, '\n');
    size_t size = end != nullptr ? (size_t)(end + 1 - from) : strlen(from);
    size_t room = sizeof s.unfinished - s.unfinished_size;
    if (size > room) {
        memcpy(s.unfinished + s.unfinished_size, from, room);
        s.unfinished[sizeof s.unfinished - 1] = '\n';
        s.unfinished_size = sizeof s.unfinished;
    } else {
        memcpy(s.unfinished + s.unfinished_size, from, size);
        s.unfinished_size += size;
    }
    return from + size;
}

// Writes what the stream takes of `text`; true when it took all of it.
// A line it took in part is kept; the lines after it are counted missed.
static bool writeWhole(Shown &s, const char *text, size_t size)
{
    size_t taken = take(s, text, size);
    if (taken == size)
        return true;
    const char *next = text + taken;
    if (s.mid_line)
        next = keepRestOfLine(s, next);
    miss(s, next);
    return false;
}

static bool finishUnfinished(Shown &s)
{
    if (s.unfinished_size == 0)
        return true;
    size_t taken = take(s, s.unfinished, s.unfinished_size);
    memmove(s.unfinished, s.unfinished + taken, s.unfinished_size - taken);
    s.unfinished_size -= taken;
    return s.unfinished_size == 0;
}

static void show(Shown &s, const char *lines)
{
    // On one file (a terminal), stderr waits while stdout has a line taken
    // only in part, so that nothing lands inside it; what it holds back is
    // counted as missed and told when the line is ended.
    if (s.stream == CONSOLE_ERR && console_out.unfinished_size > 0 && consoleOneFile()) {
        miss(s, lines);
        return;
    }
    if (!finishUnfinished(s)) {
        if (s.unfinished[s.unfinished_size - 1] != '\n')
            lines = keepRestOfLine(s, lines); // the begun line goes on in these
        miss(s, lines);
        return;
    }
    if (s.skipping) {
        const char *end = strchr(lines, '\n');
        if (end == nullptr)
            return; // all of it belongs to a line missed
        s.missed++;
        s.skipping = false;
        lines = end + 1;
    }
    if (s.missed > 0 && !s.mid_line) {
        char note[160];
        int size = snprintf(note, sizeof note, s.note, s.missed, s.missed == 1 ? "" : "s");
        unsigned long counted = s.missed;
        s.missed = 0;
        if (!writeWhole(s, note, (size_t)size)) {
            if (s.unfinished_size == 0)
                s.missed = counted; // not begun: the note waits for the next time
            miss(s, lines);
            return;
        }
    }
    writeWhole(s, lines, strlen(lines));
}

void consoleWrite(const char *lines)
{
    // Warnings are rare: a count stderr still owes is tried with every
    // cycle, not only with the next warning.
    if (console_err.missed > 0 || console_err.unfinished_size > 0)
        show(console_err, "");
    bool line_begun = console_out.unfinished_size > 0;
    show(console_out, lines);
    if (line_begun && console_out.unfinished_size == 0 && (console_err.missed > 0 || console_err.unfinished_size > 0))
        show(console_err, ""); // held while stdout ended its line
}

void consoleWarn(const char *lines)
{
    show(console_err, lines);
}

void consoleTell(const char *lines)
{
    consoleWrite(lines);
    if (!consoleOneFile())
        consoleWarn(lines);
}
