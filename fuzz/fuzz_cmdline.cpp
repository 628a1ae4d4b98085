// Fuzz target: the option scan on an argument vector cut from the input at
// zero bytes, values of any length and content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdline.h"
#include "rx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args = {"tarvold"};
    std::string current;
    for (size_t k = 0; k < size; k++) {
        if (data[k] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += (char)data[k];
        }
    }
    // What follows the last zero byte is an argument too, so empty input still yields one empty
    // argument.
    args.push_back(current);
    std::vector<char *> argv;
    // The pointers reach into the strings' own storage, so args must not change from here on.
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    // The settings outlive a call, so without this a failure could depend on earlier inputs.
    resetSettings();
    static FILE *sink = fopen("/dev/null", "w");
    ScanResult result = scanCommandLine((int)args.size(), argv.data(), sink);
    if (result != SCAN_RUN && result != SCAN_HELP && result != SCAN_VERSION && result != SCAN_LIST &&
        result != SCAN_REFUSED)
        abort();
    // Runs whatever the scan returned, so the range check below holds even after a refusal: /C 300
    // leaves 300, which becomes 1 here.
    finishSettings();
    if (numb_Port_COM < 1 || numb_Port_COM > 256)
        abort();
    char expected[16];
    snprintf(expected, sizeof expected, "COM%d", numb_Port_COM);
    if (strcmp(expected, which_Port_COM) != 0)
        abort();
    if (strlen(welcome_message) > 51 || strlen(filename_prefix) > 51 || strlen(filename_suffix) > 51 ||
        strlen(device_path) > 255)
        abort();
    printSummary(sink);
    return 0;
}
