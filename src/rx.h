// Process-wide state of the receiver, shared by its files: the settings the
// command line fills and the time snapshot every timestamp and file name is
// taken from.
#pragma once

#include <ctime>

enum {
    VALUE_MAX = 51,        // longest /W, /P or /S value
    DEVICE_PATH_MAX = 255, // longest /D value
    PORT_MAX = 256,        // COM1 .. COM256
};

extern int numb_Port_COM;
extern char which_Port_COM[8]; // "COM256" and the terminator
extern char device_path[DEVICE_PATH_MAX + 1];
extern char welcome_message[VALUE_MAX + 1];
extern char filename_prefix[VALUE_MAX + 1];
extern char filename_suffix[VALUE_MAX + 1];
extern int stay_and_reconnect; // /R: a port failure never ends the run

// The latest time snapshot. Nobody reads the clock except takeSnapshot.
extern time_t t;
extern struct tm tm;
void takeSnapshot();
