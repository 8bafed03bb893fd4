/*
 * Starts a child process through posix_spawnp and builds environment lists. StartChild copies
 * arguments and variables, turns them into null-terminated pointer arrays and sets up the
 * descriptors as file actions; it returns the process id, or -1 with an errno value in error.
 */
#include "tools/process/Spawn.h"

#include <cerrno>

#include <spawn.h>

extern char** environ;

namespace {

// The pointers lead into the strings of texts, which must outlive them unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

pid_t StartChild(const ChildCommand& command, int& error) {
    error = 0;
    const std::string& program =
        command.Program.empty() && !command.Argv.empty() ? command.Argv[0] : command.Program;
    if (command.Argv.empty() || program.empty()) {
        error = ENOENT;
        return -1;
    }
    // Copied because posix_spawnp takes pointers to non-const characters.
    std::vector<std::string> args = command.Argv;
    std::vector<char*> argv = Pointers(args);
    std::vector<std::string> vars = command.Environment.value_or(std::vector<std::string>{});
    std::vector<char*> env = Pointers(vars);

    posix_spawn_file_actions_t actions;
    if ((error = posix_spawn_file_actions_init(&actions)) != 0)
        return -1;
    // The child carries these out in list order, so a later entry sees what an earlier one did. A
    // negative From opens OpenPath instead; 0600 matters only when that creates a file.
    for (const ChildDescriptor& d : command.Descriptors) {
        error = d.From >= 0 ? posix_spawn_file_actions_adddup2(&actions, d.From, d.Target)
                            : posix_spawn_file_actions_addopen(
                                  &actions, d.Target, d.OpenPath.c_str(), d.OpenFlags, 0600);
        if (error != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
    }
    // glibc's posix_spawnp returns once the child has run the program or failed to: the
    // process id is of the program, not of a copy of this one.
    pid_t pid = -1;
    // No Environment passes on this process's own; one that is set but empty starts the child
    // without variables.
    error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(),
                         command.Environment ? env.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

std::vector<std::string>
EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        // The "=" is compared too, so setting PATH leaves PATHEXT alone.
        for (const auto& [name, value] : set)
            replaced = replaced || text.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(text);
    }
    for (const auto& [name, value] : set)
        env.push_back(name + "=" + value);
    return env;
}
