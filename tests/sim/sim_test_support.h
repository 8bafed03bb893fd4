// Plain POSIX clients of the virtual reader, as any program on the other end of the wire would
// be: a pty opened by its comN link, a socket connected to a HID node.
#pragma once

#include "sim/VirtualReader.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace simtest {

using t830sim::Bytes;
using namespace std::chrono_literals;

// Long enough for sanitizer builds on slow machines; only ever waited out when a test fails.
inline constexpr auto kWait = std::chrono::milliseconds(5000);

using swtest::TempDir;

// A request frame: 0x1B, length, command bytes, parameters, XOR check byte.
Bytes request(uint8_t cmd_hi, uint8_t cmd_lo, const Bytes& params = {});
// An answer frame as the reader should send it.
Bytes answer(uint8_t status, const Bytes& data = {}, uint8_t type = 0x1C);
Bytes text_bytes(const std::string& text);

class SerialClient {
public:
    static constexpr unsigned kKeepSettings = 0;
    // Opens the tty behind a comN link, raw, 8 data bits, at rate with stop_bits; with
    // kKeepSettings it leaves the line as the last user left it.
    explicit SerialClient(const std::string& com_path, unsigned rate, unsigned stop_bits = 1);
    ~SerialClient();
    SerialClient(const SerialClient&) = delete;
    SerialClient& operator=(const SerialClient&) = delete;

    bool is_open() const { return fd_ >= 0; }
    bool set_line(unsigned rate, unsigned stop_bits = 1);
    bool write_bytes(const Bytes& bytes);
    // Up to n bytes; fewer only when nothing more came within timeout.
    Bytes read_exact(size_t n, std::chrono::milliseconds timeout = kWait);
    // One answer frame: three header bytes, then as many as the length field says.
    Bytes read_answer(std::chrono::milliseconds timeout = kWait);
    Bytes exchange(const Bytes& frame);
    // Whether the line hangs up (end of file or EIO) within timeout.
    bool hung_up(std::chrono::milliseconds timeout = kWait);

private:
    int fd_ = -1;
};

class HidClient {
public:
    explicit HidClient(const std::string& node);
    ~HidClient();
    HidClient(const HidClient&) = delete;
    HidClient& operator=(const HidClient&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // One output report as written to hidraw: report ID 0, then 64 bytes (zero-padded).
    bool write_report(const Bytes& data);
    bool write_frame(const Bytes& frame);
    // One message exactly as given, whatever its size.
    bool send_raw(const Bytes& message);
    // One 64-byte input report, or nothing within timeout.
    std::optional<Bytes> read_report(std::chrono::milliseconds timeout = kWait);
    // An answer put together from input reports by its type and length: the whole frame.
    Bytes read_answer(std::chrono::milliseconds timeout = kWait);
    Bytes exchange(const Bytes& frame);
    bool at_eof(std::chrono::milliseconds timeout = kWait);

private:
    int fd_ = -1;
};

// A running reader on COM1 (9600 bit/s) with one HID device, and a client on each.
struct Rig {
    // Returns "" or what failed.
    std::string start(t830sim::Options options = {});
    bool write(t830sim::Endpoint endpoint, const Bytes& frame);
    Bytes read_answer(t830sim::Endpoint endpoint);
    Bytes exchange(t830sim::Endpoint endpoint, const Bytes& frame);

    TempDir dir;
    std::unique_ptr<t830sim::VirtualReader> reader;
    std::unique_ptr<SerialClient> serial;
    std::unique_ptr<HidClient> hid;
};

// Names parameterised tests by their endpoint.
inline std::string endpoint_name(const ::testing::TestParamInfo<t830sim::Endpoint>& info) {
    return info.param == t830sim::Endpoint::Serial ? "Serial" : "Hid";
}

// Entries of a directory, "." and ".." not counted.
size_t entries_in(const std::string& dir);
size_t open_fd_count();
size_t thread_count();
std::string read_file(const std::string& path);
bool path_exists(const std::string& path); // without following a final symbolic link

} // namespace simtest

namespace t830sim {
// Readable names of parameterised tests.
inline void PrintTo(Endpoint endpoint, std::ostream* os) {
    *os << (endpoint == Endpoint::Serial ? "serial" : "HID");
}
} // namespace t830sim
