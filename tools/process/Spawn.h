// Starting a child process: the one way the tool, the benches and the tests start a program.
// No shell: the arguments reach the program as they are.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the child finds on one of its descriptors: a descriptor of ours duplicated there, or a
// file opened there for it.
struct ChildDescriptor {
    int Target = -1;      // the child's descriptor number
    int From = -1;        // ours, duplicated onto Target; -1: open OpenPath there
    std::string OpenPath; // opened with OpenFlags (and mode 0600 when it is made)
    int OpenFlags = 0;

    // Our `from` as the child's `target`.
    static ChildDescriptor Copy(int target, int from) { return {target, from, {}, 0}; }
    // `path` opened with `flags` as the child's `target`.
    static ChildDescriptor Open(int target, std::string path, int flags) {
        return {target, -1, std::move(path), flags};
    }
};

struct ChildCommand {
    // The program: a path, or a name without a slash looked up in PATH; empty: Argv[0].
    std::string Program;
    std::vector<std::string> Argv;
    // NAME=value, the child's whole environment; none: this process's own.
    std::optional<std::vector<std::string>> Environment;
    std::vector<ChildDescriptor> Descriptors;
};

// Starts the program and returns its process id once it runs the program (or has failed to),
// or -1 with `error` the errno value that says why it could not start.
pid_t StartChild(const ChildCommand& command, int& error);

// This process's environment with each NAME of `set` given the value beside it.
std::vector<std::string>
EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& set);
