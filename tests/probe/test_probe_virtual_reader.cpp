// The probe against the virtual reader, over its pseudo-terminal and its virtual HID device:
// it must find the reader on both, at the reader's rate, and leave the line as it found it.
#include "tests/probe/probe_sandbox.h"

#include "sim/VirtualReader.h"
#include "tests/support/reader_rig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using probetest::hid_block;
using probetest::port_block;
using probetest::result_line;

// The expected texts below spell out COM3, so this number cannot change without them.
constexpr unsigned kReaderCom = 3;

// Opens the tty afresh to read its rate: the settings belong to the terminal and not to a
// descriptor, so this shows what the probe left behind. A failure gives B0, which differs from the
// B38400 the test expects and so shows up as a mismatch.
speed_t line_speed(const std::string& tty) {
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios line{};
    const bool ok = fd >= 0 && tcgetattr(fd, &line) == 0;
    if (fd >= 0)
        close(fd);
    return ok ? cfgetospeed(&line) : B0;
}

// The ASSERT macros return from this helper alone, so after a failure the calling test is marked
// as failed but carries on.
void set_line_speed(const std::string& tty, speed_t speed) {
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << tty;
    termios line{};
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    // Sets the input and output rates together; line_speed() reads back the output rate.
    cfsetspeed(&line, speed);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &line), 0);
    close(fd);
}

struct ReaderCase {
    const char* name;
    unsigned baud;
    uint16_t product;
    bool silent; // the reader takes requests but answers none
};

// gtest finds this by argument-dependent lookup and prints the case's name; without it, failure
// messages would show the struct as raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeAgainstVirtualReader : public ::testing::TestWithParam<ReaderCase> {};

// Runs the probe once against a reader that has both a serial and a HID end. It checks the report
// first, then the reader's own log, then the state of the line. The log and line checks apply to
// the silent reader as well.
TEST_P(ProbeAgainstVirtualReader, FindsTheReaderOverBothTransportsOrSaysWhyNot) {
    const ReaderCase& c = GetParam();
    probetest::ProbeSandbox sandbox;
    // Every other COM number leads nowhere, so the probe never talks to this machine's ports.
    for (unsigned n = 1; n <= 10; ++n)
        if (n != kReaderCom)
            sandbox.link_com(n, sandbox.root() + "/no-such-port");

    // The reader answers on the serial line at the case's baud, which the probe is not told and
    // has to find. The HID pair is the vendor and product number that the report must repeat.
    swtest::ReaderRig rig({.map_dir = sandbox.runtime_map(),
                           .com = kReaderCom,
                           .baud = c.baud,
                           .hid = {{0x4E7A, c.product}}});
    t830sim::VirtualReader& reader = rig.reader();
    // The fault must be in place before the probe starts. The silent reader still logs what it
    // receives, which is why the frame checks at the end hold for this case too.
    if (c.silent) {
        t830sim::Fault silent;
        silent.kind = t830sim::FaultKind::Silent;
        reader.set_fault(silent);
    }
    // The host left the line at a rate the reader does not use: the probe must put it back.
    set_line_speed(reader.tty_path(), B38400);

    const testproc::ProcessResult run = sandbox.probe();
    ASSERT_FALSE(run.timedOut) << run.out;
    const std::string com = port_block(run.out, kReaderCom);
    const std::string hid = hid_block(run.out, reader.hid_node_path(0) + " (virtual)");
    char ids[64];
    std::snprintf(ids, sizeof ids, "vendor 4e7a  product %04x", c.product);
    EXPECT_NE(hid.find(ids), std::string::npos) << run.out;
    EXPECT_NE(hid.find("reports: input 65, output 65, feature 0 bytes"), std::string::npos)
        << run.out;

    if (!c.silent) {
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(com.find("  COM3   reader      " + reader.com_path() + " -> " +
                           reader.tty_path() + " (runtime device map)"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(com.find("a T830+ answers at " + std::to_string(c.baud) +
                           " bit/s: firmware \"T830P-SIM 1.00\""),
                  std::string::npos)
            << run.out;
        EXPECT_NE(hid.find("T830+ reader; opens read-write; answers: firmware \"T830P-SIM 1.00\""),
                  std::string::npos)
            << run.out;
        char reachable[128];
        // The whole result line is compared, not just a part of it. For the second case it reads
        // "Result: a T830+ is reachable over COM3 at 9600 bit/s; USB HID, PID_0511." The product
        // is in upper-case hex here, while the HID block above has it in lower case.
        std::snprintf(reachable, sizeof reachable,
                      "Result: a T830+ is reachable over COM3 at %u bit/s; USB HID, PID_%04X.",
                      c.baud, c.product);
        EXPECT_EQ(result_line(run.out), reachable) << run.out;
    } else {
        // Silence is not a failure to open: the port is reported as opening, and the list of rates
        // shows that all six were tried before the probe gave up with exit code 1.
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(com.find("  COM3   opens "), std::string::npos) << run.out;
        EXPECT_NE(com.find("no T830+ answered at 115200, 9600, 19200, 28800, 38400 or 57600"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(hid.find("does not answer the firmware version request"), std::string::npos)
            << run.out;
        EXPECT_NE(result_line(run.out).find("no T830+ is reachable"), std::string::npos);
    }

    // The requests really reached the reader on both of its ends.
    bool over_serial = false, over_hid = false;
    // A version request starts 1B 00 02 25 21, so bytes 3 and 4 identify it. The size test comes
    // first because shorter frames have no byte 4 to read. Other frames in the log are ignored.
    for (const t830sim::ReceivedFrame& frame : reader.frames_received()) {
        const bool version =
            frame.bytes.size() >= 5 && frame.bytes[3] == 0x25 && frame.bytes[4] == 0x21;
        over_serial = over_serial || (version && frame.endpoint == t830sim::Endpoint::Serial);
        over_hid = over_hid || (version && frame.endpoint == t830sim::Endpoint::Hid);
    }
    EXPECT_TRUE(over_serial);
    EXPECT_TRUE(over_hid);
    // B38400 is neither of the rates the readers are set to, so a probe that left the line at the
    // rate where it got its answer would be caught.
    EXPECT_EQ(line_speed(reader.tty_path()), B38400) << "the probe left the line changed";
    // Ports that lead nowhere are told apart from the reader's.
    EXPECT_NE(port_block(run.out, 1).find("  COM1   dangling"), std::string::npos) << run.out;
}

// The last argument names each test after its case. gtest requires these names to be unique and
// made of letters, digits and underscores, so a new case name may not contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Readers, ProbeAgainstVirtualReader,
    ::testing::Values(ReaderCase{"AtTheDialogsRate", 115200, 0x0131, false},
                      ReaderCase{"AtTheFactoryRateAsProduct0511", 9600, 0x0511, false},
                      ReaderCase{"ThatDoesNotAnswer", 115200, 0x0131, true}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// A bad argument must stop the probe before it reports anything: the complaint and the usage go to
// the error stream, and the normal output stays empty.
TEST(ProbeCommandLine, UnknownArgumentIsRefusedWithTheUsage) {
    probetest::ProbeSandbox sandbox;
    const testproc::ProcessResult run = sandbox.probe(false, {"--frobnicate"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("unknown argument '--frobnicate'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Usage: stripewright-probe"), std::string::npos);
    EXPECT_TRUE(run.out.empty()) << run.out;
}

} // namespace
