// Serial ports on Linux, found without opening any.
//
// First each /dev/serial/by-id link (udev names an adapter there by maker,
// model and serial number, a name that survives replugging) with the device
// it points to; then the ttyUSB*, ttyACM* and ttyS* ports that sysfs shows a
// device behind. The 8250 driver registers ttyS ports for every legacy
// address whether or not a UART answers there: those show port type 0
// (unknown) and are left out.
#if !defined(__linux__)
#error "ports_linux.cpp lists Linux ports; other systems use ports_bsd.cpp or ports_win32.cpp"
#endif

#include "ports.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

enum { PATH_SIZE = 1024 };

static const char *const port_families[] = {"ttyUSB", "ttyACM", "ttyS"};

// Which family a name in /sys/class/tty belongs to (-1: none), and its number.
static int familyOf(const char *name, long *number)
{
    for (int f = 0; f < (int)(sizeof port_families / sizeof port_families[0]); f++) {
        size_t length = strlen(port_families[f]);
        if (strncmp(name, port_families[f], length) != 0 || !isdigit((unsigned char)name[length]))
            continue;
        char *end = nullptr;
        *number = strtol(name + length, &end, 10);
        if (*end == '\0')
            return f;
    }
    return -1;
}

// Family first, then the number: ttyS2 before ttyS10.
static int byFamilyAndNumber(const struct dirent **a, const struct dirent **b)
{
    long na = 0, nb = 0;
    int fa = familyOf((*a)->d_name, &na), fb = familyOf((*b)->d_name, &nb);
    if (fa != fb)
        return fa < fb ? -1 : 1;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

static int isPortName(const struct dirent *entry)
{
    long number;
    return familyOf(entry->d_name, &number) >= 0;
}

static int isLinkName(const struct dirent *entry)
{
    return entry->d_name[0] != '.';
}

// Reads a symbolic link into `out` (terminated); false when it is none.
static bool readLink(const char *path, char *out, size_t size)
{
    ssize_t length = readlink(path, out, size - 1);
    if (length < 0)
        return false;
    out[length] = '\0';
    return true;
}

// `dir` + "/" + `name` into `out`; false when that does not fit (such a path
// is not looked at rather than cut into another one).
static bool makePath(char *out, size_t size, const char *dir, const char *name)
{
    int wrote = snprintf(out, size, "%s/%s", dir, name);
    return wrote >= 0 && (size_t)wrote < size;
}

// `base` + "/" + `relative`, with "." and ".." taken out, into `out`
// (udev's links are relative: ../../ttyUSB0).
static void joinPath(const char *base, const char *relative, char *out, size_t size)
{
    char joined[PATH_SIZE];
    size_t used = 0;
    out[0] = '\0';
    if (!makePath(joined, sizeof joined, relative[0] == '/' ? "" : base, relative)) {
        snprintf(out, size, "%.*s", (int)(size - 1), relative); // shown as the link says
        return;
    }
    for (char *part = strtok(joined, "/"); part != nullptr; part = strtok(nullptr, "/")) {
        if (strcmp(part, ".") == 0)
            continue;
        if (strcmp(part, "..") == 0) {
            char *slash = strrchr(out, '/');
            used = slash != nullptr ? (size_t)(slash - out) : 0;
            out[used] = '\0';
            continue;
        }
        int wrote = snprintf(out + used, size - used, "/%s", part);
        if (wrote < 0 || (size_t)wrote >= size - used) {
            out[used] = '\0'; // too long to show whole: cut after the last part that fits
            break;
        }
        used += (size_t)wrote;
    }
    if (used == 0)
        snprintf(out, size, "/");
}

static bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// A ttyS port with a UART behind it: a port type other than 0 (unknown), or,
// where sysfs shows no type, a driver other than the 8250 placeholder one.
static bool isRealUart(const char *tty_dir)
{
    char path[PATH_SIZE];
    if (!makePath(path, sizeof path, tty_dir, "type"))
        return false;
    FILE *f = fopen(path, "r");
    if (f != nullptr) {
        int type = 0;
        bool read_it = fscanf(f, "%d", &type) == 1;
        fclose(f);
        return read_it && type != 0;
    }
    char driver[PATH_SIZE];
    if (!makePath(path, sizeof path, tty_dir, "device/driver") || !readLink(path, driver, sizeof driver))
        return false;
    const char *name = strrchr(driver, '/');
    return strcmp(name != nullptr ? name + 1 : driver, "serial8250") != 0;
}

// Each entry of the folder `sub` below `root` that `take` takes, in
// `order`, handed to `show`; how many it showed.
static int listEntries(const char *root, const char *sub, int (*take)(const struct dirent *),
                       int (*order)(const struct dirent **, const struct dirent **),
                       bool (*show)(const char *dir, const char *name, FILE *out), FILE *out)
{
    char dir[PATH_SIZE];
    if (!makePath(dir, sizeof dir, root, sub))
        return 0;
    struct dirent **entries = nullptr;
    int n = scandir(dir, &entries, take, order);
    int listed = 0;
    for (int k = 0; k < n; k++) {
        listed += show(dir, entries[k]->d_name, out) ? 1 : 0;
        free(entries[k]);
    }
    free(entries);
    return listed;
}

// A /dev/serial/by-id link with the device it points to.
static bool showLink(const char *dir, const char *name, FILE *out)
{
    char path[PATH_SIZE], target[PATH_SIZE], device[PATH_SIZE];
    if (!makePath(path, sizeof path, dir, name) || !readLink(path, target, sizeof target))
        return false;
    joinPath("/dev/serial/by-id", target, device, sizeof device);
    fprintf(out, "/dev/serial/by-id/%s -> %s\n", name, device);
    return true;
}

// A port of /sys/class/tty with a device behind it (for ttyS, a UART).
static bool showTty(const char *dir, const char *name, FILE *out)
{
    char tty_dir[PATH_SIZE], device[PATH_SIZE];
    long number = 0;
    bool uart = familyOf(name, &number) == 2;
    if (!makePath(tty_dir, sizeof tty_dir, dir, name) || !makePath(device, sizeof device, tty_dir, "device") ||
        !exists(device) || (uart && !isRealUart(tty_dir)))
        return false;
    if (uart && number < 256)
        fprintf(out, "/dev/%s (COM%ld)\n", name, number + 1); // /C reaches it too
    else
        fprintf(out, "/dev/%s\n", name);
    return true;
}

int listSerialPortsBelow(const char *root, FILE *out)
{
    int listed = listEntries(root, "dev/serial/by-id", isLinkName, alphasort, showLink, out);
    return listed + listEntries(root, "sys/class/tty", isPortName, byFamilyAndNumber, showTty, out);
}

int listSerialPorts(FILE *out)
{
    return listSerialPortsBelow("", out);
}
