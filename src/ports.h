// The serial ports of this machine, for /L: listed, never opened.
//
// ports_linux.cpp (/dev/serial/by-id and sysfs), ports_bsd.cpp (the callout
// devices of macOS and the BSDs) and ports_win32.cpp (the registry's list of
// COM ports) implement this header.
#pragma once

#include <cstdio>

// Writes one port a line to `out`; returns how many it wrote.
int listSerialPorts(FILE *out);

#if defined(__linux__)
// The same for the tree below `root` instead of "/" (a fake tree in tests);
// the lines name the paths as seen from "/".
int listSerialPortsBelow(const char *root, FILE *out);
#endif
