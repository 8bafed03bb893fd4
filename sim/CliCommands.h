// The commands that t830-sim reads from its standard input.
#pragma once

#include "sim/VirtualReader.h"

#include <optional>
#include <string>
#include <vector>

namespace t830sim::cli {

// Decimal, or hexadecimal with 0x.
std::optional<long> parse_number(const std::string& text);
std::optional<Bytes> parse_hex_bytes(const std::vector<std::string>& words);

// "1=TEXT 2=TEXT 3=!": TEXT may contain spaces; "!" marks the track unreadable, "-" absent; the
// card's own start and end sentinels, if given, are stripped.
std::string parse_swipe(const std::vector<std::string>& words, Swipe& swipe);

struct CommandResult {
    std::string output; // lines to print, each ending in a newline
    bool quit = false;
};

CommandResult run_command(VirtualReader& reader, const std::string& line);

const char* command_help();

} // namespace t830sim::cli
