// Console output in whole lines: what the console did not take is left out
// line by line and counted; the count is shown once the console takes
// output again. The log file holds every line, so nothing is lost.
#include "console.h"

#include <cstdio>
#include <cstring>

// The part of a line the console took only in part, shown before anything
// else. A cycle's lines are far shorter; a longer rest is cut and ended.
static char unfinished[2048];
static size_t unfinished_size;
static unsigned long missed;
// The console's last byte was not a line feed: what comes next up to a
// line feed belongs to the line it shows (a text longer than 19 characters
// without a line end of its own is continued by the next cycle's lines).
static bool mid_line;

static size_t take(const char *bytes, size_t size)
{
    size_t taken = consoleWriteNow(bytes, size);
    if (taken > 0)
        mid_line = bytes[taken - 1] != '\n';
    return taken;
}

// The lines missed so far are counted at their line feeds; a missed text
// that ends inside a line leaves the rest of that line to be skipped too.
static bool skipping;

static void miss(const char *text)
{
    if (*text == '\0')
        return;
    for (; *text != '\0'; text++)
        if (*text == '\n')
            missed++;
    skipping = text[-1] != '\n';
}

// Keeps the rest of a line the console took in part, from `from` to its
// line feed (or the end of the text); returns where the next line starts.
static const char *keepRestOfLine(const char *from)
{
    const char *end = strchr(from, '\n');
    size_t size = end != nullptr ? (size_t)(end + 1 - from) : strlen(from);
    size_t room = sizeof unfinished - unfinished_size;
    if (size > room) {
        memcpy(unfinished + unfinished_size, from, room);
        unfinished[sizeof unfinished - 1] = '\n';
        unfinished_size = sizeof unfinished;
    } else {
        memcpy(unfinished + unfinished_size, from, size);
        unfinished_size += size;
    }
    return from + size;
}

// Writes what the console takes of `text`; true when it took all of it.
// A line it took in part is kept; the lines after it are counted missed.
static bool writeWhole(const char *text, size_t size)
{
    size_t taken = take(text, size);
    if (taken == size)
        return true;
    const char *next = text + taken;
    if (mid_line)
        next = keepRestOfLine(next);
    miss(next);
    return false;
}

static bool finishUnfinished()
{
    if (unfinished_size == 0)
        return true;
    size_t taken = take(unfinished, unfinished_size);
    memmove(unfinished, unfinished + taken, unfinished_size - taken);
    unfinished_size -= taken;
    return unfinished_size == 0;
}

void consoleWrite(const char *lines)
{
    if (!finishUnfinished()) {
        if (unfinished[unfinished_size - 1] != '\n')
            lines = keepRestOfLine(lines); // the begun line goes on in these
        miss(lines);
        return;
    }
    if (skipping) {
        const char *end = strchr(lines, '\n');
        if (end == nullptr)
            return; // all of it belongs to a line missed
        missed++;
        skipping = false;
        lines = end + 1;
    }
    if (missed > 0 && !mid_line) {
        char note[160];
        int size = snprintf(note, sizeof note,
                            "tarvold: %lu line%s not shown here (the console took no output); "
                            "they are in the log file\n",
                            missed, missed == 1 ? "" : "s");
        unsigned long counted = missed;
        missed = 0;
        if (!writeWhole(note, (size_t)size)) {
            if (unfinished_size == 0)
                missed = counted; // not begun: the note waits for the next time
            miss(lines);
            return;
        }
    }
    writeWhole(lines, strlen(lines));
}
