// Runs the receive cycle's own work (split, format, write and flush both
// outputs) N times on one fixed read, for instruction counts under
// callgrind:  bench-cycle record|raw N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cycle.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bench-cycle record|raw N\n");
        return 2;
    }
    const char *text = strcmp(argv[1], "record") == 0 ? "CPS, 5, A, 6, B, 7, C\r\n" : "ERR 6 checksum bad\r\n";
    long count = strtol(argv[2], nullptr, 10);
    FILE *console = fopen("/dev/null", "w");
    FILE *log = fopen("/dev/null", "a");
    struct tm when = {};
    when.tm_year = 118;
    when.tm_mday = 6;
    char read[READ_SIZE + 1];
    for (long k = 0; k < count; k++) {
        int n = snprintf(read, sizeof read, "%s", text);
        char lines[CYCLE_OUT_SIZE];
        formatCycle(read, n, &when, lines, sizeof lines);
        fputs(lines, console);
        fputs(lines, log);
        fflush(log);
        fflush(console);
    }
    fclose(console);
    fclose(log);
    return 0;
}
