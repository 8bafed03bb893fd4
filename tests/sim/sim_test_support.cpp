/*
 * Gives the tests the far end of the virtual reader's wires: a raw pty client, a client on a
 * SOCK_SEQPACKET socket, and a rig that starts a reader with both attached. Frames built by
 * request() go out through write_bytes() or, cut into 64-byte reports, through write_frame().
 * Answers come back through read_answer(), which takes their size from the length field in bytes 1
 * and 2. The waits for input run poll() against a steady-clock deadline, so a silent reader ends
 * in a short or empty result instead of a hung test.
 */
#include "tests/sim/sim_test_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

// Declared by hand because the two termios headers cannot meet in one file. The parameter types
// must match the definition, or the link fails.
bool set_client_line(int fd, unsigned rate, unsigned stop_bits); // client_line.cpp

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as "wait forever".
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Polls at least once even when the deadline has passed, so input already waiting is still found.
// A hang-up or error also counts as readable; the caller's next read tells which it was. After
// EINTR the remaining time is worked out afresh.
bool wait_readable(int fd, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int rc = poll(&p, 1, remaining_ms(deadline));
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

// A directory that cannot be opened counts as 0, the same as an empty one.
size_t entries_in(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d)
        return 0;
    size_t n = 0;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ++n;
    closedir(d);
    return n;
}

// The length counts the two command bytes and the parameters, but not the check byte. For 0x25
// 0x21 without parameters it is 2, and 1B^00^02^25^21 gives the check byte 1D.
Bytes request(uint8_t cmd_hi, uint8_t cmd_lo, const Bytes& params) {
    const size_t length = params.size() + 2;
    Bytes frame{0x1B, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), cmd_hi,
                cmd_lo};
    frame.insert(frame.end(), params.begin(), params.end());
    uint8_t check = 0;
    for (uint8_t b : frame)
        check ^= b;
    frame.push_back(check);
    return frame;
}

// The length counts the status byte too: 14 data bytes give 00 0F. Unlike a request, an answer
// ends without a check byte.
Bytes answer(uint8_t status, const Bytes& data, uint8_t type) {
    const size_t length = data.size() + 1;
    Bytes frame{type, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), status};
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

SerialClient::SerialClient(const std::string& com_path, unsigned rate, unsigned stop_bits) {
    // Non-blocking, so that a full or empty line gives EAGAIN and the deadlines below decide how
    // long to wait. O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    fd_ = open(com_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || rate == kKeepSettings)
        return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd_, TCSANOW, &t);
    // Comes after tcsetattr() because it reads the settings back and changes only speed and stop
    // bits, which keeps the raw mode. On failure the client counts as not open.
    if (!set_line(rate, stop_bits)) {
        close(fd_);
        fd_ = -1;
        return;
    }
    tcflush(fd_, TCIOFLUSH);
}

SerialClient::~SerialClient() {
    if (fd_ >= 0)
        close(fd_);
}

bool SerialClient::set_line(unsigned rate, unsigned stop_bits) {
    return set_client_line(fd_, rate, stop_bits);
}

bool SerialClient::write_bytes(const Bytes& bytes) {
    size_t done = 0;
    const auto deadline = Clock::now() + kWait;
    // EAGAIN, EINTR and partial writes are retried until kWait is over; any other error ends the
    // call at once.
    while (done < bytes.size() && Clock::now() < deadline) {
        const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
    return done == bytes.size();
}

Bytes SerialClient::read_exact(size_t n, std::chrono::milliseconds timeout) {
    Bytes out;
    const auto deadline = Clock::now() + timeout;
    while (out.size() < n && wait_readable(fd_, deadline)) {
        uint8_t buffer[4096];
        // Asks for no more than is still missing, so bytes of a following frame stay in the line
        // for the next call.
        const ssize_t got = read(fd_, buffer, std::min(sizeof buffer, n - out.size()));
        if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR)))
            break;
        if (got > 0)
            out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

// Header and body each get the full timeout, so a call can last twice as long. A frame cut off on
// the way is returned as far as it came.
Bytes SerialClient::read_answer(std::chrono::milliseconds timeout) {
    Bytes frame = read_exact(3, timeout);
    if (frame.size() < 3)
        return frame;
    const size_t length = static_cast<size_t>(frame[1] << 8 | frame[2]);
    Bytes rest = read_exact(length, timeout);
    frame.insert(frame.end(), rest.begin(), rest.end());
    return frame;
}

Bytes SerialClient::exchange(const Bytes& frame) {
    if (!write_bytes(frame))
        return {};
    return read_answer();
}

// Throws away data that arrives before the hang-up, so read what matters first.
bool SerialClient::hung_up(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (wait_readable(fd_, deadline)) {
        uint8_t buffer[256];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno == EIO))
            return true;
    }
    return false;
}

HidClient::HidClient(const std::string& node) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing zero; one that is too long leaves the client not open.
    if (node.size() >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, node.c_str(), node.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

HidClient::~HidClient() {
    if (fd_ >= 0)
        close(fd_);
}

bool HidClient::write_report(const Bytes& data) {
    // Byte 0 stays 0 as the report ID. Data beyond 64 bytes is dropped, so longer frames must go
    // through write_frame().
    Bytes message(65, 0);
    std::copy_n(data.begin(), std::min<size_t>(data.size(), 64), message.begin() + 1);
    // MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
    // test program.
    return send(fd_, message.data(), message.size(), MSG_NOSIGNAL) == 65;
}

bool HidClient::send_raw(const Bytes& message) {
    return send(fd_, message.data(), message.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(message.size());
}

bool HidClient::write_frame(const Bytes& frame) {
    // A 70-byte frame becomes two reports, with 64 and 6 bytes of it; the second is padded with
    // zeros.
    for (size_t at = 0; at < frame.size(); at += 64)
        if (!write_report(
                Bytes(frame.begin() + static_cast<long>(at),
                      frame.begin() + static_cast<long>(std::min(frame.size(), at + 64)))))
            return false;
    return true;
}

std::optional<Bytes> HidClient::read_report(std::chrono::milliseconds timeout) {
    if (!wait_readable(fd_, Clock::now() + timeout))
        return std::nullopt;
    // Larger than a report, so that an oversized message shows up in the returned size instead of
    // being cut to 64 unnoticed.
    uint8_t buffer[128];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0)
        return std::nullopt;
    return Bytes(buffer, buffer + n);
}

Bytes HidClient::read_answer(std::chrono::milliseconds timeout) {
    std::optional<Bytes> first = read_report(timeout);
    if (!first || first->size() < 3)
        return {};
    // A length field of 100 makes 103 bytes: 64 from the first report and 39 from the second,
    // whose padding is left out. The cap of 4096 bounds the wait on a wrong length.
    const size_t total = std::min<size_t>(3 + (size_t{(*first)[1]} << 8 | (*first)[2]), 4096);
    Bytes frame(first->begin(), first->begin() + static_cast<long>(std::min(total, first->size())));
    while (frame.size() < total) {
        std::optional<Bytes> next = read_report(timeout);
        if (!next)
            break;
        frame.insert(frame.end(), next->begin(),
                     next->begin() +
                         static_cast<long>(std::min(next->size(), total - frame.size())));
    }
    return frame;
}

Bytes HidClient::exchange(const Bytes& frame) {
    if (!write_frame(frame))
        return {};
    return read_answer();
}

bool HidClient::at_eof(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (wait_readable(fd_, deadline)) {
        uint8_t buffer[128];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

std::string Rig::start(t830sim::Options options) {
    // Map, COM number and HID devices are replaced whatever the caller passed; the other options
    // are kept. The reader must start before the clients, which open the paths it provides. The
    // members are destroyed in reverse order: clients, reader, then the folder.
    options.device_map = dir.path("map");
    options.com_number = 1;
    options.hid_devices = {{}};
    reader = std::make_unique<t830sim::VirtualReader>(options);
    if (std::string error = reader->start(); !error.empty())
        return error;
    serial = std::make_unique<SerialClient>(reader->com_path(), 9600);
    hid = std::make_unique<HidClient>(reader->hid_node_path());
    if (!serial->is_open())
        return "cannot open " + reader->com_path();
    if (!hid->is_open())
        return "cannot connect to " + reader->hid_node_path();
    return "";
}

bool Rig::write(t830sim::Endpoint endpoint, const Bytes& frame) {
    return endpoint == t830sim::Endpoint::Serial ? serial->write_bytes(frame)
                                                 : hid->write_frame(frame);
}

Bytes Rig::read_answer(t830sim::Endpoint endpoint) {
    return endpoint == t830sim::Endpoint::Serial ? serial->read_answer() : hid->read_answer();
}

Bytes Rig::exchange(t830sim::Endpoint endpoint, const Bytes& frame) {
    // After a failed write it returns at once instead of waiting out the read timeout.
    return write(endpoint, frame) ? read_answer(endpoint) : Bytes{};
}

// Includes the descriptor that opendir() itself holds during the count, so compare two counts
// rather than rely on one.
size_t open_fd_count() {
    return entries_in("/proc/self/fd");
}
size_t thread_count() {
    return entries_in("/proc/self/task");
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A link whose target is gone still counts as existing, so a leftover comN link is noticed after
// its pty has closed.
bool path_exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

} // namespace simtest
