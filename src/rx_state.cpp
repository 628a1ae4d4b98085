// The receiver's process-wide state: the settings and the time snapshot.
#include "rx.h"

#include <chrono>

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

void takeSnapshot()
{
    // One read of the wall clock gives the seconds and the milliseconds of /T.
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    long long seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    t = (time_t)seconds;
    t_ms = (int)(ms - seconds * 1000);
    const struct tm *local = localtime(&t);
    if (local != nullptr)
        tm = *local; // a whole copy: localtime's own buffer is reused by later calls
}
