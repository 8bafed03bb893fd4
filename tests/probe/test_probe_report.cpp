// What the probe says about findings this machine cannot produce: kernel hidraw nodes and
// serial nodes without a port behind them. The virtual reader stands in for everything else.
#include "tools/probe/ProbeReport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Makes a finding by hand, with no device behind it. Pass err as 0 when opens is true, since
// OpenErrno takes it unchanged. Asked and TakenByConnect keep their defaults; a test that needs
// them sets them itself.
HidInterfaceFinding kernel_interface(USHORT vendor, USHORT product, bool opens, int err) {
    HidInterfaceFinding found;
    found.Path = "/dev/hidraw3";
    found.IdsKnown = true;
    found.VendorID = vendor;
    found.ProductID = product;
    found.LengthsKnown = true;
    found.InputLength = 65;
    found.OutputLength = 65;
    found.OpensReadWrite = opens;
    found.OpenErrno = err;
    // The Win32 code is derived from the errno, so the two describe the same failure.
    found.OpenError = opens ? ERROR_SUCCESS : win32::error_from_errno(err);
    return found;
}

// The texts in says may appear anywhere and in any order; has_fix is checked both ways, so an
// unexpected fix fails just as a missing one does.
struct HidCase {
    const char* name;
    HidInterfaceFinding found;
    std::vector<std::string> says;
    bool has_fix;
};

// A fix is expected for the denied reader and also for the one that opens but stays silent.
// Another device gets none, even when it is denied with the same EACCES.
TEST(ProbeReport, KernelHidInterfacesGetTheUdevFixOnlyWhenTheReaderIsDenied) {
    // Marked as asked, but with no answer filled in: this is the reader that opens and then says
    // nothing.
    HidInterfaceFinding silent = kernel_interface(0x4E7A, 0x0131, true, 0);
    silent.Asked = silent.TakenByConnect = true;
    // The third case differs from the reader in the vendor alone (4E7B against 4E7A, same product
    // 0131), so a match on the product by itself would be caught.
    const HidCase cases[] = {
        {"reader denied",
         kernel_interface(0x4E7A, 0x0511, false, EACCES),
         {"vendor 4e7a  product 0511  reports: input 65, output 65, feature 0 bytes",
          "T830+ reader; cannot be opened read-write: Permission denied",
          "sudo install -m 644 packaging/70-stripewright-t830.rules /etc/udev/rules.d/",
          "sudo udevadm control --reload-rules",
          "sudo udevadm trigger --subsystem-match=hidraw --action=change",
          "unplug the reader and plug it in again", "sudo usermod -aG plugdev \"$USER\""},
         true},
        {"other device denied",
         kernel_interface(0x046D, 0xC52B, false, EACCES),
         {"vendor 046d  product c52b", "not the reader; cannot be opened read-write: Permission "
                                       "denied"},
         false},
        {"reader of another vendor's IDs",
         kernel_interface(0x4E7B, 0x0131, true, 0),
         {"not the reader; opens read-write"},
         false},
        {"reader that does not answer",
         silent,
         {"does not answer the firmware version request"},
         true},
    };
    for (const HidCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = DescribeHidInterface(c.found, {c.found});
        EXPECT_EQ(text.rfind("  /dev/hidraw3\n", 0), 0u) << text;
        for (const std::string& part : c.says)
            EXPECT_NE(text.find(part), std::string::npos) << text;
        EXPECT_EQ(text.find("fix:") != std::string::npos, c.has_fix) << text;
        // With no ports given, only the interface could count. None does: two cannot be opened,
        // one is not the reader and one does not answer, so opening alone is not enough.
        EXPECT_FALSE(ReaderReachable({}, {c.found}));
    }
}

// The state is set by hand, so this checks the wording and not how a port comes to be classed as
// missing. All three errno values must lead to the same text.
TEST(ProbeReport, SerialNodeWithoutAPortBehindItIsMissingNotAnError) {
    for (int err : {ENXIO, EIO, ENODEV}) {
        ComPortFinding port;
        port.Number = 2;
        // This source is what puts "(default)" after the path in the expected line.
        port.Where.source = win32::ComPortSource::builtin_default;
        port.Where.path = "/dev/ttyS1";
        port.State = PortState::Missing;
        port.OpenErrno = err;
        const std::string text = DescribeComPort(port);
        // The columns are fixed: the number is padded to 2 and the state to 10, each followed by
        // two spaces, which leaves three spaces after "COM2" and five after "missing".
        EXPECT_EQ(text.rfind("  COM2   missing     /dev/ttyS1 (default)\n", 0), 0u) << text;
        EXPECT_NE(text.find("/dev/ttyS1 is there, but no port is behind it"), std::string::npos)
            << text;
    }
}

} // namespace
