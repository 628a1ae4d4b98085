// tarvold: logs the text records a device sends on one serial port, each as
// a timestamped line on the console and in a log file started every day.
//
// Start-up: command line, banner, log file name, port, exit notice, welcome
// text, log file (/V and /L print only what they were asked for, without
// the banner, so a script can read it). Then one receive cycle after the
// other until capital F is pressed (or a stop is requested): read, rotate the
// log if the date changed, write the lines, flush, look once at the keyboard.
//
// With /R a port failure that may pass never ends the run: a port missing at start is
// waited for, a port that fails later is closed ("port lost: ..." in the
// log), and either is tried again every second until it opens ("port back",
// and the welcome text again).
#include <cstdio>
#include <cstring>

#include "args.h"
#include "cmdline.h"
#include "console.h"
#include "cycle.h"
#include "logfile.h"
#include "ports.h"
#include "rs232.h"
#include "rx.h"
#include "signals.h"
#include "version.h"

enum { RETRY_MS = 1000 }; // between two tries to open a port that is not there

static SerialHandle h;
static char readbuffer[READ_SIZE + 1]; // a read and the terminator behind it
static char tx_text[VALUE_MAX + 2]; // the welcome text, its line feed and the terminator
static char pres_F_to_stop;
static int i; // non-zero once the run is to end
static char device[DEVICE_PATH_MAX + 1];

// Every line of the receive loop goes this one way. Every cycle is flushed,
// so a kill, a crash or an unplugged device loses nothing. The file goes
// first, so a line the operator has seen is in the log; the console never
// holds up the log: what it does not take at once it misses, and says so.
static void writeLines(const char *lines, bool news = true)
{
    writeLog(lines, news);
    consoleWrite(lines);
}

static void writeCycle(int n)
{
    char lines[CYCLE_OUT_SIZE], stamp[STAMP_SIZE];
    formatStamp(timestamp_form, t, t_ms, &tm, stamp, sizeof stamp);
    formatCycleStamped(readbuffer, n, stamp, lines, sizeof lines);
    writeLines(lines, n > 0);
}

// A line of the run's own, stamped now, in the file of today's date, and on
// stderr too: under a service stdout goes nowhere, and the journal must tell
// a logger that waits for its port from one that logs.
static void writeNote(const char *text)
{
    char line[CYCLE_OUT_SIZE];
    takeSnapshot();
    rotateLogFile();
    char stamp[STAMP_SIZE];
    formatStamp(timestamp_form, t, t_ms, &tm, stamp, sizeof stamp);
    formatNoteLineStamped(text, stamp, line, sizeof line);
    writeLines(line);
    fputs(line, stderr);
}

// One key at most, and the stop flag: capital F or a stop request ends the run.
static void lookForStop()
{
    if (consoleKeyWaiting()) {
        pres_F_to_stop = (char)consoleKeyRead();
        if (pres_F_to_stop == 'F')
            i++;
    }
    if (stopRequested())
        i++;
}

// False when the port failed on it (only with /R: without, the layer has
// ended the process).
static bool sendWelcome()
{
    if (welcome_message[0] == '\0')
        return true;
    return writeToSerialPort(h, tx_text, (int)strlen(tx_text)) >= 0;
}

static void openPort()
{
    h = openSerialPort(device, 9600, ONE_STOP_BIT, NO_PARITY);
}

// The port failed: closed, and the failure in the log.
static void losePort()
{
    char text[CYCLE_OUT_SIZE];
    snprintf(text, sizeof text, "port lost: %s", serialFailure());
    closeSerialPort(h);
    h = NO_PORT;
    writeNote(text);
}

// One second's wait (ended sooner by a key or a stop), then one try to open
// the port; false when the run is to end or the port is not there yet.
static bool waitAndOpen()
{
    consoleWait(RETRY_MS);
    lookForStop();
    if (i != 0)
        return false;
    openPort();
    return h != NO_PORT;
}

static void tryPortAgain()
{
    if (!waitAndOpen())
        return;
    writeNote("port back");
    if (!sendWelcome()) // a device that was power-cycled needs it again
        losePort();
}

int main(int argc, char **argv)
{
    consoleKeepStandardStreams();
    prepareArguments(argc, argv);
    ScanResult scanned = scanCommandLine(argc, argv);
    if (scanned == SCAN_VERSION) {
        printVersion(stdout);
        return 0;
    }
    if (scanned == SCAN_LIST) {
        if (listSerialPorts(stdout) == 0)
            fputs("tarvold: no serial ports found\n", stderr);
        return 0;
    }
    printf("tarvold %s - serial record logger\n", TARVOLD_VERSION);
    if (scanned == SCAN_HELP) {
        printHelp(stdout);
        return 0;
    }
    if (scanned == SCAN_REFUSED)
        return 1;
    finishSettings();
    printSummary(stdout);

    if (device_path[0] != '\0')
        snprintf(device, sizeof device, "%s", device_path);
    else
        serialDeviceName(numb_Port_COM, device, sizeof device);
    if (serialOwnTerminal(device)) {
        fprintf(stderr, "tarvold: %s is the terminal tarvold runs in, not a serial port (tarvold /L lists them)\n",
                device);
        return 1;
    }

    nameAndAnnounceLogFile();
    fflush(stdout);
    signalsStart();
    consoleStart();
    serialBeforeFatalExit(consoleRestore);

    if (stay_and_reconnect)
        serialReturnFailures();
    openPort();
    if (h == NO_PORT) {
        printf("Waiting for %s: %s\n", device, serialFailure());
        fflush(stdout);
        fprintf(stderr, "Waiting for %s: %s\n", device, serialFailure());
        while (h == NO_PORT && i == 0)
            waitAndOpen();
        if (h == NO_PORT)
            return 0; // ended while waiting: nothing was opened
    }

    printf("\nPress F (capital letter F, not small f) for exit.\n\n");
    fflush(stdout);
    if (welcome_message[0] != '\0')
        snprintf(tx_text, sizeof tx_text, "%s\n", welcome_message);
    bool lost = !sendWelcome();

    int code = createLogFile();
    if (code != 0) {
        fprintf(stderr, "tarvold: cannot create log file %s: %s\n", filename, strerror(code));
        closeSerialPort(h);
        return code;
    }
    if (lost)
        losePort();

    while (i == 0) {
        if (h == NO_PORT) {
            tryPortAgain();
            continue;
        }
        int n = readFromSerialPort(h, readbuffer, READ_SIZE);
        if (n < 0) {
            losePort();
            continue;
        }
        readbuffer[n] = '\0';
        takeSnapshot();
        rotateLogFile();
        writeCycle(n);
        lookForStop();
    }

    if (h != NO_PORT)
        closeSerialPort(h);
    closeLogFile();
    return 0;
}
