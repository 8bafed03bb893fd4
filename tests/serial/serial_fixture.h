// Pseudo-terminals, private device maps and small helpers shared by the serial tests.
#pragma once

#include "platform/win32/comm.h"
#include "platform/win32/device_map.h"
#include "platform/win32/errors.h"
#include "platform/win32/file.h"
#include "platform/win32/handles.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace serial_test {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since);

// A pseudo-terminal pair. The test holds the master and plays the device; the port under test
// opens the slave.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }

    void send(const std::string& bytes);
    // Whatever the port wrote, until `count` bytes have come or `timeout_ms` has passed.
    std::string receive(std::size_t count, int timeout_ms);
    // Hangs the line up, as a device that goes away does.
    void close_master();

private:
    int master_ = -1;
    std::string slave_path_;
};

// Sends bursts from the master at given times after start(), on a thread of its own.
class Feeder {
public:
    explicit Feeder(Pty& pty) : pty_(pty) {}
    ~Feeder() { join(); }
    void start(std::vector<std::pair<int, std::string>> script);
    void join();

private:
    Pty& pty_;
    std::thread thread_;
};

// Every test gets its own runtime device map and its own user map, so that nothing of the
// machine's leaks in and tests can run side by side.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Publishes `target` as comN in the runtime map, or in the user map. In the runtime map the
    // test is the publisher: it holds comN.lock until the test ends.
    void link_port(unsigned number, const std::string& target, bool user_map = false);
    HANDLE open_port(unsigned number, DWORD flags = FILE_FLAG_OVERLAPPED, DWORD share = 0,
                     DWORD access = GENERIC_READ | GENERIC_WRITE);

    std::optional<swtest::TempDir> temp_;
    std::string root_;
    std::string runtime_dir_;
    std::string user_dir_;
    std::vector<int> lock_fds_;
};

// One pty, published as COM42 and opened for overlapped I/O.
class PortTest : public SerialTest {
protected:
    void SetUp() override;
    void TearDown() override;

    Pty pty_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

std::u16string com_name(unsigned number);
// The outcome of a ReadFile or WriteFile that returned `started`: if it went pending, waits
// for its end.
BOOL finish_io(HANDLE port, BOOL started, OVERLAPPED& ov, DWORD& n);
void set_timeouts(HANDLE port, DWORD interval, DWORD multiplier, DWORD constant,
                  DWORD write_multiplier = 0, DWORD write_constant = 0);
// Whatever the port holds now, read with a read that returns at once; the port's time-outs
// are restored afterwards.
std::string read_available(HANDLE port);
// Overlapped read that waits for its end; the result is what arrived.
std::string read_wait(HANDLE port, DWORD length);

std::size_t count_entries(const char* dir);

} // namespace serial_test
