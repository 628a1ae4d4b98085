// Serial ports on macOS and the BSDs, found without opening any: the callout
// devices in /dev (macOS: cu.*, the BSDs: cua*), the ones a logger opens
// with /D (the tty.* and ttyU* twins wait for carrier).
#if defined(_WIN32) || defined(__linux__)
#error "ports_bsd.cpp lists the ports of macOS and the BSDs; Linux and Windows have their own files"
#endif

#include "ports.h"

#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

// A name that ends in `tail`.
static bool endsWith(const char *name, const char *tail)
{
    size_t n = strlen(name), t = strlen(tail);
    return n >= t && strcmp(name + n - t, tail) == 0;
}

static int isCalloutDevice(const struct dirent *entry)
{
    if (strncmp(entry->d_name, "cu.", 3) != 0 && strncmp(entry->d_name, "cua", 3) != 0)
        return 0;
    // FreeBSD's cuau0.init and cuau0.lock hold a port's settings: no ports.
    if (endsWith(entry->d_name, ".init") || endsWith(entry->d_name, ".lock"))
        return 0;
    char path[1024];
    snprintf(path, sizeof path, "/dev/%s", entry->d_name);
    struct stat st;
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

int listSerialPorts(FILE *out)
{
    struct dirent **entries = nullptr;
    int n = scandir("/dev", &entries, isCalloutDevice, alphasort);
    for (int k = 0; k < n; k++) {
        fprintf(out, "/dev/%s\n", entries[k]->d_name);
        free(entries[k]);
    }
    free(entries);
    return n > 0 ? n : 0;
}
