/*
 * Gives the simulated reader a serial line on a pseudo-terminal, with a timed output queue.
 * enqueue() only stores chunks; flush() writes what is due, and next_due() tells the caller's poll
 * loop when to flush again. Once the terminal is full, next_due() has no time to offer and
 * blocked() asks for a wait on writability instead.
 */
#include "sim/SerialEndpoint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace t830sim {

namespace {

// Beyond this, output that nobody reads is dropped, as it would be on a wire with no listener.
constexpr size_t kMaxQueued = 64 * 1024;

} // namespace

std::string SerialEndpoint::open(unsigned rate) {
    close();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0)
        return std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name)) {
        // close() may change errno, so it is saved before the cleanup.
        const int err = errno;
        close();
        return std::string("cannot set up the pseudo-terminal: ") + std::strerror(err);
    }
    tty_path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0 || !set_raw_line(slave_, rate)) {
        const int err = errno;
        close();
        return "cannot configure " + std::string(name) + ": " + std::strerror(err);
    }
    return "";
}

void SerialEndpoint::close() {
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
    tty_path_.clear();
    // A partial frame and unsent output belong to the old line and must not reach the next one
    // opened.
    parser.abandon();
    drop_output();
}

long SerialEndpoint::read_some(uint8_t* buffer, size_t size) {
    const ssize_t n = ::read(master_, buffer, size);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    // End of file counts as an error, since 0 already means nothing more for now.
    return n == 0 ? -1 : n;
}

bool SerialEndpoint::host_settings(LineSettings& settings) const {
    return master_ >= 0 && read_line_settings(master_, settings);
}

Clock::duration SerialEndpoint::byte_time(unsigned rate) {
    return std::chrono::nanoseconds(10'000'000'000LL / rate);
}

void SerialEndpoint::enqueue(Bytes bytes, Clock::duration gap, unsigned pace_rate,
                             Clock::time_point now) {
    // A chunk that would pass the limit is dropped whole, not cut.
    if (master_ < 0 || bytes.empty() || queued_ + bytes.size() > kMaxQueued)
        return;
    queued_ += bytes.size();
    if (out_.empty())
        head_start_ = now + gap;
    out_.push_back({std::move(bytes), gap, pace_rate});
}

void SerialEndpoint::flush(Clock::time_point now) {
    while (master_ >= 0 && !out_.empty()) {
        Chunk& chunk = out_.front();
        if (now < head_start_)
            return;
        size_t allowed = chunk.bytes.size();
        if (chunk.pace_rate != 0) {
            // The first byte is due at once, hence the + 1. At 9600 bit/s a byte takes 1,041,666
            // ns, so 3 ms after the start 3 bytes may be out.
            const auto due = static_cast<size_t>((now - head_start_) / byte_time(chunk.pace_rate));
            allowed = std::min(allowed, due + 1);
        }
        if (allowed > chunk.sent) {
            const ssize_t n =
                ::write(master_, chunk.bytes.data() + chunk.sent, allowed - chunk.sent);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    blocked_ = true;
                    return;
                }
                drop_output();
                return;
            }
            chunk.sent += static_cast<size_t>(n);
            queued_ -= static_cast<size_t>(n);
            blocked_ = chunk.sent < allowed;
            if (blocked_)
                return;
        }
        if (chunk.sent < chunk.bytes.size())
            return;
        out_.pop_front();
        // The gap runs from the moment the chunk before was fully written, not from when this one
        // was queued.
        if (!out_.empty())
            head_start_ = now + out_.front().gap;
    }
}

std::optional<Clock::time_point> SerialEndpoint::next_due() const {
    if (out_.empty() || blocked_)
        return std::nullopt;
    const Chunk& chunk = out_.front();
    if (chunk.pace_rate == 0)
        return head_start_;
    // With 3 bytes sent at 9600 bit/s, the fourth is due 3 byte times after the start, at about
    // 3.1 ms.
    return head_start_ + byte_time(chunk.pace_rate) * static_cast<long>(chunk.sent);
}

void SerialEndpoint::drop_output() {
    out_.clear();
    queued_ = 0;
    blocked_ = false;
}

} // namespace t830sim
