// hidden_station.exe COMMAND [ARGS...]: runs the command on a window
// station of its own made without WSF_VISIBLE, as Windows runs a task
// whose user is not logged on (or a service), and ends with its exit code.
// The wine tests' way to a process without a visible desktop.
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: hidden_station COMMAND [ARGS...]\n", stderr);
        return 120;
    }
    HWINSTA own = GetProcessWindowStation();
    HWINSTA station = CreateWindowStationA("tarvold-hidden", 0, WINSTA_ALL_ACCESS, nullptr);
    if (station == nullptr || !SetProcessWindowStation(station)) {
        fprintf(stderr, "hidden_station: no window station (error %lu)\n", GetLastError());
        return 121;
    }
    HDESK desktop = CreateDesktopA("Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    SetProcessWindowStation(own);
    if (desktop == nullptr) {
        fprintf(stderr, "hidden_station: no desktop (error %lu)\n", GetLastError());
        return 122;
    }
    USEROBJECTFLAGS flags;
    DWORD needed = 0;
    if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed) ||
        (flags.dwFlags & WSF_VISIBLE) != 0) {
        fputs("hidden_station: the window station is visible\n", stderr);
        return 123;
    }
    std::string line;
    for (int k = 1; k < argc; k++) // the tests' arguments hold no spaces or quotes
        line += (k > 1 ? " " : "") + std::string(argv[k]);
    char where[] = "tarvold-hidden\\Default";
    STARTUPINFOA start;
    ZeroMemory(&start, sizeof start);
    start.cb = sizeof start;
    start.lpDesktop = where;
    PROCESS_INFORMATION child;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child)) {
        fprintf(stderr, "hidden_station: cannot start %s (error %lu)\n", line.c_str(), GetLastError());
        return 124;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    return (int)code;
}
