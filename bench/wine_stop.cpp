// tarvold-wine-stop-bench EXE [RUNS]: Ctrl+C to the exit of tarvold.exe
// under wine on a silent COM port (a pty), the read under way at a random
// point of its 2.44 s: min, median and max over RUNS (8) runs.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "harness.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: tarvold-wine-stop-bench EXE [RUNS]\n", stderr);
        return 2;
    }
    const std::string exe = argv[1];
    int runs = argc > 2 ? atoi(argv[2]) : 8;
    TempDir prefix, dir;
    Pty device = openPty();
    std::vector<std::string> env = {"WINEPREFIX=" + prefix.path, "WINEDEBUG=-all",
                                    "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY="};
    runCommand({"wineboot", "-i"}, 120, env);
    int status = -1;
    runCommand({"wine", "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM12", "/d", device.path, "/f"}, 60,
               env, &status);
    runCommand({"wineserver", "-k"}, 30, env);
    runCommand({"wineserver", "-w"}, 30, env);
    if (status != 0) {
        fputs("tarvold-wine-stop-bench: could not map COM12\n", stderr);
        return 1;
    }
    // One wine server for all runs, its services started with no output of
    // ours: they would hold a run's pipes open past its exit.
    Process server = startProcess({"wineserver", "-f", "-p"}, "", env);
    runCommand({"sh", "-c", "wine cmd /c exit >/dev/null 2>&1"}, 60, env);
    srand((unsigned)time(nullptr));
    std::vector<double> ms;
    for (int k = 0; k < runs; k++) {
        Process p = startProcess({"wine", exe, "/C", "12"}, dir.path, env);
        if (!waitForOutput(p, "Press F (capital letter F", 60)) {
            fprintf(stderr, "tarvold-wine-stop-bench: no run: %s%s\n", p.out_text.c_str(), p.err_text.c_str());
            return 1;
        }
        double pause = 0.5 + (rand() % 2440) / 1000.0; // somewhere in a silent read
        struct timespec wait = {(time_t)pause, (long)((pause - (time_t)pause) * 1e9)};
        nanosleep(&wait, nullptr);
        double asked = now();
        kill(p.pid, SIGINT);
        int code = waitForExit(p, 20);
        ms.push_back(secondsSince(asked) * 1000);
        if (code != 0)
            fprintf(stderr, "tarvold-wine-stop-bench: exit status %d\n", code);
    }
    closePty(device);
    runCommand({"wineserver", "-k"}, 30, env);
    waitForExit(server, 30);
    std::sort(ms.begin(), ms.end());
    printf("%-60s %-8s %.0f / %.0f / %.0f ms (min / median / max of %d)\n", "Ctrl+C to exit under wine, silent line",
           "tarvold", ms.front(), ms[ms.size() / 2], ms.back(), runs);
    return 0;
}
