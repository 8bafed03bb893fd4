// Stable names of a station's readers: what StableNameOf gives leads back to the same node, a
// name that leads to no node or to two fails with the reason, and stripewright-cli --device takes
// the names.
#include "tests/cli/cli_sandbox.h"
#include "tools/cli/StableNames.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>

namespace {

using clitest::CliSandbox;

std::string Phys(const t830sim::VirtualReader& reader, std::size_t index) {
    return "hid-phys:stripewright-sim/hidraw" + std::to_string(reader.hid_number(index));
}

// A HID interface is named by its serial number where no other present interface has it, else
// by its physical path.
TEST(StableNames, HidInterfacesGoBySerialNumberElsePhysicalPath) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "serial numbers of virtual readers");
    swtest::ReaderRig rig({.com = 3,
                           .hid = {{t830sim::kVendorId, t830sim::kProductId, "LANE-7"},
                                   {},
                                   {t830sim::kVendorId, t830sim::kProductId, "TWIN"},
                                   {t830sim::kVendorId, t830sim::kProductIdAlt, "TWIN"}}});
    const t830sim::VirtualReader& reader = rig.reader();
    const struct {
        const char* what;
        std::size_t index;
        std::string name;
    } named[] = {
        {"its own serial number", 0, "hid-serial:LANE-7"},
        {"no serial number", 1, Phys(reader, 1)},
        {"a serial number it shares", 2, Phys(reader, 2)},
    };
    for (const auto& c : named) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StableNameOf(reader.hid_node_path(c.index)), c.name);
        std::string node, error;
        EXPECT_TRUE(ResolveStableName(c.name, node, error)) << error;
        EXPECT_EQ(node, reader.hid_node_path(c.index));
    }
    EXPECT_EQ(StableNameOf(reader.tty_path()), "") << "a pseudo-terminal has no by-id link";

    const struct {
        std::string name;
        std::string error;
    } failing[] = {
        {"hid-serial:TWIN", "hid-serial:TWIN matches 2 HID interfaces: " + reader.hid_node_path(2) +
                                " (" + Phys(reader, 2) + ") " + reader.hid_node_path(3) + " (" +
                                Phys(reader, 3) + "); name one by its physical path"},
        {"hid-serial:LANE-8",
         "no HID interface here has the serial number LANE-8 (stripewright-cli list shows the "
         "readers and their names)"},
        {"hid-phys:usb-0000:00:14.0-9/input0",
         "no HID interface here has the physical path usb-0000:00:14.0-9/input0"},
        {"hid-serial:", "hid-serial:: the serial number is missing after the colon"},
        {"/dev/serial/by-id/usb-Nobody_None-if00-port0",
         "/dev/serial/by-id/usb-Nobody_None-if00-port0 leads to no device now"},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.name);
        std::string node = "unchanged", error;
        EXPECT_FALSE(ResolveStableName(c.name, node, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }

    // Any other name is a path, given back as it is.
    std::string node, error;
    EXPECT_TRUE(ResolveStableName(reader.tty_path(), node, error));
    EXPECT_EQ(node, reader.tty_path());
}

// A USB serial adapter goes by the link udev made for it. A test cannot make such a link (udev
// makes them, as root), so this checks the adapters this machine has, if any.
TEST(StableNames, SerialAdaptersGoByTheirByIdLinks) {
    std::vector<std::string> links;
    if (DIR* dir = opendir("/dev/serial/by-id")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                links.push_back(std::string("/dev/serial/by-id/") + entry->d_name);
        closedir(dir);
    }
    if (links.empty())
        GTEST_SKIP() << "no /dev/serial/by-id links here: only udev (as root) makes them, for a "
                        "USB serial adapter that is plugged in";
    for (const std::string& link : links) {
        SCOPED_TRACE(link);
        char target[PATH_MAX];
        ASSERT_NE(realpath(link.c_str(), target), nullptr);
        const std::string name = StableNameOf(target);
        EXPECT_EQ(name.rfind("/dev/serial/by-id/", 0), 0u) << name;
        std::string node, error;
        EXPECT_TRUE(ResolveStableName(name, node, error)) << error;
        EXPECT_EQ(node, target);
    }
}

// --device takes a stable name: the reader it names answers, the other one hears nothing; a name
// that leads nowhere fails before anything is sent.
TEST(StableNames, DeviceTakesAHidReadersStableName) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "serial numbers of virtual readers");
    CliSandbox box;
    t830sim::Options options;
    options.device_map = box.map_dir();
    options.hid_devices = {{t830sim::kVendorId, t830sim::kProductId, "LANE-7"}};
    options.firmware_version = "T830P-SIM 2.00";
    t830sim::VirtualReader lane(options);
    ASSERT_EQ(lane.start(), "");

    for (const std::string& name : {std::string("hid-serial:LANE-7"), Phys(lane, 0)}) {
        SCOPED_TRACE(name);
        const testproc::ProcessResult r = box.run({"version", "--device", name});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "T830P-SIM 2.00\n");
    }
    EXPECT_EQ(lane.frames_received().size(), 2u);
    EXPECT_TRUE(box.reader().frames_received().empty());

    const testproc::ProcessResult r = box.run({"version", "--device", "hid-serial:LANE-8"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no HID interface here has the serial number LANE-8"), std::string::npos)
        << r.err;
    EXPECT_EQ(lane.frames_received().size(), 2u);
    EXPECT_TRUE(box.reader().frames_received().empty());

    // list shows the names --device takes, in its text as in its JSON.
    const testproc::ProcessResult listed = box.run({"list"});
    EXPECT_NE(listed.out.find("HID   " + lane.hid_node_path(0) +
                              "  product 0x0131  T830P-SIM 2.00  (hid-serial:LANE-7)\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("(" + Phys(box.reader(), 0) + ")\n"), std::string::npos)
        << listed.out;
}

} // namespace
