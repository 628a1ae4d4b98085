// Fuzz target: one read of 0 to 239 bytes, zero bytes included, turned into
// the cycle's lines. Checks what must always hold: the lines fit their
// formats, every line starts with the timestamp and the read's byte count
// and ends in a line feed, and every character of the received text but the
// zero bytes appears in the lines, in order.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cycle.h"

static const char stamp[] = "06.02.2018 19:05:07, ";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > READ_SIZE)
        return -1; // not a read the port can return
    char readbuffer[READ_SIZE]; // no terminator: the count alone says where the read ends
    memcpy(readbuffer, data, size);
    struct tm when = {};
    when.tm_year = 118;
    when.tm_mon = 1;
    when.tm_mday = 6;
    when.tm_hour = 19;
    when.tm_min = 5;
    when.tm_sec = 7;
    std::string received;
    for (size_t k = 0; k < size; k++)
        if (readbuffer[k] != '\0' && !isspace((unsigned char)readbuffer[k]))
            received += readbuffer[k];
    // A read whose tokens spell the timestamp (with any white space between)
    // cannot be cut into lines unambiguously below; its lines are still
    // formatted, under the sanitizers.
    bool checkable = received.find("06.02.201819:05:07,") == std::string::npos;
    char out[CYCLE_OUT_SIZE];
    size_t length = formatCycle(readbuffer, (int)size, &when, out, sizeof out);
    if (length != strlen(out) || length >= sizeof out - 1)
        abort(); // cut short: the buffer was too small

    if (!checkable)
        return 0;
    char count[8];
    snprintf(count, sizeof count, "%4d, ", (int)size);
    std::string lines(out, length), body;
    const size_t prefix = sizeof stamp - 1 + 6;
    for (size_t at = 0; at < lines.size();) {
        if (lines.compare(at, sizeof stamp - 1, stamp) != 0 || lines.compare(at + sizeof stamp - 1, 6, count) != 0)
            abort(); // every line starts with the timestamp and n
        size_t next = lines.find(stamp, at + prefix);
        size_t end = next == std::string::npos ? lines.size() : next;
        if (end - at > prefix + READ_SIZE + 1)
            abort(); // longer than any format allows
        if (lines[end - 1] != '\n')
            abort(); // the next timestamp would stand mid-line
        for (size_t k = at + prefix; k < end; k++)
            if (!isspace((unsigned char)lines[k]))
                body += lines[k];
        at = end;
    }
    if (body != received)
        abort();
    return 0;
}
