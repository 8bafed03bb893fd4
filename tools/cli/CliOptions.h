// The command line of stripewright-cli: which reader, which command, and how to print.
#pragma once

#include "tools/cli/CommandRow.h"

#include <string>
#include <vector>

// Not in the help: makes a run a member of a larger one (see FleetRun.h), its report written to
// descriptor N.
constexpr const char MEMBER_OPTION[] = "--member-report-fd";

struct CliOptions {
    const CommandRow* Command = nullptr; // its row; nullptr when none was given
    std::vector<std::string> Arguments;  // what follows the command: FILE, KEY=VALUE...
    unsigned Port = 0;                   // --port COMn
    int Baud = 0;                        // --baud: a rate of the dialog's list; 0 = its default
    bool AutoBaud = false;               // --baud auto
    bool Hid = false;                    // --hid
    std::string Device;                  // --device PATH
    bool All = false;                    // --all
    bool Json = false;                   // --json
    bool DryRun = false;                 // --dry-run
    bool Force = false;                  // --force: apply and set send every setting
    int Expect = -1;                     // --expect N: fewer answering readers fail; -1 = none
    int Jobs = 0;                        // --jobs N: readers served at once; 0 = all of them
    int MemberReportFd = -1;             // a member of a larger run: its report's descriptor
    bool ShowCardNumbers = false;        // --show-card-numbers
    unsigned TimeoutMs = 0;              // --timeout: each answer wait; 0 = the link's own (10 s)
    bool Help = false;                   // --help
    bool Version = false;                // --version
};

// The usage text that --help prints.
const char* CliUsage();

// Reads argv (options before or after the command). False with `error` saying what is wrong.
bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& error);

// "COM3" (any case), COM1 to COM255; 0 otherwise.
unsigned ParseComName(const std::string& text);
