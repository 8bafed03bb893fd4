// The reader's serial port: the master side of a pseudo-terminal whose slave the host opens.
#pragma once

#include "sim/Frames.h"
#include "sim/LineSettings.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace t830sim {

using Clock = std::chrono::steady_clock;

class SerialEndpoint {
public:
    SerialEndpoint() = default;
    SerialEndpoint(const SerialEndpoint&) = delete;
    SerialEndpoint& operator=(const SerialEndpoint&) = delete;
    ~SerialEndpoint() { close(); }

    // Opens a pty pair whose slave starts raw, 8N1, at rate. Returns an error or "".
    std::string open(unsigned rate);
    // Closing the master hangs the line up for the host.
    void close();
    bool is_open() const { return master_ >= 0; }
    int fd() const { return master_; }
    const std::string& tty_path() const { return tty_path_; }

    // Non-blocking read of what the host wrote: > 0 bytes, 0 nothing more, < 0 error.
    long read_some(uint8_t* buffer, size_t size);
    bool host_settings(LineSettings& settings) const;

    // Queues bytes to go out gap after what is queued before them; pace_rate > 0 spaces them
    // by ten bit times at that rate, as a real line would.
    void enqueue(Bytes bytes, Clock::duration gap, unsigned pace_rate, Clock::time_point now);
    void flush(Clock::time_point now);
    bool blocked() const { return blocked_; }
    std::optional<Clock::time_point> next_due() const;
    size_t queued() const { return queued_; }

    StreamParser parser;
    Clock::time_point last_input{};

private:
    struct Chunk {
        Bytes bytes;
        Clock::duration gap;
        unsigned pace_rate;
        size_t sent = 0;
    };
    static Clock::duration byte_time(unsigned rate);
    void drop_output();

    int master_ = -1;
    int slave_ = -1; // held so that the host's settings survive its close and the master never
                     // sees a hang-up while the reader runs
    std::string tty_path_;
    std::deque<Chunk> out_;
    Clock::time_point head_start_{};
    size_t queued_ = 0;
    bool blocked_ = false;
};

} // namespace t830sim
