// Runs the receive cycle's own work after the read N times on one fixed
// read, for instruction counts under callgrind: the time snapshot, the
// rotation check, the split and the lines, the log's write path (the look at
// its name, the write, the flush, the push to the disk) and the console's
// (console_lines and the platform's write, stdout as the caller gave it).
//   bench-cycle record|full|raw N LOG
// record: one record of 23 bytes; full: a 239-byte read as at full speed (ten
// records and the start of the next); raw: a short raw text. LOG is the log
// file to append to. Built against the headers every release has, so an
// earlier release's core library runs the same driver.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "cycle.h"
#include "logfile.h"
#include "rx.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: bench-cycle record|full|raw N LOG\n");
        return 2;
    }
    std::string text;
    if (strcmp(argv[1], "raw") == 0) {
        text = "ERR 6 checksum bad\r\n";
    } else {
        for (int k = 0; text.size() < READ_SIZE; k++)
            text += "CPS, " + std::to_string(k % 10) + ", A, 6, B, 7, C\r\n";
        if (strcmp(argv[1], "record") == 0)
            text = text.substr(0, 23);
    }
    text = text.substr(0, READ_SIZE);
    long count = strtol(argv[2], nullptr, 10);
    snprintf(filename, sizeof filename, "%s", argv[3]);

    consoleStart();
    takeSnapshot();
    if (openFirstLogFile() != 0) {
        perror(argv[3]);
        return 1;
    }
    char read[READ_SIZE + 1];
    for (long k = 0; k < count; k++) {
        memcpy(read, text.data(), text.size());
        int n = (int)text.size();
        read[n] = '\0';
        takeSnapshot();
        rotateLogFile();
        char lines[CYCLE_OUT_SIZE];
        formatCycle(read, n, &tm, lines, sizeof lines);
        writeLog(lines, n > 0);
        consoleWrite(lines);
    }
    closeLogFile();
    return 0;
}
