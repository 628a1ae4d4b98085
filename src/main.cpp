// tarvold: logs the text records a device sends on one serial port, each as
// a timestamped line on the console and in a log file started every day.
//
// Start-up: banner, command line, log file name, port, exit notice, welcome
// text, log file. Then one receive cycle after the other until capital F is
// pressed (or a stop is requested): read, rotate the log if the date
// changed, write the lines, flush, look once at the keyboard.
#include <cstdio>
#include <cstring>

#include "cmdline.h"
#include "cycle.h"
#include "console.h"
#include "logfile.h"
#include "rs232.h"
#include "rx.h"

static SerialHandle h;
static char tx_text[VALUE_MAX + 2]; // the welcome text, its line feed and the terminator
static char pres_F_to_stop;

static void writeCycle(int n)
{
    char lines[CYCLE_OUT_SIZE];
    formatCycle(readbuffer, n, &tm, lines, sizeof lines);
    // Every cycle is flushed, so a kill, a crash or an unplugged device
    // loses nothing. The file goes first (a terminal shows each line as
    // soon as it is written), so a line the operator has seen is in the log.
    writeLog(lines);
    fputs(lines, stdout);
    fflush(stdout);
}

int main(int argc, char **argv)
{
    puts("tarvold - serial record logger");

    switch (scanCommandLine(argc, argv)) {
    case SCAN_HELP: printHelp(stdout); return 0;
    case SCAN_REFUSED: return 1;
    case SCAN_RUN: break;
    }
    finishSettings();
    printSummary(stdout);

    nameAndAnnounceLogFile();
    fflush(stdout);
    consoleStart();

    char device[DEVICE_PATH_MAX + 1];
    if (device_path[0] != '\0')
        snprintf(device, sizeof device, "%s", device_path);
    else
        serialDeviceName(numb_Port_COM, device, sizeof device);
    h = openSerialPort(device, 9600, 0, 0);

    printf("\nPress F (capital letter F, not small f) for exit.\n\n");
    fflush(stdout);
    if (welcome_message[0] != '\0') {
        snprintf(tx_text, sizeof tx_text, "%s\n", welcome_message);
        writeToSerialPort(h, tx_text, (int)strlen(tx_text));
    }

    int code = createLogFile();
    if (code != 0) {
        fprintf(stderr, "tarvold: cannot create log file %s: %s\n", filename, strerror(code));
        closeSerialPort(h);
        return code;
    }

    int i = 0;
    while (i == 0) {
        int n = readFromSerialPort(h, readbuffer, READ_SIZE);
        readbuffer[n] = '\0';
        takeSnapshot();
        rotateLogFile();
        writeCycle(n);
        if (consoleKeyWaiting()) {
            pres_F_to_stop = (char)consoleKeyRead();
            if (pres_F_to_stop == 'F')
                i++;
        }
        if (stopRequested())
            i++;
    }

    closeSerialPort(h);
    closeLogFile();
    return 0;
}
