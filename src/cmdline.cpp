// Command line. An argument that begins with "/" is an option; only its
// second character, upper-cased, selects it. A value is the argument that
// follows its option, and the scan then examines that value as an argument
// of its own (so "/P /S x" sets the prefix to "/S" and the suffix to "x"),
// except a value that looks like a path (a "/" after its first character),
// which is never taken for an option.
//
// Help and version also answer to the habits of both worlds: /? as Windows
// programs do, -h, --help, -V and --version as POSIX programs do. The dash
// forms count only as arguments of their own, never as the value of an
// option (/W -h sends "-h").
//
// An argument that is neither an option nor a value (an unknown letter, an
// option without its value, a word without "/") changes nothing, and gets
// one line on stderr; one that names a device in /dev also the /D that
// would have logged it (the habit of other serial tools is `tool DEVICE`).
// A device path that is followed by another argument is read as /D with
// that value; it stays so, and gets a line that says so.
#include "cmdline.h"

#include <cctype>
#include <cstring>

#include "stamp.h"
#include "rs232.h"
#include "rx.h"
#include "version.h"

// The scan's state: the index of the argument under examination (from 1:
// the program's own path is never examined), and in a /C value the index
// of the character under examination and its value as a digit.
static int arg_par_T;
static int arg_par_N;
static int arg_par_A;

void resetSettings()
{
    numb_Port_COM = 0;
    which_Port_COM[0] = '\0';
    device_path[0] = '\0';
    welcome_message[0] = '\0';
    filename_prefix[0] = '\0';
    filename_suffix[0] = '\0';
    stay_and_reconnect = 0;
    timestamp_form = TIMESTAMP_LOCAL;
}

// The value of the leading decimal digits. Growth stops just above the
// highest port, so a digit string of any length cannot overflow and still
// means "out of range".
static int portNumber(const char *value)
{
    int number = 0;
    for (arg_par_N = 0; value[arg_par_N] != '\0'; arg_par_N++) {
        arg_par_A = toupper((unsigned char)value[arg_par_N]) - '0';
        if (arg_par_A < 0 || arg_par_A > 9)
            break;
        if (number <= PORT_MAX)
            number = number * 10 + arg_par_A;
    }
    return number;
}

// /T's value, in any case: "iso" or "utc"; anything else is refused.
static bool takeTimestampForm(const char *value, FILE *notes)
{
    char lower[4] = "";
    size_t length = strlen(value);
    for (size_t k = 0; k < length && k < 3; k++)
        lower[k] = (char)tolower((unsigned char)value[k]);
    if (length == 3 && strcmp(lower, "iso") == 0) {
        timestamp_form = TIMESTAMP_ISO;
        return true;
    }
    if (length == 3 && strcmp(lower, "utc") == 0) {
        timestamp_form = TIMESTAMP_UTC;
        return true;
    }
    fprintf(notes, "tarvold: the value of /T is iso or utc, not \"%.60s%s\": refused\n", value,
            length > 60 ? "..." : "");
    return false;
}

// Copies a value whole; refuses one longer than the buffer holds.
static bool takeValue(char option, const char *value, char *buffer, size_t size, FILE *notes)
{
    size_t length = strlen(value);
    if (length >= size) {
        fprintf(notes, "tarvold: the value of /%c is longer than %zu characters: refused\n", option,
                size - 1);
        return false;
    }
    memcpy(buffer, value, length + 1);
    return true;
}

static void passOver(const char *arg, FILE *notes)
{
    if (strncmp(arg, "/dev/", 5) == 0)
        fprintf(notes, "tarvold: %s was passed over; to log that device: tarvold /D %s\n", arg, arg);
    else
        fprintf(notes, "tarvold: %s was passed over\n", arg);
}

ScanResult scanCommandLine(int argc, char **argv, FILE *notes)
{
    bool is_value = false; // the argument under examination is the value of the one before
    for (arg_par_T = 1; arg_par_T < argc; arg_par_T++) {
        const char *arg = argv[arg_par_T];
        bool examined_as_value = is_value;
        is_value = false;
        if (!examined_as_value) {
            if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0)
                return SCAN_HELP;
            if (strcmp(arg, "-V") == 0 || strcmp(arg, "--version") == 0)
                return SCAN_VERSION;
        }
        if (arg[0] != '/') {
            if (!examined_as_value)
                passOver(arg, notes);
            continue;
        }
        char option = (char)toupper((unsigned char)arg[1]);
        if (option == 'H' || option == '?')
            return SCAN_HELP;
        if (option == 'R') {
            stay_and_reconnect = 1; // an option without a value
            continue;
        }
        if (option == 'V')
            return SCAN_VERSION;
        if (option == 'L')
            return SCAN_LIST;

        char *buffer = nullptr;
        size_t size = 0;
        switch (option) {
        case 'W': buffer = welcome_message; size = sizeof welcome_message; break;
        case 'P': buffer = filename_prefix; size = sizeof filename_prefix; break;
        case 'S': buffer = filename_suffix; size = sizeof filename_suffix; break;
        case 'D': buffer = device_path; size = sizeof device_path; break;
        case 'C': break;
        case 'T': break;
        default: // unknown letters are passed over
            if (!examined_as_value)
                passOver(arg, notes);
            continue;
        }
        if (arg_par_T + 1 >= argc) { // an option without its value is ignored
            if (!examined_as_value)
                passOver(arg, notes);
            continue;
        }
        const char *value = argv[arg_par_T + 1];
        if (option == 'C')
            numb_Port_COM = portNumber(value);
        else if (option == 'T') {
            if (!takeTimestampForm(value, notes))
                return SCAN_REFUSED;
        } else if (!takeValue(option, value, buffer, size, notes))
            return SCAN_REFUSED;
        if (!examined_as_value && strncmp(arg, "/dev/", 5) == 0) // `tool DEVICE ...` read as /D
            fprintf(notes, "tarvold: %s was read as /D with the value %s; to log that device: tarvold /D %s\n",
                    arg, value, arg);
        if (value[0] != '\0' && strchr(value + 1, '/') != nullptr)
            arg_par_T++; // a path is a value only
        else
            is_value = true;
    }
    return SCAN_RUN;
}

void finishSettings()
{
    if (numb_Port_COM <= 0 || numb_Port_COM > PORT_MAX)
        numb_Port_COM = 1;
    snprintf(which_Port_COM, sizeof which_Port_COM, "COM%d", numb_Port_COM);
}

void printSummary(FILE *out)
{
    fprintf(out, "Com Port: %s\n", device_path[0] != '\0' ? device_path : which_Port_COM);
    if (welcome_message[0] != '\0')
        fprintf(out, "Welcome message: %s\n", welcome_message);
    if (filename_prefix[0] != '\0')
        fprintf(out, "File name preffix: %s\n", filename_prefix);
    if (filename_suffix[0] != '\0')
        fprintf(out, "File name sufix: %s\n", filename_suffix);
    if (timestamp_form != TIMESTAMP_LOCAL)
        fprintf(out, "Timestamps: %s\n", timestamp_form == TIMESTAMP_ISO ? "iso" : "utc");
}

void printHelp(FILE *out)
{
    fputs("/C : port number.\n", out);
    fputs("/W : welcome message to be sent\n", out);
    fputs("/P : file preffix\n", out);
    fputs("/S : file suffix\n", out);
    fputs("Example: TARVOLD /C 4 /W HELO /P R1W1_ /S _A\n", out);
    takeSnapshot();
    fprintf(out, "         The file name will be: R1W1_%02d%02d%02d%02d_A.txt\n", tm.tm_mon + 1,
            tm.tm_mday, tm.tm_hour, tm.tm_min);
    fputs("Press F (capital letter F, not small f) for exit.\n", out);

    char first[DEVICE_PATH_MAX + 1], last[DEVICE_PATH_MAX + 1];
    serialDeviceName(1, first, sizeof first);
    serialDeviceName(PORT_MAX, last, sizeof last);
    fputs("/D : device path, opened instead of the COM port\n", out);
    fprintf(out, "     COM1 opens %s ... COM%d opens %s\n", first, PORT_MAX, last);
    fputs("/R : stay: wait for the port, and open it again when it fails\n", out);
    fputs("/L : list the serial ports of this machine\n", out);
    fputs("/V : version (also -V, --version)\n", out);
    fputs("/H : this help (also /?, -h, --help)\n", out);
    fputs("/T : timestamps: iso (local time, ms, offset) or utc; default DD.MM.YYYY hh:mm:ss\n", out);
}

void printVersion(FILE *out)
{
    fprintf(out, "tarvold %s\n", TARVOLD_VERSION);
}
