/*
 * Tests which names CreateFileW opens as serial ports, which error it leaves otherwise, and who
 * may hold a port at the same time. A test publishes a pseudo-terminal, a plain file or a dangling
 * link in its private map, opens it by COM name or by path, and plays the device from the master
 * side. Sharing is also tried from a second process, because a hold known only inside this one
 * would not stop another program. Failure tests compare handle and descriptor counts before and
 * after, so an open that fails halfway can't leak unnoticed.
 */
#include "serial_fixture.h"

#include "tools/process/Spawn.h"

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace serial_test {
namespace {

class CommOpen : public SerialTest {};

TEST_F(CommOpen, BadNamesAndMissingPortsFailWithTheirError) {
    Pty pty;
    link_port(42, root_ + "/nothing-here");
    link_port(43, pty.slave_path());
    const std::string plain = root_ + "/plain-file";
    std::ofstream(plain) << "not a tty";
    link_port(44, plain);

    // COM0, COM042, COMx and a bare COM must fail like an unmapped port even though COM42 and
    // others are mapped; in particular, 042 may not be read as 42. COM43 leads to a working
    // terminal, so its row fails for the disposition alone.
    const struct {
        std::u16string name;
        DWORD disposition;
        DWORD error;
    } rows[] = {
        {u"\\\\.\\COM41", OPEN_EXISTING, ERROR_FILE_NOT_FOUND}, // mapped nowhere
        {u"\\\\.\\COM42", OPEN_EXISTING, ERROR_FILE_NOT_FOUND}, // link to nothing
        {u"\\\\.\\COM0", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {u"\\\\.\\COM042", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {u"\\\\.\\COMx", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {u"\\\\.\\COM", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {u"", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {u"\\\\.\\COM44", OPEN_EXISTING, ERROR_NOT_SUPPORTED},     // not a tty
        {u"\\\\.\\COM43", CREATE_ALWAYS, ERROR_INVALID_PARAMETER}, // a port is never created
    };
    // Counted after the pty and the links are set up, since those hold descriptors of their own
    // (the master and the lock files).
    const std::size_t handles = win32::open_handle_count();
    const std::size_t fds = count_entries("/proc/self/fd");
    for (const auto& row : rows) {
        SCOPED_TRACE(win32::utf16_to_utf8(row.name));
        HANDLE h = CreateFileW(row.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               row.disposition, FILE_FLAG_OVERLAPPED, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), row.error);
    }
    // A null name is a bad parameter, not a name that wasn't found.
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(win32::open_handle_count(), handles);
    EXPECT_EQ(count_entries("/proc/self/fd"), fds);
}

TEST_F(CommOpen, PermissionDeniedKeepsTheCause) {
    // Root passes permission checks, so the open would succeed and the test would prove nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens a device whatever its permissions say";
    Pty pty;
    ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0), 0);
    link_port(42, pty.slave_path());
    EXPECT_EQ(open_port(42), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A port in use may also report ERROR_ACCESS_DENIED, so the kept errno is what tells a
    // permission problem apart from a busy port.
    EXPECT_EQ(win32::last_errno(), EACCES);
}

TEST_F(CommOpen, NameIsMatchedWithoutRegardToCaseAndPrefix) {
    Pty pty;
    link_port(42, pty.slave_path());
    for (const char16_t* name : {u"\\\\.\\com42", u"\\\\.\\CoM42", u"COM42"}) {
        HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << win32::utf16_to_utf8(name) << " " << GetLastError();
        // The opens are exclusive, so the port must be closed before the next spelling is tried.
        CloseHandle(h);
    }
}

// Returns the child's exit status, 0 for a successful open or else its Win32 error, and -1 if it
// couldn't be started or didn't exit normally. A real status lies in 0 to 255, so -1 can't be
// mistaken for one. The map directory travels in the environment, so that the child looks up the
// same links as the test.
int open_from_child_process(const std::string& map_dir, unsigned number) {
    ChildCommand child;
    child.Argv = {SERIAL_OPEN_CHILD, std::to_string(number)};
    child.Environment = EnvironmentWith({{"STRIPEWRIGHT_DEVICE_MAP", map_dir}});
    int error = 0;
    const pid_t pid = StartChild(child, error);
    if (pid < 0)
        return -1;
    int status = 0;
    // Waiting also means the child has ended, and its hold on the port with it, before the caller
    // opens the port again.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Either error is accepted for a busy port. The parameter is a long so that it takes both a DWORD
// from GetLastError and the child's int, whose -1 matches neither.
bool is_in_use_error(long error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

TEST_F(CommOpen, ExclusiveOpenShutsOutEveryOtherOpenUntilClosed) {
    Pty pty;
    link_port(42, pty.slave_path());
    HANDLE first = open_port(42);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();

    EXPECT_EQ(open_port(42), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(is_in_use_error(GetLastError())) << GetLastError();
    // Offering to share doesn't help, since the first handle was opened with share 0 and its terms
    // count as well.
    EXPECT_EQ(open_port(42, FILE_FLAG_OVERLAPPED, FILE_SHARE_READ | FILE_SHARE_WRITE),
              INVALID_HANDLE_VALUE);
    EXPECT_TRUE(is_in_use_error(GetLastError())) << GetLastError();
    const int child = open_from_child_process(runtime_dir_, 42);
    EXPECT_TRUE(is_in_use_error(child)) << "child process got " << child;

    ASSERT_TRUE(CloseHandle(first));
    // Success here shows that the close released the hold across processes; the open after it
    // shows that the child's hold is gone too.
    EXPECT_EQ(open_from_child_process(runtime_dir_, 42), 0);
    HANDLE again = open_port(42);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(again);
}

TEST_F(CommOpen, SharedOpensCoexistButKeepAnExclusiveOneOut) {
    Pty pty;
    link_port(42, pty.slave_path());
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE a = open_port(42, FILE_FLAG_OVERLAPPED, share);
    HANDLE b = open_port(42, FILE_FLAG_OVERLAPPED, share);
    EXPECT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    // The reverse case: the holders would share, but the newcomer asks for the port alone and is
    // turned away.
    EXPECT_EQ(open_port(42), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(is_in_use_error(GetLastError())) << GetLastError();
    CloseHandle(a);
    CloseHandle(b);
}

// Raw mode: no echo, no line editing, no signals, no CR/LF translation, no flow-control bytes
// swallowed, in either direction.
TEST_F(CommOpen, EveryByteValuePassesUnchangedBothWays) {
    Pty pty;
    link_port(42, pty.slave_path());
    HANDLE port = open_port(42);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));

    // With no interval time-out, the read ends when all 256 bytes are there or after 5 seconds, so
    // a swallowed byte shows up as a short result instead of a hang.
    set_timeouts(port, 0, 0, 5000);
    pty.send(all);
    EXPECT_EQ(read_wait(port, 256), all);
    // One byte would be enough to end this wait, so an empty result means 200 ms passed without an
    // echo. It must come before the port's own write, whose bytes arrive on the same side.
    EXPECT_EQ(pty.receive(1, 200), "") << "the port echoed what it received";

    DWORD n = 0;
    OVERLAPPED ov{};
    ASSERT_TRUE(finish_io(port, WriteFile(port, all.data(), 256, &n, &ov), ov, n));
    EXPECT_EQ(n, 256u);
    EXPECT_EQ(pty.receive(256, 5000), all);
    CloseHandle(port);
}

// A device path, or a link to one (as /dev/serial/by-id/ holds), opens the device as a COM port
// that leads there does: the same checks, the same exclusive hold, a raw line.
TEST_F(CommOpen, ADevicePathOpensAsTheComPortLeadingThereWould) {
    Pty pty;
    const std::string by_id = root_ + "/usb-Reader_T830-if00-port0";
    ASSERT_EQ(::symlink(pty.slave_path().c_str(), by_id.c_str()), 0);
    link_port(42, pty.slave_path());
    // The second round can open only because the first closed its handle: both paths lead to the
    // same slave.
    for (const std::string& path : {pty.slave_path(), by_id}) {
        SCOPED_TRACE(path);
        const std::u16string name = win32::utf8_to_utf16(path);
        HANDLE port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
        // Held as the port: neither its COM name nor its path opens again meanwhile.
        EXPECT_EQ(open_port(42), INVALID_HANDLE_VALUE);
        EXPECT_TRUE(is_in_use_error(GetLastError())) << GetLastError();
        EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr),
                  INVALID_HANDLE_VALUE);
        set_timeouts(port, 0, 0, 5000);
        // Bytes a line in its usual mode would alter: 0x03 raises an interrupt, CR turns into a
        // newline, and 0x11 is XON, taken out by flow control. The explicit length makes it
        // exactly three bytes.
        pty.send(std::string("\x03\r\x11", 3));
        EXPECT_EQ(read_wait(port, 3), std::string("\x03\r\x11", 3));
        EXPECT_EQ(pty.receive(1, 100), "") << "the line is not raw";
        ASSERT_TRUE(CloseHandle(port));
    }
}

TEST_F(CommOpen, APathToAnythingButATerminalIsRefusedUntouched) {
    const std::string plain = root_ + "/plain-file";
    std::ofstream(plain) << "not a tty";
    // The rows cover a missing path, a regular file, a directory and a character device, so
    // neither existing nor being a device is enough to be accepted as a port.
    const struct {
        std::string path;
        DWORD error;
    } rows[] = {
        {root_ + "/nothing-here", ERROR_FILE_NOT_FOUND},
        {plain, ERROR_NOT_SUPPORTED},
        {root_, ERROR_NOT_SUPPORTED},
        {"/dev/null", ERROR_NOT_SUPPORTED}, // a character device, not a terminal
    };
    const std::size_t handles = win32::open_handle_count();
    const std::size_t fds = count_entries("/proc/self/fd");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const std::u16string name = win32::utf8_to_utf16(row.path);
        EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), row.error);
    }
    EXPECT_EQ(win32::open_handle_count(), handles);
    EXPECT_EQ(count_entries("/proc/self/fd"), fds);
    // Read back to show that the refused open, which asked for write access, neither truncated the
    // file nor wrote to it.
    std::ifstream file(plain);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "not a tty");
}

} // namespace
} // namespace serial_test
