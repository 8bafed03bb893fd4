// Runs a program as a child process, without a shell, and collects what it prints; a child
// that does not end in time is killed and reported as such.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testproc {

struct ProcessResult {
    int exitCode = -1; // 128 + signal when a signal ended it
    bool timedOut = false;
    bool started = false;
    std::string out;
    std::string err;
};

// argv[0] is looked up in PATH when it has no slash. env replaces the child's environment.
ProcessResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  std::chrono::seconds timeout = std::chrono::seconds(120));

// NAME=value for each of the given variables that is set here.
std::vector<std::string> Inherit(const std::vector<std::string>& names);

// The same command run as the user nobody (group nogroup, no other groups), through setpriv,
// so that file modes apply as they do to any user. Empty why when that is possible here.
std::vector<std::string> AsNobody(const std::vector<std::string>& argv);
std::string WhyNotAsNobody();
unsigned NobodyUid();
unsigned NobodyGid();

} // namespace testproc
