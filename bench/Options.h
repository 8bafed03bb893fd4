// The bench's command line.
#pragma once

#include <optional>
#include <string>

namespace bench {

struct Options {
    int runs = 20;            // N: samples behind every median and p90
    int idle_seconds = 10;    // how long each idle dialog is watched
    std::string programs_dir; // where the child programs are: next to this one
};

// The options; or nothing, after printing the help or what is wrong, with `exit_code` set to
// the status the program should end with.
std::optional<Options> parse_options(int argc, char** argv, int& exit_code);

} // namespace bench
