// The TZ texts that Windows' C runtime reads as meant (see zone_text.h).
#include "zone_text.h"

#include <cstdio>
#include <cstring>

// Accepting a text means walking one pointer over name, offset and optional DST part until it
// stands on the terminator; `why` is written only on refusal. Letters and digits are plain ASCII,
// whatever the locale.
static bool letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// [+-]h[h][:mm[:ss]] at `at`: true, `at` past it, when it is there.
static bool offsetText(const char *&at)
{
    const char *p = at;
    if (*p == '+' || *p == '-')
        p++;
    if (!digit(*p))
        return false;
    p += digit(p[1]) ? 2 : 1;
    for (int part = 0; part < 2 && p[0] == ':'; part++) {
        if (!digit(p[1]) || !digit(p[2]))
            return false;
        p += 3;
    }
    // `at` moves only on success, so a half-read offset such as "5:3" leaves it in place.
    at = p;
    return true;
}

bool windowsZoneText(const char *zone, char *why, size_t size)
{
    if (strcmp(zone, "UTC") == 0 || strcmp(zone, "GMT") == 0)
        return true;
    // With a comma the slash may belong to a rule's time, as in "CET-1CEST,M3.5.0/2,M10.5.0/3".
    if (strchr(zone, '/') != nullptr && strchr(zone, ',') == nullptr) {
        snprintf(why, size,
                 "Windows' C runtime knows no zone names; give a POSIX TZ string such as CET-1CEST "
                 "(three letters, the hours west of UTC, the DST zone's name)");
        return false;
    }
    const char *at = zone;
    // Each && stops at the terminator, so a shorter text is not read past its end.
    bool good = letter(at[0]) && letter(at[1]) && letter(at[2]);
    at += good ? 3 : 0;
    // A fourth letter fails here: "CEST-2" leaves `at` on "T".
    good = good && offsetText(at);
    if (good && letter(*at)) { // the DST zone: its name, its offset, its rule
        while (letter(*at))
            at++;
        // The result is ignored because this offset is optional: in "EST5EDT" `at` stays on the
        // terminator.
        offsetText(at);
        if (*at == ',')
            at += strspn(at, ",0123456789MJ./:+-");
    }
    if (good && *at == '\0')
        return true;
    snprintf(why, size,
             "not a TZ string that Windows' C runtime reads as meant: it takes three letters, the hours west of "
             "UTC and the DST zone's name (CET-1CEST, EST5EDT), or UTC");
    return false;
}
