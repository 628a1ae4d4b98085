// The Linux port lister against a small fake tree of /dev/serial/by-id and
// /sys/class/tty.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "ports.h"

namespace {

// Makes the whole chain of folders: for /a/b/c the loop makes /a and /a/b, and the last call makes
// /a/b/c. The search starts at 1 because the leading slash would give an empty path. Results of
// mkdir are ignored, so folders that already exist do no harm and calls may overlap.
void makeDirs(const std::string &path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

// A failed ASSERT here returns from this helper only; the calling test goes on.
void writeText(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

// The text printed is returned, and the lister's own return value goes out through count.
std::string listed(const std::string &root, int *count)
{
    return printedBy([&](FILE *f) { *count = listSerialPortsBelow(root.c_str(), f); });
}

// One entry of the fake /sys/class/tty: what sysfs shows for it.
struct Tty {
    const char *name;
    bool device;        // a device behind it (the "device" link)
    const char *type;   // the port type file, or nullptr for none
    // Only the link's text carries the name: the bus/drivers folder it points into is never made,
    // so the link dangles.
    const char *driver; // the driver link's last part, or nullptr for none
    const char *what;
};

TEST(PortList, ByIdLinksThenPortsWithHardwareInOrder)
{
    TempDir root;
    // ttyS10 stands before ttyS3 here but must come out after it, which a plain text sort would
    // get wrong.
    const Tty ttys[] = {
        {"ttyUSB0", true, nullptr, "ftdi_sio", "a USB adapter: listed"},
        {"ttyUSB1", false, nullptr, nullptr, "no device behind it: left out"},
        {"ttyACM0", true, nullptr, "cdc_acm", "a USB modem-class device: listed"},
        {"ttyS0", true, "4", "port", "a 16550A UART: listed with its COM name"},
        {"ttyS1", true, "0", "port", "port type unknown, no UART there: left out"},
        {"ttyS10", true, "4", "port", "sorted by number, after ttyS3"},
        {"ttyS2", true, nullptr, "serial8250", "no type shown, the 8250 placeholder driver: left out"},
        {"ttyS3", true, nullptr, "pxa2xx-uart", "no type shown, a SoC UART driver: listed"},
        {"ttyAMA0", true, nullptr, "uart-pl011", "a board's PL011 UART: listed after the three families"},
        {"ttyAMA1", false, nullptr, nullptr, "no device behind it: left out"},
        {"ttyGS0", true, nullptr, "g_serial", "another driver's port: listed by its name"},
        {"tty1", true, nullptr, nullptr, "a virtual console: left out"},
        {"tty", true, nullptr, nullptr, "the process's own terminal: left out"},
        {"ptyp0", true, nullptr, nullptr, "an old-style pty: left out"},
        {"ttySX0", true, "4", nullptr, "not ttyS and a number: another driver's, listed without a COM name"},
        {"console", false, nullptr, nullptr, "left out"},
    };
    for (const Tty &t : ttys) {
        std::string dir = root.path + "/sys/class/tty/" + t.name;
        makeDirs(dir);
        if (t.device) {
            makeDirs(root.path + "/sys/devices/" + t.name);
            // Relative to the tty's own folder, three levels up is the fake /sys, so the link
            // resolves to the folder just made.
            ASSERT_EQ(symlink(("../../../devices/" + std::string(t.name)).c_str(), (dir + "/device").c_str()), 0);
        }
        if (t.type != nullptr)
            writeText(dir + "/type", std::string(t.type) + "\n");
        if (t.driver != nullptr) {
            // The driver link sits in the device's folder, so from the class entry it is reached
            // as device/driver.
            std::string link = root.path + "/sys/devices/" + t.name + "/driver";
            makeDirs(root.path + "/sys/devices/" + t.name);
            ASSERT_EQ(symlink(("../../bus/drivers/" + std::string(t.driver)).c_str(), link.c_str()), 0);
        }
    }
    std::string by_id = root.path + "/dev/serial/by-id";
    makeDirs(by_id);
    // Made in the reverse of the expected order, since the by-id links are to be listed by name.
    ASSERT_EQ(symlink("../../ttyUSB0", (by_id + "/usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0").c_str()), 0);
    ASSERT_EQ(symlink("../../ttyACM0", (by_id + "/usb-Arduino_Uno_8573-if00").c_str()), 0);
    // Raspberry Pi OS's links to the header's UART and to the other one.
    ASSERT_EQ(symlink("ttyAMA0", (root.path + "/dev/serial0").c_str()), 0);
    ASSERT_EQ(symlink("ttyS0", (root.path + "/dev/serial1").c_str()), 0);

    int count = 0;
    // Paths are printed without the temporary root. A port with a link is listed again under its
    // own name, and ttyS numbers count from 0 but COM from 1, so ttyS10 is COM11.
    EXPECT_EQ(listed(root.path, &count),
              "/dev/serial/by-id/usb-Arduino_Uno_8573-if00 -> /dev/ttyACM0\n"
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0 -> /dev/ttyUSB0\n"
              "/dev/serial0 -> /dev/ttyAMA0\n"
              "/dev/serial1 -> /dev/ttyS0\n"
              "/dev/ttyUSB0\n"
              "/dev/ttyACM0\n"
              "/dev/ttyS0 (COM1)\n"
              "/dev/ttyS3 (COM4)\n"
              "/dev/ttyS10 (COM11)\n"
              "/dev/ttyAMA0\n"
              "/dev/ttyGS0\n"
              "/dev/ttySX0\n");
    // Four links and eight ports.
    EXPECT_EQ(count, 12);
}

TEST(PortList, NoTreeListsNothing)
{
    TempDir root;
    // Starts at -1 so that the 0 below can only come from the lister.
    int count = -1;
    EXPECT_EQ(listed(root.path, &count), "");
    EXPECT_EQ(count, 0);
}

} // namespace
