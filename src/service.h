// tarvold.exe as a Windows service: the same program, started by the
// Service Control Manager with the options of its command line (binPath).
// Started from a console it runs as always. POSIX has no such start: the
// systemd unit runs the program as it is (service_posix.cpp).
#pragma once

// Runs `run` with the command line: as the service when the Service Control
// Manager started the process (the run's status is the service's exit
// code), at once otherwise. Returns the run's status.
int runAsServiceOrNot(int (*run)(int, char **), int argc, char **argv);

// The run logs or waits for its port: a service reports RUNNING.
void serviceRunning();
