// tarvold: logs the text records a device sends on one serial port, each as
// a timestamped line on the console and in a log file started every day.
//
// Start-up: command line, banner, log file name, port, welcome text, log
// file, "Logging <port> into <file>", exit notice (/V and /L print only
// what they were asked for, without the banner, so a script can read it). Then one receive cycle after the
// other until capital F is pressed (or a stop is requested): read, rotate the
// log if the date changed, write the lines, flush, look once at the keyboard.
//
// With /R a port failure that may pass never ends the run: a port missing
// at start is waited for (and the log file named once it opens), a port
// that fails later is closed ("port lost: ..." in the log), and either is
// tried again every second until it opens ("port back", and the welcome text
// again); a port that flaps is tried less often (retry.h).
#include <cstdio>
#include <cstring>

#include "args.h"
#include "cmdline.h"
#include "console.h"
#include "cycle.h"
#include "clock.h"
#include "logfile.h"
#include "ports.h"
#include "retry.h"
#include "rs232.h"
#include "rx.h"
#include "service.h"
#include "signals.h"
#include "stamp.h"
#include "version.h"

// While /R waits, after a key that is not F the keyboard rests this long:
// input that never ends (yes x | tarvold) cannot make the wait spin, and an
// F typed after other keys still ends it at once for the eye.
enum { KEY_REST_MS = 100 };
// While the port sends, the keyboard is looked at no more often than a
// read's quiet interval.
enum { KEY_LOOK_MS = READ_INTERVAL_MS };

static SerialHandle h;
static char readbuffer[READ_SIZE + 1]; // a read and the terminator behind it
static char tx_text[VALUE_MAX + 2]; // the welcome text, its line feed and the terminator
static char pres_F_to_stop;
static int i; // non-zero once the run is to end
static char device[DEVICE_PATH_MAX + 1];
static int retry_ms = RETRY_MS;  // the pause between two tries to open the port
static long long back_at = -1;   // when the port last came back (monotonicMs), -1: never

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

// A line of the run's own (/R's lost and back), stamped now, in the file of
// today's date and on the disk before anyone sees it: an outage may last
// hours with no record to push it. Then on the console, and on stderr too
// (consoleTell): under a service stdout goes nowhere, and the journal must
// tell a logger that waits for its port from one that logs.
static void writeNote(const char *text)
{
    char line[CYCLE_OUT_SIZE];
    takeSnapshot();
    rotateLogFile();
    char stamp[STAMP_SIZE];
    formatStamp(timestamp_form, t, t_ms, &tm, stamp, sizeof stamp);
    formatNoteLineStamped(text, stamp, line, sizeof line);
    writeLog(line);
    pushLog();
    consoleTell(line);
}

// One key at most, and the stop flag: capital F or a stop request ends the run.
// True when a key was read.
static bool lookForStop()
{
    bool key = consoleKeyWaiting() != 0;
    if (key) {
        pres_F_to_stop = (char)consoleKeyRead();
        if (pres_F_to_stop == 'F')
            i++;
    }
    if (stopRequested())
        i++;
    return key;
}

// After a cycle: the stop flag each time, the keyboard once a quiet interval
// at most while it holds nothing. A line at full speed ends a read every few
// hundred microseconds, and a look at the keyboard is a system call; a key
// waits in its buffer. Keys typed are still read one a cycle, so those
// typed before F do not hold it up.
static void lookForStopAfterCycle()
{
    static long long looked_at = -KEY_LOOK_MS;
    long long now = monotonicMs();
    if (now - looked_at >= KEY_LOOK_MS) {
        looked_at = lookForStop() ? now - KEY_LOOK_MS : now;
    } else if (stopRequested()) {
        i++;
    }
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

// The port failed: closed, the failure in the log, and the next pause chosen
// by how long the port stayed back.
static void losePort()
{
    char text[CYCLE_OUT_SIZE];
    snprintf(text, sizeof text, "port lost: %s", serialFailure());
    closeSerialPort(h);
    h = NO_PORT;
    writeNote(text);
    retry_ms = retryPauseMs(retry_ms, back_at < 0 ? -1 : monotonicMs() - back_at);
}

// One pause between two tries, ended at once by capital F or a stop. Other
// keys are read and dropped; they do not shorten it.
static void pauseBeforeTry()
{
    long long end = monotonicMs() + retry_ms;
    for (long long left = retry_ms; left > 0 && i == 0; left = end - monotonicMs()) {
        consoleWait((int)left, true);
        lookForStop();
        left = end - monotonicMs();
        if (i == 0 && left > 0)
            consoleWait(left < KEY_REST_MS ? (int)left : KEY_REST_MS, false);
    }
}

// The one wait of /R, at start and after a loss: a pause, then a try to
// open the port, until it opens (true) or the run is to end (false). A port
// that can never open has ended the run inside the serial layer.
static bool waitForPort()
{
    while (i == 0) {
        pauseBeforeTry();
        if (i != 0)
            break;
        openPort();
        if (h != NO_PORT)
            return true;
    }
    return false;
}

// The port open and the log file made: which port logs into which file, on
// the console and on stderr too (consoleTell). A service's journal then
// shows what an instance does: its last line is "Waiting for ..." only
// while it waits.
static void tellLogging()
{
    char line[DEVICE_PATH_MAX + FILENAME_SIZE + 32];
    snprintf(line, sizeof line, "Logging %s into %s\n", device, filename);
    consoleTell(line);
}

static void portBack()
{
    back_at = monotonicMs();
    writeNote("port back");
    if (!sendWelcome()) // a device that was power-cycled needs it again
        losePort();
}

static int run(int argc, char **argv)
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
    checkTimeZone();
    finishSettings();
    printSummary(stdout);

    if (device_path[0] != '\0')
        snprintf(device, sizeof device, "%s", device_path);
    else
        serialDeviceName(numb_Port_COM, device, sizeof device);
    if (consoleOwnTerminal(device)) {
        fprintf(stderr, "tarvold: %s is the terminal tarvold runs in, not a serial port (tarvold /L lists them)\n",
                device);
        return 1;
    }

    // With /R the first try comes before the announcement: a port that is
    // waited for gets its log file named when it opens (the wait may cross
    // midnight). Without a wait the name is the one of the start.
    nameLogFile();
    if (stay_and_reconnect) {
        serialReturnFailures();
        openPort();
    }
    bool waiting = stay_and_reconnect && h == NO_PORT;
    if (!waiting)
        announceLogFile();
    fflush(stdout);
    signalsStart();
    consoleStart(); // from here on no line waits for the console or stderr
    serialBeforeFatalExit(consoleRestore);

    if (waiting) {
        char line[CYCLE_OUT_SIZE];
        snprintf(line, sizeof line, "Waiting for %s: %s\n", device, serialFailure());
        consoleTell(line);
        serviceRunning();
        if (!waitForPort())
            return 0; // ended while waiting: nothing was opened
        nameLogFile();
        announceLogFile();
    } else if (!stay_and_reconnect) {
        openPort(); // a failure ends the run here
    }

    if (welcome_message[0] != '\0')
        snprintf(tx_text, sizeof tx_text, "%s\n", welcome_message);
    bool lost = !sendWelcome();

    watchLogFile(); // the port's waits tell a removed or renamed log file
    int code = openFirstLogFile();
    if (code != 0) {
        fprintf(stderr, "tarvold: cannot create log file %s: %s\n", filename, logFileFailure(code));
        closeSerialPort(h);
        return code;
    }
    tellLogging();
    consoleWrite("\nPress F (capital letter F, not small f) for exit.\n\n");
    // The welcome goes out before the log file exists: a port that failed
    // on it is logged lost only now, as the file's first line.
    if (lost)
        losePort();
    serviceRunning();

    while (i == 0) {
        if (h == NO_PORT) {
            if (waitForPort())
                portBack();
            continue;
        }
        int n = readFromSerialPort(h, readbuffer, READ_SIZE);
        if (n < 0) {
            losePort();
            continue;
        }
        if (n == 0 && stopRequested())
            break; // a read a stop cut short: no silence to log
        readbuffer[n] = '\0';
        takeSnapshot();
        rotateLogFile();
        writeCycle(n);
        lookForStopAfterCycle();
    }

    if (h != NO_PORT)
        closeSerialPort(h);
    closeLogFile();
    return 0;
}

// Started by the Service Control Manager, the run is the service's.
int main(int argc, char **argv)
{
    return runAsServiceOrNot(run, argc, argv);
}
