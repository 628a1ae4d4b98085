// The receiver's process-wide state: the settings and the time snapshot.
#include "rx.h"

int numb_Port_COM;
char which_Port_COM[8];
char device_path[DEVICE_PATH_MAX + 1];
char welcome_message[VALUE_MAX + 1];
char filename_prefix[VALUE_MAX + 1];
char filename_suffix[VALUE_MAX + 1];
int stay_and_reconnect;

time_t t;
struct tm tm;

void takeSnapshot()
{
    t = time(nullptr);
    const struct tm *local = localtime(&t);
    if (local != nullptr)
        tm = *local; // a whole copy: localtime's own buffer is reused by later calls
}
