// A program the bench starts and watches: its output lines with when they arrived, and what
// the kernel counts for it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct ChildSpec {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env; // set on top of this process's
    std::string stderr_path; // its standard error is appended here; empty: this process's
};

struct Line {
    std::string text;
    double at_ms = 0; // CLOCK_MONOTONIC, as steady_clock
};

class Child {
public:
    // Starts it with its standard output on a pipe; throws when it cannot.
    explicit Child(const ChildSpec& spec);
    // Ends it (SIGTERM, then SIGKILL) if it still runs.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // When the child was started (StartChild returns once it runs the program).
    double exec_at_ms() const { return exec_at_ms_; }
    // The next line it prints; nothing at the end of its output or after `timeout_ms`.
    std::optional<Line> next_line(int timeout_ms);
    // Ends it and collects it.
    void stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    double exec_at_ms_ = 0;
};

double monotonic_ms();

struct Usage {
    std::uint64_t switches = 0; // voluntary + nonvoluntary, over the threads now alive
    double cpu_seconds = 0;     // user + system, of the whole process
};
Usage usage_of(pid_t pid);
// VmHWM, the process's peak resident set, in KiB.
std::uint64_t peak_rss_kib(pid_t pid);
// The memory only this process holds: the Private_* lines of /proc/<pid>/smaps_rollup summed,
// in KiB; 0 for a process that has gone (or not yet exec'd a program of its own).
std::uint64_t private_kib(pid_t pid);
// The processes whose parent is `pid`, now.
std::vector<pid_t> children_of(pid_t pid);

} // namespace bench
