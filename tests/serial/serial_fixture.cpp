/*
 * Gives the serial tests a device they can play themselves: bytes written to a pseudo-terminal's
 * master arrive at the port opened on its slave, and the other way round. A test first gets a
 * private directory tree, then publishes the slave path as a COM link in it, and only then opens
 * the port by name. Teardown runs the other way, since the port needs the map and the map lives in
 * the temporary directory. The free functions wrap overlapped I/O so that a test sees a finished
 * result.
 */
#include "serial_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serial_test {

// Rounds down to whole milliseconds, so 99.9 ms counts as 99; bounds in tests should allow for
// that.
long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

Pty::Pty() {
    // O_NOCTTY keeps the terminal from becoming the process's controlling one, and O_CLOEXEC keeps
    // the master out of programs the tests start.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
    }
    char name[128];
    // If the name can't be had, slave_path_ stays empty.
    if (ptsname_r(master_, name, sizeof name) == 0)
        slave_path_ = name;
}

Pty::~Pty() {
    close_master();
}

// A write may take only part of the bytes, so the loop goes on from `done`; a signal merely
// repeats the attempt. An empty string writes nothing.
void Pty::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
}

// The deadline is fixed once, so bytes that trickle in don't extend the wait. A failed read ends
// it early, and what came before is still returned.
std::string Pty::receive(std::size_t count, int timeout_ms) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < count) {
        const long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[4096];
        // Capping at the missing count leaves later bytes queued for the next call: with 256
        // wanted and 200 here, at most 56 are read.
        ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

void Pty::close_master() {
    if (master_ >= 0)
        ::close(master_);
    // The -1 makes a second call harmless, which the destructor relies on after a test has hung up
    // the line.
    master_ = -1;
}

void Feeder::start(std::vector<std::pair<int, std::string>> script) {
    // Assigning to a std::thread that is still joinable ends the process, so an earlier script is
    // waited for first.
    join();
    thread_ = std::thread([this, script = std::move(script)] {
        const auto start = Clock::now();
        for (const auto& [at_ms, bytes] : script) {
            // Times count from the start, not from the previous burst: entries at 0 and 50 go out
            // 50 ms apart even if the first send took 10 ms.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(at_ms));
            pty_.send(bytes);
        }
    });
}

void Feeder::join() {
    if (thread_.joinable())
        thread_.join();
}

void SerialTest::SetUp() {
    temp_.emplace("stripewright-serial");
    root_ = temp_->path();
    runtime_dir_ = root_ + "/run";
    user_dir_ = root_ + "/config/stripewright";
    std::filesystem::create_directories(runtime_dir_ + "/dosdevices");
    std::filesystem::create_directories(user_dir_ + "/dosdevices");
    ::chmod(runtime_dir_.c_str(), 0700);
    ::chmod((runtime_dir_ + "/dosdevices").c_str(), 0700);
    win32::set_device_map_dir(runtime_dir_);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
}

void SerialTest::TearDown() {
    for (int fd : lock_fds_)
        ::close(fd);
    lock_fds_.clear();
    win32::set_device_map_dir("");
    temp_.reset();
}

void SerialTest::link_port(unsigned number, const std::string& target, bool user_map) {
    const std::string link =
        (user_map ? user_dir_ : runtime_dir_) + "/dosdevices/com" + std::to_string(number);
    // The lock comes before the link, so the port never shows up in the runtime map without a
    // publisher holding it. The descriptor is recorded at once, so TearDown closes it even if
    // flock fails.
    if (!user_map) {
        const int fd = ::open((link + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << link << ".lock: " << std::strerror(errno);
        lock_fds_.push_back(fd);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link << ": " << std::strerror(errno);
}

HANDLE SerialTest::open_port(unsigned number, DWORD flags, DWORD share, DWORD access) {
    return CreateFileW(com_name(number).c_str(), access, share, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

// The base must run first, since link_port writes into the directories it creates.
void PortTest::SetUp() {
    SerialTest::SetUp();
    link_port(42, pty_.slave_path());
    port_ = open_port(42);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
}

// Runs even after a fatal failure in SetUp, hence the check for a port that never opened. pty_ is
// a member, so its master outlives the port.
void PortTest::TearDown() {
    if (port_ != INVALID_HANDLE_VALUE)
        CloseHandle(port_);
    SerialTest::TearDown();
}

// When the call completed at once, `n` already holds its count; any error but ERROR_IO_PENDING is
// passed on with the last error intact.
BOOL finish_io(HANDLE port, BOOL started, OVERLAPPED& ov, DWORD& n) {
    if (started || GetLastError() != ERROR_IO_PENDING)
        return started;
    return GetOverlappedResult(port, &ov, &n, TRUE);
}

std::u16string com_name(unsigned number) {
    return u"\\\\.\\COM" + win32::utf8_to_utf16(std::to_string(number));
}

void set_timeouts(HANDLE port, DWORD interval, DWORD multiplier, DWORD constant,
                  DWORD write_multiplier, DWORD write_constant) {
    COMMTIMEOUTS t{interval, multiplier, constant, write_multiplier, write_constant};
    ASSERT_TRUE(SetCommTimeouts(port, &t)) << GetLastError();
}

std::string read_available(HANDLE port) {
    COMMTIMEOUTS saved{};
    EXPECT_TRUE(GetCommTimeouts(port, &saved));
    // MAXDWORD as interval with zero for both read totals is the Win32 setting for a read that
    // doesn't wait, even when nothing has arrived.
    set_timeouts(port, MAXDWORD, 0, 0);
    std::string got = read_wait(port, 4096);
    EXPECT_TRUE(SetCommTimeouts(port, &saved));
    return got;
}

// The buffer and the OVERLAPPED live on this stack frame, so the wait in finish_io must end before
// returning. How long that takes is up to the port's time-outs.
std::string read_wait(HANDLE port, DWORD length) {
    std::vector<char> buffer(length);
    OVERLAPPED ov{};
    DWORD n = 0;
    EXPECT_TRUE(finish_io(port, ReadFile(port, buffer.data(), length, &n, &ov), ov, n))
        << GetLastError();
    return std::string(buffer.data(), n);
}

// On /proc/self/fd the iterator's own descriptor is counted too; comparing two such counts cancels
// it out.
std::size_t count_entries(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

} // namespace serial_test
