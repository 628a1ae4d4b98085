// tarvold-export's times: a stamp's moment and ISO 8601 text, and the times
// --since and --until take.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "export.h"

// A local time's possible moments: a 15-minute block of local time has one,
// two (the hour a fall-back repeats) or none (the hour a spring-forward
// skips). Real zones change on whole quarter hours, so a block shares them.
struct Block {
    long long key = -1;
    int count = 0;
    long long offset[2]; // local minus UTC, in seconds; [0] the earlier moment's
};
static Block block;
bool iso_times = true;
static bool have_last;
static long long last_epoch;

static long long naiveSeconds(long long year, int month, int day, int hour, int minute, int second)
{
    // A day's stamps share their date: it is counted once.
    static long long last_year = -1, last_days;
    static int last_month, last_day;
    if (year != last_year || month != last_month || day != last_day) {
        last_days = daysFromCivil(year, month, day);
        last_year = year, last_month = month, last_day = day;
    }
    return last_days * 86400 + hour * 3600 + minute * 60 + second;
}

// Local time minus UTC at the moment `t`, in seconds, as localtime has it
// (the only time call that every runtime gets right with a TZ rule).
static long long offsetAt(long long t)
{
    time_t moment = (time_t)t;
    const struct tm *local = localtime(&moment);
    if (local == nullptr)
        return 0;
    long long naive = naiveSeconds(local->tm_year + 1900LL, local->tm_mon + 1, local->tm_mday, local->tm_hour,
                                   local->tm_min, local->tm_sec);
    return naive - t;
}

// The offsets a day before and a day after bracket any change of the zone
// near the local time `naive`: each gives a moment, which counts if the
// offset in force then is the one that gave it.
static void fillBlock(Block &b, long long naive, long long key)
{
    b.key = key;
    b.count = 0;
    long long tried[2] = {offsetAt(naive - 86400), offsetAt(naive + 86400)};
    for (long long offset : tried) {
        if (offsetAt(naive - offset) != offset)
            continue;
        if (b.count == 1 && b.offset[0] == offset)
            continue;
        b.offset[b.count++] = offset;
    }
    if (b.count == 2 && b.offset[0] < b.offset[1]) { // the earlier moment first
        long long swap = b.offset[0];
        b.offset[0] = b.offset[1];
        b.offset[1] = swap;
    }
    if (b.count == 0) // skipped by a spring-forward: read with the offset before it
        b.offset[b.count++] = tried[0];
}

static long long blockKey(long long naive)
{
    return naive >= 0 ? naive / 900 : (naive - 899) / 900;
}

// Digits into `out`, `width` of them, from the right (a day's 86,400 stamps
// make this the export's busiest formatting: snprintf took a fifth of it).
void putDigits(char *out, long long value, int width)
{
    for (int k = width - 1; k >= 0; k--) {
        out[k] = (char)('0' + value % 10);
        value /= 10;
    }
}

static void isoText(char *out, const LogStamp &s, long long offset_seconds)
{
    memcpy(out, "YYYY-MM-DDThh:mm:ss+hh:mm", 26);
    long long minutes = offset_seconds / 60;
    if (minutes < 0) {
        out[19] = '-';
        minutes = -minutes;
    }
    putDigits(out, s.year, 4);
    putDigits(out + 5, s.month, 2);
    putDigits(out + 8, s.day, 2);
    putDigits(out + 11, s.hour, 2);
    putDigits(out + 14, s.minute, 2);
    putDigits(out + 17, s.second, 2);
    putDigits(out + 20, minutes / 60 % 100, 2);
    putDigits(out + 23, minutes % 60, 2);
}

void stampTime(const LogStamp &s, Entry &e)
{
    e.ms = s.ms;
    long long naive = naiveSeconds(s.year, s.month, s.day, s.hour, s.minute, s.second);
    if (s.form != STAMP_LOCAL) {
        e.epoch = naive - (long long)s.offset_minutes * 60;
        e.offset = s.offset_minutes * 60;
        size_t length = s.text_length < sizeof e.time - 1 ? s.text_length : sizeof e.time - 1;
        memcpy(e.time, s.text, length);
        e.time[length] = '\0';
        e.time_length = length;
    } else {
        long long key = blockKey(naive);
        if (key != block.key)
            fillBlock(block, naive, key);
        int pick = 0;
        if (block.count == 2 && have_last && naive - block.offset[0] < last_epoch &&
            naive - block.offset[1] >= last_epoch)
            pick = 1; // back by the DST shift: the repeated hour's second pass
        e.epoch = naive - block.offset[pick];
        e.offset = (int)block.offset[pick];
        if (!iso_times) {
            e.time[0] = '\0';
            e.time_length = 0;
            have_last = true;
            last_epoch = e.epoch;
            return;
        }
        // The stamps of one minute share all but their seconds.
        static char last_text[32];
        static long long last_minute = -1, last_offset;
        long long minute = naive - s.second;
        if (minute != last_minute || block.offset[pick] != last_offset) {
            isoText(last_text, s, block.offset[pick]);
            last_minute = minute;
            last_offset = block.offset[pick];
        }
        putDigits(last_text + 17, s.second, 2);
        memcpy(e.time, last_text, 26);
        e.time_length = 25;
    }
    have_last = true;
    last_epoch = e.epoch;
}

void forgetTimes()
{
    have_last = false;
    block.key = -1;
}

long long localMoment(long long year, int month, int day, int hour, int minute, int second)
{
    long long naive = naiveSeconds(year, month, day, hour, minute, second);
    Block b;
    fillBlock(b, naive, blockKey(naive));
    return naive - b.offset[0];
}

// "-7d": a whole number of seconds, minutes, hours, days or weeks back.
static bool spanBack(const char *text, long long now, long long *ms)
{
    if (text[0] != '-' || text[1] < '0' || text[1] > '9')
        return false;
    char *end;
    errno = 0;
    long long count = strtoll(text + 1, &end, 10);
    long long unit = 0;
    switch (*end) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    case 'w': unit = 7 * 86400; break;
    }
    if (unit == 0 || end[1] != '\0' || errno != 0 || count > 100000LL * 366 * 86400 / unit)
        return false;
    *ms = (now - count * unit) * 1000;
    return true;
}

bool parseTimeArgument(const char *text, long long now, long long *ms, char *why, size_t size)
{
    if (spanBack(text, now, ms))
        return true;
    snprintf(why, size, "'%s' is no ISO 8601 date (2026-12-22), date and time (2026-12-22T06:00, with or "
                        "without an offset such as Z or +01:00) or span back (-7d, -12h, -30m, -90s, -2w)",
             text);
    size_t length = strlen(text);
    if (length < 10 || text[4] != '-' || text[7] != '-')
        return false;
    int year = digitsValue(text, 4), month = digitsValue(text + 5, 2), day = digitsValue(text + 8, 2);
    int hour = 0, minute = 0, second = 0, milli = 0;
    const char *rest = text + 10;
    if (*rest == 'T' || *rest == ' ') {
        if (strlen(rest) < 6 || rest[3] != ':')
            return false;
        hour = digitsValue(rest + 1, 2);
        minute = digitsValue(rest + 4, 2);
        rest += 6;
        if (*rest == ':') {
            second = digitsValue(rest + 1, 2);
            rest += 3;
            if (*rest == '.' || *rest == ',') {
                int places = 0;
                for (rest++; *rest >= '0' && *rest <= '9'; rest++, places++)
                    if (places < 3)
                        milli = milli * 10 + (*rest - '0');
                if (places == 0)
                    return false;
                for (; places < 3; places++)
                    milli *= 10;
            }
        }
    }
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 24 || minute < 0 ||
        minute > 59 || second < 0 || second > 60 || (hour == 24 && (minute != 0 || second != 0 || milli != 0)))
        return false;
    int real_year, real_month, real_day; // 2027-02-30 is no day (mktime would make it 03-02)
    civilFromDays(daysFromCivil(year, month, day), &real_year, &real_month, &real_day);
    if (real_month != month || real_day != day)
        return false;
    long long seconds;
    if (*rest == '\0') {
        seconds = localMoment(year, month, day, hour == 24 ? 0 : hour, minute, second) + (hour == 24 ? 86400 : 0);
    } else {
        int offset = 0;
        if (strcmp(rest, "Z") != 0) {
            int sign = rest[0] == '+' ? 1 : rest[0] == '-' ? -1 : 0;
            int hours = digitsValue(rest + 1, 2), minutes = 0;
            const char *after = rest + 3;
            if (sign == 0 || strlen(rest) < 3 || hours < 0 || hours > 23)
                return false;
            if (*after == ':')
                after++;
            if (*after != '\0') {
                if (strlen(after) != 2 || (minutes = digitsValue(after, 2)) < 0 || minutes > 59)
                    return false;
            }
            offset = sign * (hours * 3600 + minutes * 60);
        }
        seconds = naiveSeconds(year, month, day, 0, 0, 0) + hour * 3600 + minute * 60 + second - offset;
    }
    *ms = seconds * 1000 + milli;
    return true;
}
