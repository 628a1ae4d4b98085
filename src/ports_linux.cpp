// Serial ports on Linux, found without opening any.
//
// First each /dev/serial/by-id link (udev names an adapter there by maker,
// model and serial number, a name that survives replugging) with the device
// it points to, then the /dev/serial0 and /dev/serial1 links of Raspberry Pi
// OS (the GPIO header's UART, ttyAMA0 or the mini-UART ttyS0); then every
// port that sysfs shows a device behind: ttyUSB*, ttyACM*, ttyS*, and any
// other driver's names (ttyAMA*, ttyGS*, rfcomm*...). The virtual consoles
// (tty0...) and the ptys have no device behind them and stay out. The 8250
// driver registers ttyS ports for every legacy address whether or not a
// UART answers there: those show port type 0 (unknown) and are left out.
#if !defined(__linux__)
#error "ports_linux.cpp lists Linux ports; other systems use ports_bsd.cpp or ports_win32.cpp"
#endif

#include "ports.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

enum { PATH_SIZE = 1024 };

// The families listed first, in this order; other names follow by name.
static const char *const port_families[] = {"ttyUSB", "ttyACM", "ttyS"};
enum { FAMILIES = sizeof port_families / sizeof port_families[0], TTYS = 2 };

// A name of /sys/class/tty as its family (the part before the number at its
// end) and that number (-1: none).
struct TtyName {
    size_t family_length;
    long number;
    int rank; // the index in port_families, or FAMILIES for another family
};

static TtyName splitName(const char *name)
{
    TtyName n = {strlen(name), -1, FAMILIES};
    while (n.family_length > 0 && isdigit((unsigned char)name[n.family_length - 1]))
        n.family_length--;
    if (name[n.family_length] != '\0') {
        errno = 0;
        long number = strtol(name + n.family_length, nullptr, 10);
        n.number = errno == 0 ? number : LONG_MAX;
    }
    for (int f = 0; f < FAMILIES; f++)
        if (n.number >= 0 && strlen(port_families[f]) == n.family_length &&
            strncmp(name, port_families[f], n.family_length) == 0)
            n.rank = f;
    return n;
}

// The first families in their order, then the others by name; within a
// family by number: ttyS2 before ttyS10.
static int byFamilyAndNumber(const struct dirent **a, const struct dirent **b)
{
    TtyName na = splitName((*a)->d_name), nb = splitName((*b)->d_name);
    if (na.rank != nb.rank)
        return na.rank < nb.rank ? -1 : 1;
    size_t shorter = na.family_length < nb.family_length ? na.family_length : nb.family_length;
    int names = strncmp((*a)->d_name, (*b)->d_name, shorter);
    if (names != 0)
        return names;
    if (na.family_length != nb.family_length)
        return na.family_length < nb.family_length ? -1 : 1;
    return na.number < nb.number ? -1 : (na.number > nb.number ? 1 : 0);
}

// Any name but the virtual consoles (tty, tty0, tty1...), the ptys of the
// old kind (pty*) and the folder's own entries.
static int isPortName(const struct dirent *entry)
{
    const char *name = entry->d_name;
    TtyName n = splitName(name);
    bool console = n.family_length == 3 && strncmp(name, "tty", 3) == 0;
    return name[0] != '.' && !console && strncmp(name, "pty", 3) != 0;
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

// /dev/serial0 or /dev/serial1 with the device it points to, where it is a link.
static int showBoardLink(const char *root, const char *name, FILE *out)
{
    char dev[PATH_SIZE], path[PATH_SIZE], target[PATH_SIZE], device[PATH_SIZE];
    if (!makePath(dev, sizeof dev, root, "dev") || !makePath(path, sizeof path, dev, name) ||
        !readLink(path, target, sizeof target))
        return 0;
    joinPath("/dev", target, device, sizeof device);
    fprintf(out, "/dev/%s -> %s\n", name, device);
    return 1;
}

// A port of /sys/class/tty with a device behind it (for ttyS, a UART).
static bool showTty(const char *dir, const char *name, FILE *out)
{
    char tty_dir[PATH_SIZE], device[PATH_SIZE];
    TtyName n = splitName(name);
    bool uart = n.rank == TTYS;
    if (!makePath(tty_dir, sizeof tty_dir, dir, name) || !makePath(device, sizeof device, tty_dir, "device") ||
        !exists(device) || (uart && !isRealUart(tty_dir)))
        return false;
    if (uart && n.number < 256)
        fprintf(out, "/dev/%s (COM%ld)\n", name, n.number + 1); // /C reaches it too
    else
        fprintf(out, "/dev/%s\n", name);
    return true;
}

int listSerialPortsBelow(const char *root, FILE *out)
{
    int listed = listEntries(root, "dev/serial/by-id", isLinkName, alphasort, showLink, out);
    listed += showBoardLink(root, "serial0", out) + showBoardLink(root, "serial1", out);
    return listed + listEntries(root, "sys/class/tty", isPortName, byFamilyAndNumber, showTty, out);
}

int listSerialPorts(FILE *out)
{
    return listSerialPortsBelow("", out);
}
