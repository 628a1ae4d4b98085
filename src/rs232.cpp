// What both serial layers share: the failure report's text, its state and
// the hint for a port that is not there (rs232_report.h). The platform files
// (rs232_posix.cpp, rs232_win32.cpp) do the rest of rs232.h.
#include "rs232.h"
#include "rs232_report.h"

#include <cstdio>
#include <cstring>

const char HINT_LIST_PORTS[] = "tarvold /L lists the serial ports of this machine";

static char port_device[256]; // the device the last open tried, for the report
static size_t port_hidden;    // how much of its start the report leaves out
static bool return_failures;
static char failure[320]; // the longest operation name, a code and the system's text
static void (*before_fatal_exit)();

void reportPortTried(const char *portname, size_t hidden)
{
    snprintf(port_device, sizeof port_device, "%s", portname);
    size_t length = strlen(port_device);
    port_hidden = hidden < length ? hidden : length;
}

const char *portTried()
{
    return port_device;
}

void serialReturnFailures()
{
    return_failures = true;
}

bool failuresReturned()
{
    return return_failures;
}

const char *serialFailure()
{
    return failure;
}

int keepFailure(const char *operation, int code, const char *text)
{
    snprintf(failure, sizeof failure, "%s failed with error %d: %s", operation, code, text);
    return -1;
}

void serialBeforeFatalExit(void (*put_back)())
{
    before_fatal_exit = put_back;
}

void runBeforeFatalExit()
{
    if (before_fatal_exit != nullptr)
        before_fatal_exit();
}

// After the fixed text, what it does not say: the device (COM5 opens
// /dev/ttyS4, or \\.\COM5), and for the refusals a newcomer meets first,
// what to do.
void reportFailure(const char *operation, int code, const char *text)
{
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
        length--;
    fprintf(stderr, "Error\n%s failed with error %d:\n%.*s\n", operation, code, (int)length, text);
    if (port_device[0] == '\0')
        return;
    fprintf(stderr, "Device: %s\n", port_device + port_hidden);
    char hint[512];
    serialHint(code, port_device, hint, sizeof hint);
    if (hint[0] != '\0')
        fprintf(stderr, "Hint: %s\n", hint);
}
