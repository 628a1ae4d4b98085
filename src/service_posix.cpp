// No service start on POSIX: the systemd unit runs the program as it is.
#include "service.h"

int runAsServiceOrNot(int (*run)(int, char **), int argc, char **argv)
{
    return run(argc, argv);
}

void serviceRunning()
{
}
