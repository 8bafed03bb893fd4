// Many readers at the same time: one run of this program a reader. The link keeps process-wide
// I/O state, so readers are not served side by side in one process; instead the run that serves
// many (list, --all) starts this program again for each port or interface it lists, naming that
// one reader and the member option below, and gathers what each prints and reports. Whatever
// order they end in, their output comes out in the order the readers were listed.
#pragma once

#include "tools/cli/ReaderList.h"

#include <QJsonObject>

#include <functional>
#include <string>
#include <vector>

// A member (MEMBER_OPTION, CliOptions.h) asks its one reader as list would (the COM port --port
// names, or the HID interface --device names), then does the command on it, prints its text
// results as a run on one reader does, and writes its report (one JSON object, see
// CommandTable.cpp) to the descriptor the option names.
// The descriptor a member's report goes to.
constexpr int MEMBER_REPORT_FD = 3;

struct MemberRun {
    FoundReader Candidate; // as listed
    bool Started = false;  // false when a stop signal came before its turn
    bool Reported = false; // its report arrived whole
    QJsonObject Report;
    std::string Out, Err; // what it printed on standard output and error
    int ExitStatus = -1;  // 128 + N when signal N ended it; -1 when it could not start
};

// What became of a run, for its progress line: its result word ("ok", "answers", "failed") and,
// when there is more to say, why ("silent: no answer at any rate tried").
struct MemberOutcome {
    std::string Word;
    std::string Detail;
};

// In a member: it is sent SIGTERM (a stop: the line restored, its port freed) when the run that
// started it dies, however it dies; at once when that run is gone already. `reportFd` is the
// member's report pipe, whose far end only that run holds.
void EndWithParent(int reportFd);

// Runs this program once for each candidate, with `args` and the candidate named, at most `jobs`
// at once (0: all at once). As soon as a run ends, whatever runs are still going, its progress
// line says what became of it: "COM3: ok (1 of 3)", the words after the count from `outcome`
// ("unreachable (2 of 3): silent: no answer ..."), for a run that reported a row (one that
// reported none is "failed" with why, one with nothing to list "left out"). `ended` is called for
// each run that was started, in the listed order, as soon as it and every run before it have ended.
// A stop signal caught meanwhile is passed on to the runs going on, and no further run starts.
std::vector<MemberRun> RunMembers(const std::vector<FoundReader>& candidates,
                                  const std::vector<std::string>& args, int jobs,
                                  const std::function<MemberOutcome(const MemberRun&)>& outcome,
                                  const std::function<void(const MemberRun&)>& ended);

// Why a run gave no report, in one line.
std::string MemberEnd(const MemberRun& run);

// `args` with --timeout for each answer wait of `timeoutMs` (none when 0), for a member run.
std::vector<std::string> WithTimeout(std::vector<std::string> args, unsigned timeoutMs);

// The member's side: `report` written to `fd`, which is closed then.
void WriteMemberReport(int fd, const QJsonObject& report);
