// What Windows' C runtime makes of TZ, checked before it is set: it knows no
// zone database, and it reads a zone's name as three letters and its offset
// as the hours after them, whatever the text says ("Europe/Berlin" and
// "garbage" are both UTC to it, "AEST-10" is UTC, "<+03>-3" is UTC-3).
#pragma once

#include <cstddef>

// True when the runtime reads `zone` as meant: "UTC", "GMT", or three
// letters, the hours west of UTC ([+-]h[h][:mm[:ss]]), and then optionally
// the DST zone's name, its offset and a rule. False, with the reason in
// `why`, otherwise.
bool windowsZoneText(const char *zone, char *why, size_t size);
