// The receiver's process-wide state: the settings and the time snapshot.
#include "rx.h"

#include "clock.h"

int numb_Port_COM;
char which_Port_COM[8];
char device_path[DEVICE_PATH_MAX + 1];
char welcome_message[VALUE_MAX + 1];
char filename_prefix[VALUE_MAX + 1];
char filename_suffix[VALUE_MAX + 1];
int stay_and_reconnect;
int timestamp_form;

time_t t;
int t_ms;
struct tm tm;

// The last calendar time localtime converted, and what it gave.
static bool converted;
static time_t converted_t;
static struct tm converted_tm;

void takeSnapshot()
{
    // One read of the wall clock gives the seconds and the milliseconds of /T.
    long long ms = wallClockMs();
    long long seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    takeSnapshotAt((time_t)seconds, (int)(ms - seconds * 1000));
}

void takeSnapshotAt(time_t now, int ms)
{
    t = now;
    t_ms = ms;
    // Within the minute of the last conversion only the seconds move on
    // (local time takes a new offset only on a whole minute), so localtime,
    // which looks at the zone file on each call, runs once a minute and
    // not once a cycle. A clock set back converts again.
    long long later = (long long)t - (long long)converted_t;
    if (converted && t >= 0 && later >= 0 && t / 60 == converted_t / 60 &&
        converted_tm.tm_sec + later <= 59) {
        tm = converted_tm;
        tm.tm_sec += (int)later;
        return;
    }
    const struct tm *local = localtime(&t);
    if (local == nullptr)
        return; // the latest snapshot's tm stays
    tm = *local; // a whole copy: localtime's own buffer is reused by later calls
    converted = true;
    converted_t = t;
    converted_tm = tm;
}
