// What the probe must not talk to: a port another program has open, the system console, ports
// nobody named; and what it must not mistake for a permission problem.
#include "tests/probe/probe_sandbox.h"

#include "platform/win32/file.h"
#include "platform/win32/handles.h"
#include "platform/win32/text.h"
#include "sim/VirtualReader.h"
#include "tests/support/reader_rig.h"
#include "tools/probe/PortSafety.h"
#include "tools/process/Spawn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using probetest::hid_block;
using probetest::port_block;
using probetest::result_line;

// True once the reader's log holds a frame that came in over its serial end. Frames from the HID
// end don't count, so the tests can assert silence on the tty alone.
bool serial_frames(const t830sim::VirtualReader& reader) {
    for (const t830sim::ReceivedFrame& frame : reader.frames_received())
        if (frame.endpoint == t830sim::Endpoint::Serial)
            return true;
    return false;
}

// A program (sleep, unless told another path) that has `tty` open without locking it, as a
// terminal program does.
class Holder {
public:
    // Starts the program with the tty as its descriptor 0, then polls until /proc shows that
    // descriptor on the tty. Polling is needed because a child that has started may not have been
    // seen with the tty yet, and a probe run too early could find the port free. The wait ends
    // after 500 rounds of 10 ms, about 5 seconds. A failed start skips it, and the tests catch
    // that by asserting pid() > 0.
    explicit Holder(const std::string& tty, std::string program = "sleep") {
        ChildCommand command;
        // For sleep the argument is 120 seconds: long enough to span the probe runs, and it ends
        // by itself if the test process dies before the destructor runs.
        command.Argv = {program, "120"};
        // O_NOCTTY keeps the tty from becoming the child's controlling terminal, and O_NONBLOCK
        // keeps the open from waiting for a carrier. The number 0 must stay in step with the /proc
        // path that holds() reads.
        command.Descriptors = {ChildDescriptor::Open(0, tty, O_RDWR | O_NOCTTY | O_NONBLOCK)};
        int error = 0;
        pid_ = StartChild(command, error);
        // It counts once it has the tty open.
        for (int i = 0; pid_ > 0 && i < 500 && !holds(tty); ++i)
            usleep(10000);
    }
    ~Holder() { stop(); }
    // May be called more than once: the test calls it to free the port and the destructor calls it
    // again. Setting pid_ to -1 makes the second call a no-op, so a pid the system has since given
    // to another process gets no signal.
    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        // Reaping the child means it has exited and its descriptors are closed when stop()
        // returns, so a probe started right afterwards no longer finds it on the tty.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int pid() const { return pid_; }

private:
    // Compares device numbers, not paths: stat follows the /proc link to whatever the child's
    // descriptor 0 is. If the child is gone or has something else there, the answer is false.
    bool holds(const std::string& tty) const {
        struct stat mine {
        }, theirs{};
        return stat(tty.c_str(), &mine) == 0 &&
               stat(("/proc/" + std::to_string(pid_) + "/fd/0").c_str(), &theirs) == 0 &&
               theirs.st_rdev == mine.st_rdev;
    }
    pid_t pid_ = -1;
};

TEST(ProbeSafety, PortOpenByAnotherProgramIsInUseByItAndGetsNoByte) {
    probetest::ProbeSandbox sandbox;
    // COM1 to COM10 except COM3 get links to a path that does not exist, so a probe that walks
    // these numbers finds the virtual reader and none of this machine's own ports behind them.
    for (unsigned n = 1; n <= 10; ++n)
        if (n != 3)
            sandbox.link_com(n, sandbox.root() + "/no-such-port");
    swtest::ReaderRig rig({.map_dir = sandbox.runtime_map(), .com = 3});
    t830sim::VirtualReader& reader = rig.reader();

    Holder holder(reader.tty_path());
    ASSERT_GT(holder.pid(), 0);
    // The default run, the port named outright and --all-ports must all give the same refusal:
    // asking for the port explicitly does not override the holder.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--port", "COM3"}, {"--all-ports"}}) {
        const testproc::ProcessResult run = sandbox.probe(false, args);
        ASSERT_FALSE(run.timedOut) << run.out;
        const std::string block = port_block(run.out, 3);
        // rfind with position 0 is a prefix test, so the state must stand at the head of the block
        // and not merely somewhere in it.
        EXPECT_EQ(block.rfind("  COM3   in use ", 0), 0u) << run.out;
        EXPECT_NE(block.find("in use by sleep (pid " + std::to_string(holder.pid()) + ")"),
                  std::string::npos)
            << run.out;
        EXPECT_FALSE(serial_frames(reader)) << "the probe wrote to a port another program has open";
    }

    // The program ends: the port is the reader's alone, and the probe asks it.
    holder.stop();
    // The counter-check: with the holder gone, the same rig and links must give an answer. Without
    // it, a probe that could not reach the reader at all would also pass the silence checks above.
    const testproc::ProcessResult run = sandbox.probe();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(port_block(run.out, 3).find("a T830+ answers"), std::string::npos) << run.out;
    EXPECT_TRUE(serial_frames(reader));
}

// A reader interface another program has open for I/O is named with its holder, and the probe
// neither opens nor asks it.
TEST(ProbeSafety, HidReaderInUseByAnotherProgramIsNamedAndNotAsked) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "the frame log");
    probetest::ProbeSandbox sandbox;
    for (unsigned n = 1; n <= 10; ++n)
        sandbox.link_com(n, sandbox.root() + "/no-such-port");
    swtest::ReaderRig rig({.map_dir = sandbox.runtime_map(), .hid = {t830sim::HidDeviceOptions{}}});
    const std::string node = rig.reader().hid_node_path(0);

    // This test is the other program.
    HANDLE held =
        CreateFileW(win32::utf8_to_utf16(node).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    const testproc::ProcessResult run = sandbox.probe();
    ASSERT_FALSE(run.timedOut) << run.out;
    const std::string block = hid_block(run.out, node);
    // The holder is this process, so the expected pid is getpid() and the expected name is that of
    // the test program. Renaming the test binary means changing this text.
    EXPECT_NE(block.find("T830+ reader; " + node + " is in use by test_probe (pid " +
                         std::to_string(getpid()) + ")"),
              std::string::npos)
        << run.out;
    // The whole log is checked here, not just one endpoint: a frame sent by any route would fail
    // the test.
    EXPECT_TRUE(rig.reader().frames_received().empty()) << run.out;

    // Releasing the handle is the only change between the two runs, so the new wording of the
    // block can be put down to the holder alone.
    CloseHandle(held);
    const testproc::ProcessResult free = sandbox.probe();
    EXPECT_NE(hid_block(free.out, node).find("opens read-write; answers: "), std::string::npos)
        << free.out;
}

// The kernel cuts a program's name to 15 bytes in /proc/PID/comm; the message names it in full.
TEST(ProbeSafety, AProgramWithALongNameIsNamedInFull) {
    probetest::ProbeSandbox sandbox;
    swtest::ReaderRig rig({.map_dir = sandbox.runtime_map(), .com = 3});
    // The name has 26 characters, of which /proc/PID/comm would keep "a-program-with-". A probe
    // that relied on comm alone would print that and fail the match below.
    const std::string program = sandbox.root() + "/a-program-with-a-long-name";
    std::error_code error;
    // A real copy gives the process an executable file with the long name; through a symlink,
    // /proc/PID/exe would lead back to sleep. The error_code overload reports failure without
    // throwing, so the assertion can show the reason.
    fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", program, error);
    ASSERT_FALSE(error) << error.message();
    fs::permissions(program, fs::perms::owner_all);

    Holder holder(rig.reader().tty_path(), program);
    ASSERT_GT(holder.pid(), 0);
    const testproc::ProcessResult run = sandbox.probe(false, {"--port", "COM3"});
    ASSERT_FALSE(run.timedOut) << run.out;
    EXPECT_NE(port_block(run.out, 3)
                  .find("in use by a-program-with-a-long-name (pid " +
                        std::to_string(holder.pid()) + ")"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(serial_frames(rig.reader()));
}

// Feeds ParseConsoles fixed text and checks IsConsole on the result, so the outcome does not
// depend on the consoles of the machine running the test. A device counts as a console if either
// its number or its node name matches.
TEST(ProbeSafety, ConsolesAreFoundByNumberOrName) {
    struct Case {
        const char* name;
        // The first text has the form of /proc/consoles, with name, flags and major:minor on each
        // line. The second has the form of the kernel's active list, which holds names without
        // numbers.
        std::string consoles, active;
        dev_t device;
        std::string node;
        bool console;
    };
    // In the second case /dev/serial0 matches no name, but its number 4:64 is the console's, so it
    // counts. ttyAMA0 is the reverse: no line gives a number, so the name from the active list
    // decides. ttyS1 at 4:65 differs in both and is left free. The garbage line has no major:minor
    // pair and must not turn ttyS0 into a console.
    const Case cases[] = {
        {"serial console by number", "ttyS0                -W- (EC  p a)    4:64\n", "ttyS0\n",
         makedev(4, 64), "/dev/ttyS0", true},
        {"same number under another name", "ttyS0  -W- (EC p a)    4:64\n", "", makedev(4, 64),
         "/dev/serial0", true},
        {"another serial port", "ttyS0  -W- (EC p a)    4:64\n", "ttyS0\n", makedev(4, 65),
         "/dev/ttyS1", false},
        {"several consoles", "tty0  -WU (EC p  )    4:1\nttyUSB0  -W- (E  p  )  188:0\n",
         "tty0 ttyUSB0\n", makedev(188, 0), "/dev/ttyUSB0", true},
        {"named only by the active list", "", "ttyAMA0\n", makedev(204, 64), "/dev/ttyAMA0", true},
        {"no console at all", "", "", makedev(4, 64), "/dev/ttyS0", false},
        {"garbage", "\n  \nttyX0 nonsense\n", "\n", makedev(4, 64), "/dev/ttyS0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsConsole(c.device, c.node, ParseConsoles(c.consoles, c.active)), c.console);
    }
}

// Works on a real console of this machine, picked at run time and linked as COM4. The test is
// skipped where no reported console has a matching node.
TEST(ProbeSafety, TheSystemConsoleIsNeverAskedEvenWhenNamed) {
    std::string console;
    for (const ConsoleDevice& found : SystemConsoles()) {
        struct stat st {};
        const std::string node = "/dev/" + found.Name;
        // The node must be a character device whose number agrees with the reported one, so a /dev
        // entry that merely shares the name is not taken. A Device of 0 carries no number to
        // compare, and then the name is enough. When several qualify, the last one found is used.
        if (stat(node.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
            (found.Device == 0 || found.Device == st.st_rdev))
            console = node;
    }
    if (console.empty())
        GTEST_SKIP() << "no console tty of this machine has a node in /dev";

    probetest::ProbeSandbox sandbox;
    // COM4 leads to the real console and the other nine numbers to nothing, so the console is the
    // one live device behind COM1 to COM10.
    for (unsigned n = 1; n <= 10; ++n)
        sandbox.link_com(n, n == 4 ? console : sandbox.root() + "/no-such-port");
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--port", "COM4"}}) {
        const testproc::ProcessResult run = sandbox.probe(false, args);
        const std::string block = port_block(run.out, 4);
        EXPECT_EQ(block.rfind("  COM4   not asked ", 0), 0u) << run.out;
        EXPECT_NE(block.find("not asked: the system console"), std::string::npos) << run.out;
        // The warning is expected only when the test itself runs as root, and it must open the
        // output, ahead of the port list.
        if (geteuid() == 0) {
            EXPECT_EQ(run.out.rfind("Warning: running as root", 0), 0u) << run.out;
        }
    }
}

// COM1 has a dangling link, which would produce a block of its own if the probe looked at it. An
// empty block for COM1 therefore shows that --port confines the run to the named port.
TEST(ProbeSafety, PortOptionAsksOnlyTheNamedPortAndAllPortsWarnsFirst) {
    probetest::ProbeSandbox sandbox;
    sandbox.link_com(1, sandbox.root() + "/no-such-port");
    swtest::ReaderRig rig({.map_dir = sandbox.runtime_map(), .com = 3});

    // The name is given in lower case on purpose: the option must accept it, and the report must
    // still list the port as COM3.
    const testproc::ProcessResult one = sandbox.probe(false, {"--port", "com3"});
    EXPECT_EQ(one.exitCode, 0) << one.out;
    EXPECT_NE(port_block(one.out, 3).find("a T830+ answers"), std::string::npos) << one.out;
    EXPECT_TRUE(port_block(one.out, 1).empty()) << one.out;

    const testproc::ProcessResult all = sandbox.probe(false, {"--all-ports"});
    const std::size_t warning = all.out.find("Warning: --all-ports");
    EXPECT_NE(warning, std::string::npos) << all.out;
    // The warning has to come before the port list. A missing warning fails here too, since npos
    // is not less than any position.
    EXPECT_LT(warning, all.out.find("Serial ports")) << all.out;

    // As ./run uses it: the virtual reader is passed over, and no path of the probe's own shows.
    const testproc::ProcessResult real = sandbox.probe(false, {"--real-readers-only"});
    // With the virtual reader passed over, the run ends with 1, the same code that a reader giving
    // no answer leads to.
    EXPECT_EQ(real.exitCode, 1) << real.out;
    EXPECT_EQ(real.out.find(sandbox.runtime_map()), std::string::npos) << real.out;
    EXPECT_EQ(real.out.find("stripewright-probe."), std::string::npos) << real.out;
    EXPECT_EQ(port_block(real.out, 3).find("runtime device map"), std::string::npos) << real.out;

    // COM0 and COM256 lie just outside the range of 1 to 255, COMx has no number, "3" lacks the
    // prefix and the last is empty. Exit code 2 marks a bad command line and stays distinct from
    // 1, which means no reader was found.
    for (const char* bad : {"COM0", "COM256", "COMx", "3", ""}) {
        const testproc::ProcessResult run = sandbox.probe(false, {"--port", bad});
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_NE(run.err.find("--port takes COM1 to COM255"), std::string::npos) << run.err;
    }
}

// Beyond the dialog's COM1-COM10, a port that a device map names is probed too, unasked for.
TEST(ProbeSafety, PortsAboveComTenThatAMapNamesAreProbed) {
    probetest::ProbeSandbox sandbox;
    swtest::ReaderRig rig({.map_dir = sandbox.runtime_map(), .com = 200});
    // The first run has to learn of COM200 from the map by itself; the second names it and must
    // reach the same reader.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--port", "COM200"}}) {
        const testproc::ProcessResult run = sandbox.probe(false, args);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(port_block(run.out, 200).find("a T830+ answers"), std::string::npos) << run.out;
        // An empty block for COM11 shows that the probe takes the mapped numbers above 10 one by
        // one and does not list the whole stretch up to 200.
        EXPECT_TRUE(port_block(run.out, 11).empty()) << "no map names COM11\n" << run.out;
    }
}

// Fixture for tests that run the probe without privileges. An empty reason means that is possible
// here; otherwise the skip in SetUp keeps the test body from running.
class ProbeSafetyAsUser : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = testproc::WhyNotAsNobody();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

// A pseudo-terminal standing in for a serial port of the machine, owned by root and `group`.
struct Pty {
    // Both ends stay open for the life of the object, because the slave's node disappears once the
    // master is closed. The -1 values make the destructor's close calls fail harmlessly if openpty
    // never succeeded.
    int master = -1, slave = -1;
    std::string path;
    // Reports failure by leaving path empty, since gtest's ASSERT macros cannot be used in a
    // constructor; the test asserts on path instead. Giving the node to root normally needs root
    // itself, so chown is one of the steps that may fail.
    Pty(gid_t group, mode_t mode) {
        // openpty takes no buffer size, so the array has to be big enough beforehand; a name like
        // /dev/pts/12 fits easily.
        char name[64];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        path = name;
        if (chown(name, 0, group) != 0 || chmod(name, mode) != 0)
            path.clear();
    }
    ~Pty() {
        close(master);
        close(slave);
    }
};

TEST_F(ProbeSafetyAsUser, WhatIsNoPortIsNotAPermissionProblemAndGroupAdviceFollowsTheNode) {
    probetest::ProbeSandbox sandbox;
    const std::string file = sandbox.root() + "/plain";
    std::ofstream(file) << "text\n";
    // Mode 0600 shuts out other users, so an unprivileged probe that tried to open the file would
    // get a permission error. To say "not a port" it has to judge the file type first. The fifo
    // below gets the same mode for the same purpose.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const std::string fifo = sandbox.root() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // getgrnam answers in one static buffer: each gid is taken before the next call.
    const group* found = getgrnam("uucp");
    // The value 0 doubles as "no such group", which works because neither uucp nor tty is expected
    // to be root's group.
    const gid_t uucp = found != nullptr ? found->gr_gid : 0;
    found = getgrnam("tty");
    const gid_t tty = found != nullptr ? found->gr_gid : 0;
    if (uucp == 0 || tty == 0)
        GTEST_SKIP() << "this machine has no group uucp or tty";
    // The modes decide the advice. With 0660 a member of uucp may read and write, so joining the
    // group helps. With 0620 the group tty may write but not read, so joining it would not open
    // the port for both directions.
    Pty uucp_port(uucp, 0660), tty_port(tty, 0620);
    ASSERT_FALSE(uucp_port.path.empty());
    ASSERT_FALSE(tty_port.path.empty());

    sandbox.link_com(1, file);
    sandbox.link_com(2, sandbox.root());
    sandbox.link_com(3, fifo);
    sandbox.link_com(4, uucp_port.path);
    sandbox.link_com(5, tty_port.path);
    // A dangling link still occupies its number. It gets no row in the table below, but it is why
    // the footer must suggest COM7 and not COM6.
    sandbox.link_com(6, "/dev/serial/by-id/usb-Gone-if00");
    const testproc::ProcessResult run = sandbox.probe(true);
    ASSERT_FALSE(run.timedOut);

    struct Expect {
        // A row needs the block of port number to start with head, to contain says and to lack
        // never. The last guards against advice that does not apply, such as talk of permissions
        // for a plain file.
        unsigned number;
        const char* head;
        std::string says, never;
    };
    // COM4 must not mention dialout, the group serial ports often have: the advice has to name the
    // group this node really belongs to.
    const Expect ports[] = {
        {1, "not a port", file + " is not a serial port", "permission"},
        {2, "not a port", sandbox.root() + " is not a serial port", "permission"},
        {3, "not a port", fifo + " is not a serial port", "permission"},
        {4, "permission", "sudo usermod -aG uucp \"$USER\"", "dialout"},
        {5, "permission", "belongs to the group tty", "usermod"},
    };
    for (const Expect& e : ports) {
        SCOPED_TRACE("COM" + std::to_string(e.number));
        const std::string block = port_block(run.out, e.number);
        char head[32];
        // Rebuilds the column layout of the report: the number padded to 2 places and the state to
        // 10, as in "  COM4   permission  ". That makes 21 characters and a terminating zero,
        // within the 32 of the buffer.
        std::snprintf(head, sizeof head, "  COM%-2u  %-10s  ", e.number, e.head);
        EXPECT_EQ(block.rfind(head, 0), 0u) << run.out;
        EXPECT_NE(block.find(e.says), std::string::npos) << block;
        EXPECT_EQ(block.find(e.never), std::string::npos) << block;
    }
    EXPECT_EQ(run.out.find("Warning: running as root"), std::string::npos) << run.out;

    // The footer's example takes a number with no link of the user's, and never overwrites.
    const std::size_t here = run.out.find("(here COM");
    ASSERT_NE(here, std::string::npos) << run.out;
    // Links exist for COM1 to COM6, so 7 is the first free number. The 11 is the length of "(here
    // COM7)" and must change with that text.
    EXPECT_EQ(run.out.compare(here, 11, "(here COM7)"), 0) << run.out;
    // Without -f, ln refuses to replace an existing link. The -n matters when a link leads to a
    // directory, as COM2 does here: without it ln would create the new link inside that directory.
    EXPECT_NE(run.out.find("ln -sn /dev/serial/by-id/NAME " + sandbox.user_links() + "/com7"),
              std::string::npos)
        << run.out;
    // Counts the occurrences of "Result: " in the whole output, so that a caller picking out that
    // line finds exactly one. Searching on from at + 1 keeps the loop moving.
    std::size_t results = 0;
    for (std::size_t at = run.out.find("Result: "); at != std::string::npos;
         at = run.out.find("Result: ", at + 1))
        ++results;
    EXPECT_EQ(results, 1u) << run.out;
    EXPECT_FALSE(result_line(run.out).empty());
}

} // namespace
