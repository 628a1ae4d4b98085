// Serial ports on Windows, found without opening any: the COM ports that the
// drivers of this machine entered under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM
// (value: the kernel's device name, data: the port name), in port order.
#if !defined(_WIN32)
#error "ports_win32.cpp lists Windows ports; POSIX builds use ports_linux.cpp or ports_bsd.cpp"
#endif

#include "ports.h"

#include <cstdlib>
#include <cstring>

#include <windows.h>

enum { PORTS_MAX = 256, NAME_SIZE = 256 };

struct Port {
    char port[NAME_SIZE];   // COM3
    char device[NAME_SIZE]; // \Device\Serial0
};

static Port ports[PORTS_MAX];

// COM2 before COM10; names that are not COMn after them, by name.
static int byPortNumber(const void *a, const void *b)
{
    const char *pa = ((const Port *)a)->port, *pb = ((const Port *)b)->port;
    long na = _strnicmp(pa, "COM", 3) == 0 ? strtol(pa + 3, nullptr, 10) : 100000;
    long nb = _strnicmp(pb, "COM", 3) == 0 ? strtol(pb + 3, nullptr, 10) : 100000;
    if (na != nb)
        return na < nb ? -1 : 1;
    return strcmp(pa, pb);
}

int listSerialPorts(FILE *out)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return 0; // no serial driver has entered a port
    int n = 0;
    for (DWORD index = 0; n < PORTS_MAX; index++) {
        DWORD name_size = NAME_SIZE, data_size = NAME_SIZE - 1, type = 0;
        Port &p = ports[n];
        memset(&p, 0, sizeof p);
        LONG r = RegEnumValueA(key, index, p.device, &name_size, nullptr, &type, (LPBYTE)p.port,
                               &data_size);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue; // a name or port too long for the buffers, or not text
        p.port[NAME_SIZE - 1] = '\0';
        n++;
    }
    RegCloseKey(key);
    qsort(ports, (size_t)n, sizeof ports[0], byPortNumber);
    for (int k = 0; k < n; k++)
        fprintf(out, "%s (%s)\n", ports[k].port, ports[k].device);
    return n;
}
