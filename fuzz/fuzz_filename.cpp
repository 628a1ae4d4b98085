// Fuzz target: the log file name from any prefix and suffix (at and past
// their limits) and any broken-down time, in range or not.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cmdline.h"
#include "logfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    struct tm when = {};
    int fields[4] = {};
    if (size < sizeof fields)
        return -1;
    memcpy(fields, data, sizeof fields);
    when.tm_mon = fields[0];
    when.tm_mday = fields[1];
    when.tm_hour = fields[2];
    when.tm_min = fields[3];
    data += sizeof fields;
    size -= sizeof fields;

    // The rest is prefix, a zero byte, suffix; each as long as it comes.
    const char *text = (const char *)data;
    size_t split = strnlen(text, size);
    resetSettings();
    snprintf(filename_prefix, sizeof filename_prefix, "%.*s", (int)split, text);
    if (split < size)
        snprintf(filename_suffix, sizeof filename_suffix, "%.*s", (int)(size - split - 1), text + split + 1);

    char name[FILENAME_SIZE];
    buildFilename(name, sizeof name, &when);
    size_t length = strlen(name);
    if (length >= sizeof name - 1 && length > strlen(filename_prefix) + strlen(filename_suffix) + 4 * 11 + 4)
        abort();
    if (strncmp(name, filename_prefix, strlen(filename_prefix)) != 0)
        abort();
    bool in_range = when.tm_mon >= 0 && when.tm_mon < 12 && when.tm_mday >= 1 && when.tm_mday <= 31 &&
                    when.tm_hour >= 0 && when.tm_hour < 24 && when.tm_min >= 0 && when.tm_min < 60;
    if (in_range && length != strlen(filename_prefix) + 8 + strlen(filename_suffix) + 4)
        abort(); // prefix + MMDDhhmm + suffix + ".txt"
    if (strcmp(name + length - 4, ".txt") != 0)
        abort();
    return 0;
}
