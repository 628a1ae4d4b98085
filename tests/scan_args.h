// The option scan run on arguments as a test writes them, for the unit tests
// of the command line and of /T.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cmdline.h"

// The scan of `args` after the program's name, from fresh settings; its
// notes on what it passed over go to `notes`.
inline ScanResult scanned(std::vector<std::string> args, FILE *notes = stderr)
{
    args.insert(args.begin(), "tarvold");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    resetSettings();
    return scanCommandLine((int)args.size(), argv.data(), notes);
}
