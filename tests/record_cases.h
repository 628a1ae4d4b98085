// What the device sends in one burst, and the lines the logger then writes
// on its console and into its log file (timestamps shown as "<stamp>", line
// feeds as written by a POSIX build). Shared by the Linux and the Windows
// end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

struct RecordCase {
    const char *what;
    std::string sent;
    std::string lines;
};

inline std::vector<RecordCase> recordCases()
{
    std::string seven;
    for (int k = 1; k <= 7; k++)
        seven += cpsRecord(k);
    std::string seven_lines;
    for (int k = 1; k <= 5; k++)
        seven_lines += "<stamp>,  161, CPS, " + std::to_string(k) + ", A, 6, B, 7, C\n";
    seven_lines += "<stamp>,  161, " + cpsRecord(6) + cpsRecord(7);

    return {
        {"one record", "CPS, 5, A, 6, B, 7, C\r\n", "<stamp>,   23, CPS, 5, A, 6, B, 7, C\n"},
        {"short raw text", "ABC\r\n", "<stamp>,    5, ABC\r\n\n"},
        {"raw text of 19 characters", "ERR 1 checksum bad\n", "<stamp>,   19, ERR 1 checksum bad\n\n"},
        {"raw text of 20 characters ending in a line feed", "ERR 12 checksum bad\n",
         "<stamp>,   20, ERR 12 checksum bad\n"},
        {"raw text of 20 characters without a line feed gets one", "ERR 12 checksum bad\r",
         "<stamp>,   20, ERR 12 checksum bad\r\n"},
        {"zero bytes are left out, the records around them are kept",
         std::string(1, '\0') + cpsRecord(1) + std::string(1, '\0') + cpsRecord(2),
         "<stamp>,   48, CPS, 1, A, 6, B, 7, C\n<stamp>,   48, CPS, 2, A, 6, B, 7, C\n"},
        {"a 12-character token spoils its own group only", cpsRecord(1) + "CPS, 123456789012, A\r\n",
         "<stamp>,   45, CPS, 1, A, 6, B, 7, C\n<stamp>,   45, CPS, 123456789012, A\r\n"},
        {"read starting mid-record", "B, 7, C\r\n" + cpsRecord(1),
         "<stamp>,   32, B, 7, C\r\n" + cpsRecord(1)},
        {"three records and a short fourth", cpsRecord(1) + cpsRecord(2) + cpsRecord(3) + "CPS, 5,",
         "<stamp>,   76, CPS, 1, A, 6, B, 7, C\n<stamp>,   76, CPS, 2, A, 6, B, 7, C\n"
         "<stamp>,   76, CPS, 3, A, 6, B, 7, C\n<stamp>,   76, CPS, 5,     \n"},
        {"seven records: the last two kept as a raw line", seven, seven_lines},
        {"a bad second group keeps its remainder", cpsRecord(1) + "XX 1\r\n" + cpsRecord(2),
         "<stamp>,   52, CPS, 1, A, 6, B, 7, C\n<stamp>,   52, XX 1\r\n" + cpsRecord(2)},
    };
}
