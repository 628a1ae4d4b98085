#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "cmdline.h"
#include "harness.h"
#include "rx.h"
#include "scan_args.h"

namespace {

struct Scanned {
    ScanResult result;
    std::string port, welcome, prefix, suffix, device;
};

Scanned scan(std::vector<std::string> args)
{
    static FILE *notes = fopen("/dev/null", "w"); // EachArgumentPassedOverGetsALine reads them
    ScanResult r = scanned(args, notes);
    finishSettings();
    return {r, which_Port_COM, welcome_message, filename_prefix, filename_suffix, device_path};
}

struct Case {
    std::vector<std::string> args;
    ScanResult result;
    std::string port, welcome, prefix, suffix, device;
};

TEST(CommandLine, OptionsAndValues)
{
    const std::string longest(51, 'x');
    const Case cases[] = {
        {{}, SCAN_RUN, "COM1", "", "", "", ""},
        {{"/C", "12ab"}, SCAN_RUN, "COM12", "", "", "", ""},
        {{"/C", "ab"}, SCAN_RUN, "COM1", "", "", "", ""},
        {{"/C", "0"}, SCAN_RUN, "COM1", "", "", "", ""},
        {{"/C", "257"}, SCAN_RUN, "COM1", "", "", "", ""},
        {{"/C", "256"}, SCAN_RUN, "COM256", "", "", "", ""},
        {{"/C", "-4"}, SCAN_RUN, "COM1", "", "", "", ""},
        {{"/C", std::string(1000, '9')}, SCAN_RUN, "COM1", "", "", "", ""},
        {{"/C", "0000000000000000000000000007"}, SCAN_RUN, "COM7", "", "", "", ""},
        // 2^32 + 4: a count that wrapped round would make it COM4.
        {{"/C", "4294967300"}, SCAN_RUN, "COM1", "", "", "", ""},
        {{"/C", "4", "/C", "5"}, SCAN_RUN, "COM5", "", "", "", ""},
        {{"/com", "3"}, SCAN_RUN, "COM3", "", "", "", ""},
        {{"/c", "3"}, SCAN_RUN, "COM3", "", "", "", ""},
        {{"/C", "4", "/W", "HELO", "/P", "R1W1_", "/S", "_A"}, SCAN_RUN, "COM4", "HELO", "R1W1_", "_A", ""},
        // The value of /P is examined again: "/S" is taken as an option too.
        {{"/P", "/S", "x"}, SCAN_RUN, "COM1", "", "/S", "x", ""},
        // A path is a value only, never an option.
        {{"/P", "/var/log/cps/", "/S", "_A"}, SCAN_RUN, "COM1", "", "/var/log/cps/", "_A", ""},
        {{"/D", "/dev/ttyUSB0", "/C", "4"}, SCAN_RUN, "COM4", "", "", "", "/dev/ttyUSB0"},
        {{"/W", "/Cx"}, SCAN_RUN, "COM1", "/Cx", "", "", ""},
        {{"/X", "foo"}, SCAN_RUN, "COM1", "", "", "", ""},
        {{"foo"}, SCAN_RUN, "COM1", "", "", "", ""},
        {{"/"}, SCAN_RUN, "COM1", "", "", "", ""},
        {{""}, SCAN_RUN, "COM1", "", "", "", ""},
        {{"/C"}, SCAN_RUN, "COM1", "", "", "", ""},
        {{"/W", "a", "/W"}, SCAN_RUN, "COM1", "a", "", "", ""},
        {{"/W", longest}, SCAN_RUN, "COM1", longest, "", "", ""},
        {{"/W", "hello", "/H"}, SCAN_HELP, "COM1", "hello", "", "", ""},
        {{"/H", "/C", "4"}, SCAN_HELP, "COM1", "", "", "", ""},
        {{"/h", "/W", longest + "y"}, SCAN_HELP, "COM1", "", "", "", ""},
        {{"/W", longest + "y"}, SCAN_REFUSED, "COM1", "", "", "", ""},
        {{"/P", longest + "y"}, SCAN_REFUSED, "COM1", "", "", "", ""},
        {{"/S", longest + "y"}, SCAN_REFUSED, "COM1", "", "", "", ""},
        {{"/D", "/" + std::string(300, 'd')}, SCAN_REFUSED, "COM1", "", "", "", ""},
        // Help, version and the port list in the habits of both worlds; the
        // first one reached ends the scan.
        {{"/?"}, SCAN_HELP, "COM1", "", "", "", ""},
        {{"-h"}, SCAN_HELP, "COM1", "", "", "", ""},
        {{"--help"}, SCAN_HELP, "COM1", "", "", "", ""},
        {{"/V"}, SCAN_VERSION, "COM1", "", "", "", ""},
        {{"/version"}, SCAN_VERSION, "COM1", "", "", "", ""},
        {{"-V"}, SCAN_VERSION, "COM1", "", "", "", ""},
        {{"--version"}, SCAN_VERSION, "COM1", "", "", "", ""},
        {{"/L"}, SCAN_LIST, "COM1", "", "", "", ""},
        {{"/l"}, SCAN_LIST, "COM1", "", "", "", ""},
        {{"/C", "4", "/V", "/H"}, SCAN_VERSION, "COM4", "", "", "", ""},
        {{"/H", "/V"}, SCAN_HELP, "COM1", "", "", "", ""},
        {{"/W", "hi", "--help", "/L"}, SCAN_HELP, "COM1", "hi", "", "", ""},
        // A value that begins with "/" is examined as an option too ...
        {{"/W", "/L"}, SCAN_LIST, "COM1", "/L", "", "", ""},
        // ... a dash form never is: it is only a value there.
        {{"/W", "-h"}, SCAN_RUN, "COM1", "-h", "", "", ""},
        {{"/W", "--version", "/C", "3"}, SCAN_RUN, "COM3", "--version", "", "", ""},
        {{"/C", "-V"}, SCAN_RUN, "COM1", "", "", "", ""},
        // After a path (only a value), after an option that takes none and
        // after an option without its value it is an argument of its own.
        {{"/P", "/var/log/", "-h"}, SCAN_HELP, "COM1", "", "/var/log/", "", ""},
        {{"/X", "-V"}, SCAN_VERSION, "COM1", "", "", "", ""},
        {{"/W", "a", "/W", "-h", "-h"}, SCAN_HELP, "COM1", "-h", "", "", ""},
        // Other dash forms are passed over like any other argument.
        {{"-v", "-H", "-help", "--h", "-L"}, SCAN_RUN, "COM1", "", "", "", ""},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (auto &a : c.args)
            shown += "[" + a.substr(0, 20) + "] ";
        SCOPED_TRACE(shown);
        Scanned s = scan(c.args);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.welcome, c.welcome);
        EXPECT_EQ(s.prefix, c.prefix);
        EXPECT_EQ(s.suffix, c.suffix);
        EXPECT_EQ(s.device, c.device);
    }
}

TEST(CommandLine, SummaryShowsOnlyTheTextsGiven)
{
    scan({});
    EXPECT_EQ(printedBy(printSummary), "Com Port: COM1\n");
    scan({"/C", "4", "/W", "HELO", "/P", "R1W1_", "/S", "_A"});
    EXPECT_EQ(printedBy(printSummary), "Com Port: COM4\nWelcome message: HELO\n"
                                      "File name preffix: R1W1_\nFile name sufix: _A\n");
    scan({"/D", "/dev/ttyACM0"});
    EXPECT_EQ(printedBy(printSummary), "Com Port: /dev/ttyACM0\n");
}

TEST(CommandLine, HelpScreenStartsWithTheSevenLines)
{
    std::string help = printedBy(printHelp);
    char name[64];
    snprintf(name, sizeof name, "R1W1_%02d%02d%02d%02d_A.txt", tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min);
    std::string expected = std::string("/C : port number.\n"
                                       "/W : welcome message to be sent\n"
                                       "/P : file preffix\n"
                                       "/S : file suffix\n"
                                       "Example: TARVOLD /C 4 /W HELO /P R1W1_ /S _A\n"
                                       "         The file name will be: ") +
                           name + "\nPress F (capital letter F, not small f) for exit.\n";
    EXPECT_EQ(help.substr(0, expected.size()), expected);
    EXPECT_NE(help.find("/D : device path"), std::string::npos);
    EXPECT_NE(help.find("COM1 opens /dev/ttyS0"), std::string::npos);
    EXPECT_NE(help.find("/R : stay: wait for the port, and open it again when it fails\n"),
              std::string::npos);
    EXPECT_NE(help.find("\n/L : list the serial ports of this machine\n"), std::string::npos);
    EXPECT_NE(help.find("\n/V : version (also -V, --version)\n"), std::string::npos);
    EXPECT_NE(help.find("\n/H : this help (also /?, -h, --help)\n"), std::string::npos);
}

// /R takes no value: the argument after it is an argument of its own.
TEST(CommandLine, SlashRTakesNoValue)
{
    const struct {
        std::vector<std::string> args;
        ScanResult result;
        int stay;
        std::string port, prefix;
    } cases[] = {
        {{}, SCAN_RUN, 0, "COM1", ""},
        {{"/R"}, SCAN_RUN, 1, "COM1", ""},
        {{"/r"}, SCAN_RUN, 1, "COM1", ""},
        {{"/Reconnect"}, SCAN_RUN, 1, "COM1", ""},
        {{"/R", "/C", "4"}, SCAN_RUN, 1, "COM4", ""},
        {{"/R", "4"}, SCAN_RUN, 1, "COM1", ""},
        {{"/P", "/R"}, SCAN_RUN, 1, "COM1", "/R"},    // a value, examined again
        {{"/P", "/R/x/"}, SCAN_RUN, 0, "COM1", "/R/x/"}, // a path is a value only
        {{"/R", "/H"}, SCAN_HELP, 1, "COM1", ""},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (auto &a : c.args)
            shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        Scanned s = scan(c.args);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(stay_and_reconnect, c.stay);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.prefix, c.prefix);
    }
}

// An argument passed over changes nothing (OptionsAndValues) but gets a
// line; a value, or an argument the scan never reached, gets none.
TEST(CommandLine, EachArgumentPassedOverGetsALine)
{
    const std::string usb = "tarvold: /dev/ttyUSB0 was passed over; to log that device: tarvold /D /dev/ttyUSB0\n";
    const struct {
        std::vector<std::string> args;
        std::string notes;
    } cases[] = {
        {{"/dev/ttyUSB0"}, usb},
        {{"/C", "4", "/dev/ttyUSB0"}, usb},
        {{"-b", "115200"}, "tarvold: -b was passed over\ntarvold: 115200 was passed over\n"},
        {{"--device", "/dev/ttyACM0"},
         "tarvold: --device was passed over\n"
         "tarvold: /dev/ttyACM0 was passed over; to log that device: tarvold /D /dev/ttyACM0\n"},
        {{"/X", "foo"}, "tarvold: /X was passed over\ntarvold: foo was passed over\n"},
        {{"/"}, "tarvold: / was passed over\n"},
        {{"/W"}, "tarvold: /W was passed over\n"},
        {{"/usr/x"}, "tarvold: /usr/x was passed over\n"}, // not in /dev: no hint
        {{"/D", "/dev/ttyUSB0", "/C", "4", "/W", "-b", "/P", "/X"}, ""}, // values all
        {{"/W", "/D"}, ""},                                            // a value, and /D without one
        {{"/P", "/dev/x/", "x"}, "tarvold: x was passed over\n"},    // a path is a value only
        {{"-h", "foo"}, ""},                                           // never reached
        // A device path read as /D (its second letter) with the next
        // argument as the value: the reading stays, and is said.
        {{"/dev/ttyUSB0", "115200"},
         "tarvold: /dev/ttyUSB0 was read as /D with the value 115200; to log that device: tarvold /D /dev/ttyUSB0\n"},
        {{"/dev/ttyUSB0", "/R"},
         "tarvold: /dev/ttyUSB0 was read as /D with the value /R; to log that device: tarvold /D /dev/ttyUSB0\n"},
        {{"/C", "4", "/dev/ttyACM0", "/dev/ttyUSB0"},
         "tarvold: /dev/ttyACM0 was read as /D with the value /dev/ttyUSB0; to log that device: tarvold /D "
         "/dev/ttyACM0\n"},
        {{"/W", "x", "/dev/ttyS1", "/P", "/tmp/"},
         "tarvold: /dev/ttyS1 was read as /D with the value /P; to log that device: tarvold /D /dev/ttyS1\n"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (auto &a : c.args)
            shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(printedBy([&](FILE *notes) { scanned(c.args, notes); }), c.notes);
    }
}

// One line: the name and a version of three numbers, the one the man page
// and the newest changelog entry name.
TEST(CommandLine, VersionLineNamesTheProgramAndItsVersion)
{
    std::string line = printedBy(printVersion);
    std::smatch version;
    ASSERT_TRUE(std::regex_match(line, version, std::regex("tarvold ([0-9]+\\.[0-9]+\\.[0-9]+)\n"))) << line;
    std::string man = readFile(TARVOLD_SOURCE_DIR "/dist/tarvold.1");
    std::string title = man.substr(0, man.find('\n'));
    EXPECT_TRUE(std::regex_match(title, std::regex("\\.TH TARVOLD 1 \"[A-Z][a-z]+ [0-9]{4}\" \"tarvold " +
                                                       std::regex_replace(version[1].str(), std::regex("\\."), "\\.") +
                                                       "\" \"User Commands\"")))
        << title;
    std::string changelog = readFile(TARVOLD_SOURCE_DIR "/dist/changelog");
    EXPECT_EQ(changelog.rfind("tarvold (" + version[1].str() + ") ", 0), 0u) << changelog.substr(0, 40);
}

} // namespace

namespace {

// Whatever the arguments, the scan ends in the help screen, the summary or a
// refusal, and the settings stay within their bounds.
TEST(CommandLine, BadArgumentsNeverBreakTheSettings)
{
    struct Entry {
        std::vector<std::string> args;
        ScanResult result;
    };
    std::vector<Entry> catalogue;
    // Each byte as an option letter, around a /, as a /C value and in a /W
    // value: only the letters of help, version and the list end the scan,
    // and /T, whose value ("t/t") is neither iso nor utc, is refused.
    for (int byte = 1; byte < 256; byte++) {
        std::string one(1, (char)byte);
        int letter = toupper(byte);
        ScanResult ends = letter == 'H' || letter == '?' ? SCAN_HELP
                          : letter == 'V'                ? SCAN_VERSION
                          : letter == 'L'                ? SCAN_LIST
                          : letter == 'T'                ? SCAN_REFUSED
                                                         : SCAN_RUN;
        catalogue.push_back({{"/" + one, one + "/" + one, "/C", one, "/W", std::string(3, (char)byte)}, ends});
    }
    catalogue.push_back({{"", "", "/", "", "/C", ""}, SCAN_RUN});
    catalogue.push_back({{"/W", std::string(10000, 'w')}, SCAN_REFUSED});
    catalogue.push_back({{"/P", std::string(10000, '/')}, SCAN_REFUSED});
    catalogue.push_back({{std::string(10000, 'x'), "/S", "s"}, SCAN_RUN});
    catalogue.push_back({{"/C", std::string(1000, '9') + "x"}, SCAN_RUN});
    std::vector<std::string> repeated;
    for (int k = 0; k < 1000; k++)
        for (const char *a : {"/C", "12", "/W", "hi", "/P", "p/", "/S", "_s", "/D", "/dev/null"})
            repeated.push_back(a);
    catalogue.push_back({repeated, SCAN_RUN});

    for (const Entry &entry : catalogue) {
        SCOPED_TRACE(entry.args[0].substr(0, 20));
        Scanned s = scan(entry.args);
        EXPECT_EQ(s.result, entry.result);
        EXPECT_GE(numb_Port_COM, 1);
        EXPECT_LE(numb_Port_COM, 256);
        EXPECT_EQ(s.port, "COM" + std::to_string(numb_Port_COM));
        EXPECT_LE(s.welcome.size(), 51u);
        EXPECT_LE(s.prefix.size(), 51u);
        EXPECT_LE(s.suffix.size(), 51u);
        EXPECT_LE(s.device.size(), 255u);
    }
    Scanned last = scan(repeated);
    EXPECT_EQ(last.port, "COM12");
    EXPECT_EQ(last.suffix, "_s");
    EXPECT_EQ(last.device, "/dev/null");
}

} // namespace
