#include "tools/cli/FleetRun.h"

#include "tools/cli/CliOutput.h"
#include "tools/cli/StopSignals.h"
#include "tools/process/Spawn.h"

#include <QJsonDocument>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// This program, as the kernel started it.
std::string SelfPath() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
}

// A descriptor above the standard three and the report's, closed on exec: dup2 onto its place
// in the member then always makes a fresh descriptor there.
int HighDescriptor(int fd) {
    if (fd >= 10)
        return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

struct Going {
    std::size_t Index = 0;
    pid_t Pid = -1;
    int Fds[3] = {-1, -1, -1}; // its standard output, standard error, report
    std::string ReportText;

    bool Open() const { return Fds[0] >= 0 || Fds[1] >= 0 || Fds[2] >= 0; }
};

bool Start(const std::string& self, const std::vector<std::string>& args, MemberRun& run,
           Going& going) {
    int pipes[3][2];
    for (int i = 0; i < 3; ++i)
        if (pipe2(pipes[i], O_CLOEXEC) != 0) {
            for (int j = 0; j < i; ++j) {
                close(pipes[j][0]);
                close(pipes[j][1]);
            }
            return false;
        }
    for (auto& p : pipes)
        p[1] = HighDescriptor(p[1]);
    std::vector<std::string> argv{self};
    argv.insert(argv.end(), args.begin(), args.end());
    const ReaderAddress& address = run.Candidate.Address;
    if (address.Kind == Serial)
        argv.insert(argv.end(), {"--port", "COM" + std::to_string(address.Com)});
    else
        argv.insert(argv.end(), {"--device", address.DevicePath});
    argv.insert(argv.end(), {MEMBER_OPTION, std::to_string(MEMBER_REPORT_FD)});
    ChildCommand member;
    member.Argv = std::move(argv);
    member.Descriptors = {ChildDescriptor::Copy(STDOUT_FILENO, pipes[0][1]),
                          ChildDescriptor::Copy(STDERR_FILENO, pipes[1][1]),
                          ChildDescriptor::Copy(MEMBER_REPORT_FD, pipes[2][1])};
    int failed = 0;
    const pid_t pid = StartChild(member, failed);
    for (int i = 0; i < 3; ++i) {
        close(pipes[i][1]);
        if (failed != 0) {
            close(pipes[i][0]);
            continue;
        }
        fcntl(pipes[i][0], F_SETFL, fcntl(pipes[i][0], F_GETFL) | O_NONBLOCK);
        going.Fds[i] = pipes[i][0];
    }
    if (failed != 0) {
        run.Err = "stripewright-cli: cannot start " + self + " for " + FoundName(run.Candidate) +
                  ": " + std::strerror(failed) + "\n";
        return false;
    }
    going.Pid = pid;
    return true;
}

// Reads what is there on one of a member's descriptors; closes it at its end.
void Drain(int& fd, std::string& into) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        close(fd);
        fd = -1;
        return;
    }
}

void Finish(Going& going, MemberRun& run) {
    int status = 0;
    while (waitpid(going.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const QJsonDocument report =
        QJsonDocument::fromJson(QByteArray::fromStdString(going.ReportText));
    run.Reported = report.isObject();
    run.Report = report.object();
}

} // namespace

void EndWithParent(int reportFd) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before the line above is seen by its report pipe: no reader left.
    pollfd report{reportFd, 0, 0};
    if (poll(&report, 1, 0) == 1 && (report.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        raise(SIGTERM);
}

namespace {

// A run of members: each reader's run, which have ended, and those still running.
struct Fleet {
    std::vector<MemberRun> Runs;
    std::vector<bool> Done;
    std::vector<Going> Running;
    std::size_t Next = 0;     // the next to start
    std::size_t Told = 0;     // runs handed on, in the listed order
    std::size_t Finished = 0; // runs ended, in any order
};

// Starts members until `atOnce` run, unless a stop signal came.
void StartMembers(Fleet& fleet, const std::string& self, const std::vector<std::string>& args,
                  std::size_t atOnce) {
    while (StopSignalCaught() == 0 && fleet.Next < fleet.Runs.size() &&
           fleet.Running.size() < atOnce) {
        MemberRun& run = fleet.Runs[fleet.Next];
        Going g;
        g.Index = fleet.Next++;
        run.Started = true;
        if (Start(self, args, run, g)) {
            Progress(FoundName(run.Candidate) + ": asking...");
            fleet.Running.push_back(g);
        } else {
            fleet.Done[g.Index] = true;
            ++fleet.Finished;
        }
    }
}

// Said as soon as a member ends, not in the listed order: a reader slow to answer holds back
// no other.
void SayEnded(const Fleet& fleet, const MemberRun& run,
              const std::function<MemberOutcome(const MemberRun&)>& outcome) {
    const MemberOutcome said = !run.Reported ? MemberOutcome{"failed", MemberEnd(run)}
                               : !run.Report["row"].toBool()
                                   ? MemberOutcome{"left out", "nothing there that list shows"}
                                   : outcome(run);
    Progress(FoundName(run.Candidate) + ": " + said.Word + " (" + std::to_string(fleet.Finished) +
             " of " + std::to_string(fleet.Runs.size()) + ")" +
             (said.Detail.empty() ? "" : ": " + said.Detail));
}

// Waits for what the running members print, gathers it, and finishes those that ended.
void GatherMembers(Fleet& fleet, const std::function<MemberOutcome(const MemberRun&)>& outcome) {
    std::vector<pollfd> polled;
    for (const Going& g : fleet.Running)
        for (int fd : g.Fds)
            if (fd >= 0)
                polled.push_back({fd, POLLIN, 0});
    // A stop signal ends the wait (EINTR); the time-out only bounds one that came just before it
    // began.
    poll(polled.data(), polled.size(), 250);
    for (auto it = fleet.Running.begin(); it != fleet.Running.end();) {
        MemberRun& run = fleet.Runs[it->Index];
        std::string* into[3] = {&run.Out, &run.Err, &it->ReportText};
        for (int i = 0; i < 3; ++i)
            if (it->Fds[i] >= 0)
                Drain(it->Fds[i], *into[i]);
        if (it->Open()) {
            ++it;
            continue;
        }
        Finish(*it, run);
        fleet.Done[it->Index] = true;
        ++fleet.Finished;
        SayEnded(fleet, run, outcome);
        it = fleet.Running.erase(it);
    }
}

} // namespace

std::vector<MemberRun> RunMembers(const std::vector<FoundReader>& candidates,
                                  const std::vector<std::string>& args, int jobs,
                                  const std::function<MemberOutcome(const MemberRun&)>& outcome,
                                  const std::function<void(const MemberRun&)>& ended) {
    const std::string self = SelfPath();
    Fleet fleet;
    fleet.Runs.resize(candidates.size());
    fleet.Done.assign(candidates.size(), false);
    for (std::size_t i = 0; i < candidates.size(); ++i)
        fleet.Runs[i].Candidate = candidates[i];
    const std::size_t atOnce = jobs > 0 ? static_cast<std::size_t>(jobs) : candidates.size();
    int forwarded = 0;
    for (;;) {
        const int signal = StopSignalCaught();
        if (signal != 0 && forwarded == 0) {
            for (const Going& g : fleet.Running)
                kill(g.Pid, signal);
            forwarded = signal;
        }
        StartMembers(fleet, self, args, atOnce);
        // In the listed order: each once every run before it has been handed on.
        while (fleet.Told < fleet.Runs.size() && fleet.Done[fleet.Told])
            if (fleet.Runs[fleet.Told].Started)
                ended(fleet.Runs[fleet.Told++]);
            else
                ++fleet.Told;
        if (fleet.Running.empty())
            break;
        GatherMembers(fleet, outcome);
    }
    return fleet.Runs;
}

std::string MemberEnd(const MemberRun& run) {
    if (run.ExitStatus < 0)
        return "could not be asked: this program could not be started again";
    if (run.ExitStatus > 128 && run.ExitStatus < 128 + 32)
        return "stopped by " + StopSignalName(run.ExitStatus - 128) + " before it was done";
    return "its run ended without a result (exit status " + std::to_string(run.ExitStatus) + ")";
}

void WriteMemberReport(int fd, const QJsonObject& report) {
    const QByteArray text = QJsonDocument(report).toJson(QJsonDocument::Compact);
    const char* at = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, at, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        left -= n;
    }
    close(fd);
}

std::vector<std::string> WithTimeout(std::vector<std::string> args, unsigned timeoutMs) {
    if (timeoutMs == 0)
        return args;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%u.%03u", timeoutMs / 1000, timeoutMs % 1000);
    args.insert(args.end(), {"--timeout", seconds});
    return args;
}
