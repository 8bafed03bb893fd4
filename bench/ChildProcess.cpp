/*
 * Runs a program with its standard output on a pipe, hands that output over line by line, and
 * reads process counters from /proc. Child owns both the process and the read end of the pipe: the
 * constructor starts it, next_line buffers partial reads in pending_, and stop releases both. The
 * remaining functions keep no state and take a process id, so they work on processes that Child
 * did not start.
 */
#include "bench/ChildProcess.h"

#include "tools/process/Spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace bench {

// Unaffected by changes to the wall clock, so differences are true durations; 12 s and 500000000
// ns give 12500.0.
double monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

Child::Child(const ChildSpec& spec) {
    int pipe_fds[2];
    // Close-on-exec keeps these descriptors out of other programs started later; a stray copy of
    // the write end would hold off the end of the output.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    ChildCommand command;
    command.Argv = {spec.program};
    command.Argv.insert(command.Argv.end(), spec.args.begin(), spec.args.end());
    command.Environment = EnvironmentWith(spec.env);
    command.Descriptors = {ChildDescriptor::Copy(STDOUT_FILENO, pipe_fds[1])};
    if (!spec.stderr_path.empty())
        command.Descriptors.push_back(
            ChildDescriptor::Open(STDERR_FILENO, spec.stderr_path, O_WRONLY | O_CREAT | O_APPEND));
    // Taken before StartChild, so the cost of starting is part of times measured from it.
    exec_at_ms_ = monotonic_ms();
    int error = 0;
    pid_ = StartChild(command, error);
    // The parent's write end must go, or read would never report the end of output after the child
    // exits.
    close(pipe_fds[1]);
    if (pid_ < 0) {
        // The destructor does not run when a constructor throws, so the read end is closed here.
        close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + spec.program + ": " + std::strerror(error));
    }
    out_ = pipe_fds[0];
}

Child::~Child() {
    stop();
}

std::optional<Line> Child::next_line(int timeout_ms) {
    // A fixed deadline, so several short reads or interrupted waits share one timeout.
    const double deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        // Buffered text is searched before the time and the pipe are checked, so a complete line
        // is returned even with a timeout of 0 or after the output ended. From "a\nbc" this
        // returns "a" and keeps "bc" for later.
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            Line line{pending_.substr(0, end), monotonic_ms()};
            pending_.erase(0, end + 1);
            return line;
        }
        const double left = deadline - monotonic_ms();
        if (out_ < 0 || left <= 0)
            return std::nullopt;
        pollfd wait{out_, POLLIN, 0};
        // The cast cuts off the fraction, so 1 is added: with 0.4 ms left, a wait of 0 would spin
        // until the deadline.
        const int ready = poll(&wait, 1, static_cast<int>(left) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof(buffer));
        // End of output and a read error are treated alike. The loop then goes round once more and
        // returns nothing, as out_ is now -1.
        if (n <= 0) {
            close(out_);
            out_ = -1;
            continue;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// Can be called again, as the destructor does after an explicit stop: pid_ and out_ become -1 once
// released.
void Child::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // A child that ignores SIGTERM gets two seconds before SIGKILL.
        int status = 0;
        // waitpid returns 0 while the child runs; 200 waits of 10 ms make the two seconds.
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            usleep(10000);
        // If the loop already collected the child, this returns -1 rather than 0, so no SIGKILL
        // goes to an id that may have been reused.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

Usage usage_of(pid_t pid) {
    Usage usage;
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; fields are counted after its closing one.
    const std::size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos)
        throw std::runtime_error("cannot read " + base + "/stat");
    std::istringstream fields(text.substr(close_paren + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // The first field after the name is number 3, the state; 14 and 15 are user and system time in
    // clock ticks. At 100 ticks a second, 250 ticks make 2.5 seconds.
    for (int n = 3; fields >> field && n <= 15; ++n) {
        if (n == 14)
            utime = std::stoull(field);
        else if (n == 15)
            stime = std::stoull(field);
    }
    usage.cpu_seconds =
        static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));

    DIR* tasks = opendir((base + "/task").c_str());
    if (tasks == nullptr)
        throw std::runtime_error("cannot list " + base + "/task");
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        // A thread that ends after being listed has no file to open, so it adds nothing.
        std::ifstream status(base + "/task/" + task->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                usage.switches += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    closedir(tasks);
    return usage;
}

std::uint64_t peak_rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The number follows the six characters of "VmHWM:"; stoull skips the blanks before it and
    // stops at the unit.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6));
    throw std::runtime_error("no VmHWM for process " + std::to_string(pid));
}

std::uint64_t private_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::uint64_t kib = 0;
    // A file that cannot be opened yields no lines, which leaves the sum at 0.
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Private_", 0) == 0)
            kib += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    return kib;
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return children;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long candidate = std::strtol(entry->d_name, &end, 10);
        // Keeps names made wholly of digits, which are the process ids; "self" has no digits to
        // parse and is skipped.
        if (end == entry->d_name || *end != '\0')
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // After the name in parentheses: the state, then the parent's id.
        const std::size_t close_paren = text.rfind(')');
        // A process that ended since the listing reads as empty text and is passed over.
        if (close_paren == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close_paren + 1));
        std::string state;
        long parent = 0;
        if (fields >> state >> parent && parent == pid)
            children.push_back(static_cast<pid_t>(candidate));
    }
    closedir(proc);
    return children;
}

} // namespace bench
