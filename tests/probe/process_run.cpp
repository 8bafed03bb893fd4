/*
 * Runs a child with its input at /dev/null and gathers its two output streams through pipes until
 * both close or the deadline passes, then reaps it and turns its status into one number. The
 * remaining functions prepare such a run: Inherit makes the environment list, AsNobody wraps the
 * command, and WhyNotAsNobody tells beforehand whether that wrapping can work. Nothing is kept
 * between calls.
 */
#include "tests/probe/process_run.h"

#include "tools/process/Spawn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testproc {

namespace {

bool InPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // For "/usr/bin:/bin" (13 characters) start goes 0, 9, 14: two folders are tried, then 14 > 13
    // ends the loop.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

ProcessResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  std::chrono::seconds timeout) {
    ProcessResult result;
    int out[2], err[2];
    // Close-on-exec keeps the raw pipe ends out of started programs; a stray copy of a write end
    // would hold back end of file. A failure here returns with started false and exitCode -1.
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    ChildCommand command;
    command.Argv = argv;
    command.Environment = env;
    command.Descriptors = {ChildDescriptor::Open(0, "/dev/null", O_RDONLY),
                           ChildDescriptor::Copy(1, out[1]), ChildDescriptor::Copy(2, err[1])};
    int rc = 0;
    const pid_t pid = StartChild(command, rc);
    // The parent must drop its write ends, or read would never report end of file and each run
    // would last until the timeout.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        result.err =
            "cannot start " + (argv.empty() ? std::string() : argv[0]) + ": " + std::strerror(rc);
        close(out[0]);
        close(err[0]);
        return result;
    }
    result.started = true;

    // One deadline covers the whole run; output that keeps coming does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    // Both pipes are drained together, since a child blocked on a full stderr pipe would never
    // finish its stdout.
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a closed pipe may report POLLHUP alone, and the
            // read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, and the clean-up after the loop does not close
                // this one a second time.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 1 gives 1; a child killed at the deadline by SIGKILL (9) gives 128 + 9 = 137,
    // with timedOut set as well.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Unset names are left out, while a variable set to nothing still yields "NAME=".
std::vector<std::string> Inherit(const std::vector<std::string>& names) {
    std::vector<std::string> env;
    for (const std::string& name : names)
        if (const char* value = std::getenv(name.c_str()))
            env.push_back(name + "=" + value);
    return env;
}

// Clearing the groups matters because root's supplementary groups could still grant access through
// group modes. The "--" ends setpriv's own options, so those in argv reach the program. setpriv
// replaces itself with the command, so the exit status Run sees is the command's.
std::vector<std::string> AsNobody(const std::vector<std::string>& argv) {
    std::vector<std::string> command = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                        "--clear-groups", "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

std::string WhyNotAsNobody() {
    if (geteuid() != 0)
        return "only root can run a check as another user";
    if (getpwnam("nobody") == nullptr || getgrnam("nogroup") == nullptr)
        return "there is no user nobody or no group nogroup";
    if (!InPath("setpriv"))
        return "setpriv (util-linux) is not installed";
    return std::string();
}

// The fallback number is for a machine without this user; once WhyNotAsNobody has returned empty,
// the entry was found.
unsigned NobodyUid() {
    const passwd* entry = getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

unsigned NobodyGid() {
    const group* entry = getgrnam("nogroup");
    return entry != nullptr ? entry->gr_gid : 65534;
}

} // namespace testproc
