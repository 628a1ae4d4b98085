// Command line: the option scan, the port number and the settings summary.
#pragma once

#include <cstdio>

enum ScanResult {
    SCAN_RUN,     // settings filled, the run goes on
    SCAN_HELP,    // /H (or /?, -h, --help) reached: the help screen, status 0
    SCAN_VERSION, // /V (or -V, --version) reached: the version line, status 0
    SCAN_LIST,    // /L reached: the serial ports of this machine, status 0
    SCAN_REFUSED, // a value too long for its option: message already on stderr
};

// Empties the settings (the state a process starts with).
void resetSettings();

// Applies the arguments to the settings, left to right. Each argument
// passed over, and a refused value, gets a line in `notes`.
ScanResult scanCommandLine(int argc, char **argv, FILE *notes = stderr);

// Brings the port number into 1..256 and builds which_Port_COM.
void finishSettings();

// "Com Port: ..." and the non-empty texts.
void printSummary(FILE *out);

// The help screen, with a file name example from a fresh time snapshot.
void printHelp(FILE *out);

// "tarvold <version>".
void printVersion(FILE *out);
