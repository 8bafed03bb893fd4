// The probe run as an ordinary user (nobody), where file modes apply: each reason a port or a
// HID interface cannot be used is told apart, with its fix, and a reader this user may open is
// found. Root ignores file modes, so these checks only mean something as another user.
#include "tests/probe/probe_sandbox.h"

#include "platform/win32/win32.h"
#include "sim/VirtualReader.h"
#include "tests/support/reader_rig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using probetest::hid_block;
using probetest::port_block;
using probetest::result_line;

struct PortExpectation {
    unsigned number;
    std::string state; // the word on the port's line
    std::string why;   // in the detail lines ("" when there are none)
    std::string fix;   // in the detail lines ("" when there is no fix line)
};

void expect_port(const std::string& report, const PortExpectation& e) {
    SCOPED_TRACE("COM" + std::to_string(e.number));
    const std::string block = port_block(report, e.number);
    char head[32];
    std::snprintf(head, sizeof head, "  COM%-2u  %-10s  ", e.number, e.state.c_str());
    EXPECT_EQ(block.rfind(head, 0), 0u) << report;
    EXPECT_NE(block.find(e.why), std::string::npos) << block;
    if (e.fix.empty()) {
        EXPECT_EQ(block.find("fix:"), std::string::npos) << block;
    } else {
        EXPECT_NE(block.find("fix: "), std::string::npos) << block;
        EXPECT_NE(block.find(e.fix), std::string::npos) << block;
    }
}

class ProbeAsUser : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = testproc::WhyNotAsNobody();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_F(ProbeAsUser, TellsEachCauseApartWithItsFixAndFindsTheReaderItMayOpen) {
    probetest::ProbeSandbox sandbox;
    const unsigned uid = testproc::NobodyUid(), gid = testproc::NobodyGid();

    // Two virtual readers started by root: A stays root's, B is handed to the user later.
    swtest::ReaderRig rig_a(
        {.map_dir = sandbox.runtime_map(), .com = 2, .hid = {{0x4E7A, 0x0131}}});
    swtest::ReaderRig rig_b(
        {.map_dir = sandbox.runtime_map(), .com = 3, .hid = {{0x4E7A, 0x0511}}});
    t830sim::VirtualReader& reader_a = rig_a.reader();
    t830sim::VirtualReader& reader_b = rig_b.reader();

    // Stripewright holds B's port, opened as Connect opens it.
    win32::set_device_map_dir(sandbox.runtime_map());
    HANDLE held = CreateFileW(u"\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    win32::set_device_map_dir("");
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    // The runtime map becomes the user's, as if the user had started the readers; their
    // sockets and A's pty stay root's. B's pty is the user's.
    probetest::chown_tree(sandbox.runtime_map(), uid, gid);
    for (const t830sim::VirtualReader* reader : {&reader_a, &reader_b})
        ASSERT_EQ(lchown(reader->hid_node_path(0).c_str(), 0, 0), 0);
    ASSERT_EQ(chown(reader_b.tty_path().c_str(), uid, gid), 0);
    // A's pty stands in for a serial port of the machine: root's, group dialout, mode 0660.
    const group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr) << "this machine has no group dialout";
    ASSERT_EQ(chown(reader_a.tty_path().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(reader_a.tty_path().c_str(), 0660), 0);

    // The user's own links: to a device that is gone, and to something that is no port.
    const std::string gone = "/dev/serial/by-id/usb-Gone_Reader-if00-port0";
    sandbox.link_com(1, gone);
    const std::string plain_file = sandbox.root() + "/not-a-tty";
    std::ofstream(plain_file) << "text\n";
    fs::permissions(plain_file, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::group_write |
                                    fs::perms::others_read | fs::perms::others_write);
    sandbox.link_com(4, plain_file);

    const testproc::ProcessResult denied = sandbox.probe(true);
    ASSERT_FALSE(denied.timedOut) << denied.out;
    EXPECT_EQ(denied.exitCode, 1) << denied.out << denied.err;
    const std::string link1 = sandbox.user_links() + "/com1";
    const std::string link4 = sandbox.user_links() + "/com4";
    const std::vector<PortExpectation> ports = {
        {1, "dangling", "the link leads to " + gone + ", which does not exist",
         "ln -sfn /dev/serial/by-id/NAME " + link1},
        {2, "permission", "this user may not open " + reader_a.tty_path(),
         "sudo usermod -aG dialout \"$USER\""},
        {3, "in use", "another program has " + reader_b.tty_path() + " open",
         "fuser -v " + reader_b.tty_path()},
        {4, "not a port", plain_file + " is not a serial port",
         "ln -sfn /dev/serial/by-id/NAME " + link4},
    };
    for (const PortExpectation& e : ports)
        expect_port(denied.out, e);
    // The defaults that lead to no device on this machine are missing, whatever it has.
    for (unsigned n = 5; n <= 10; ++n) {
        const std::string path = win32::resolve_com_port(n).path;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec)))
            expect_port(denied.out, {n, "missing", path + " (default)", ""});
    }
    EXPECT_NE(denied.out.find("mkdir -p " + sandbox.user_links()), std::string::npos) << denied.out;
    for (const t830sim::VirtualReader* reader : {&reader_a, &reader_b}) {
        const std::string hid = hid_block(denied.out, reader->hid_node_path(0) + " (virtual)");
        EXPECT_NE(hid.find("T830+ reader; cannot be opened read-write: Permission denied"),
                  std::string::npos)
            << denied.out;
        EXPECT_NE(hid.find("fix: a virtual reader belongs to the user who started it"),
                  std::string::npos)
            << hid;
    }
    EXPECT_NE(result_line(denied.out).find("no T830+ is reachable"), std::string::npos);
    EXPECT_TRUE(reader_b.frames_received().empty()) << "the probe talked through a held port";

    // Stripewright lets go of B, and B's HID device becomes the user's: the user reaches it.
    ASSERT_TRUE(CloseHandle(held));
    ASSERT_EQ(lchown(reader_b.hid_node_path(0).c_str(), uid, gid), 0);
    const testproc::ProcessResult allowed = sandbox.probe(true);
    ASSERT_FALSE(allowed.timedOut) << allowed.out;
    EXPECT_EQ(allowed.exitCode, 0) << allowed.out << allowed.err;
    EXPECT_NE(port_block(allowed.out, 3).find("a T830+ answers at 115200 bit/s"), std::string::npos)
        << allowed.out;
    EXPECT_NE(hid_block(allowed.out, reader_b.hid_node_path(0) + " (virtual)")
                  .find("T830+ reader; opens read-write; answers: firmware \"T830P-SIM 1.00\""),
              std::string::npos)
        << allowed.out;
    expect_port(allowed.out, {2, "permission", "this user may not open " + reader_a.tty_path(),
                              "sudo usermod -aG dialout"});
    EXPECT_EQ(result_line(allowed.out),
              "Result: a T830+ is reachable over COM3 at 115200 bit/s; USB HID, PID_0511.");
}

TEST_F(ProbeAsUser, RuntimeMapOfAnotherUserIsPassedOverAndSaidSo) {
    probetest::ProbeSandbox sandbox;
    swtest::ReaderRig rig(
        {.map_dir = sandbox.runtime_map(), .com = 3, .baud = 9600, .hid = {{0x4E7A, 0x0131}}});
    t830sim::VirtualReader& reader = rig.reader();
    // Root's map, as after `sudo t830-sim`: the user's probe must not use it, and must say so.
    const testproc::ProcessResult run = sandbox.probe(true);
    ASSERT_FALSE(run.timedOut) << run.out;
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("Note: runtime device map refused: " + sandbox.runtime_map() +
                           " is owned by uid 0"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find(reader.hid_node_path(0)), std::string::npos) << run.out;
    EXPECT_NE(port_block(run.out, 3).find("(default)"), std::string::npos) << run.out;
}

} // namespace
