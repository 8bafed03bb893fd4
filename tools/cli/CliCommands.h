// What stripewright-cli does for each command; the exit status it ends with.
#pragma once

#include "tools/cli/CliOptions.h"

constexpr int CLI_EXIT_OK = 0;
constexpr int CLI_EXIT_READER = 1; // a reader failed or differs, or its settings were not saved
constexpr int CLI_EXIT_USAGE = 2;  // a usage or file error: nothing was sent

// After a stop signal (see StopSignals.h) a command other than watch ends at its next step and
// exits 128 + the signal's number.
int RunCliCommand(const CliOptions& options);

// A usage or file error (CLI_EXIT_USAGE: nothing was sent) as the one document --json prints:
// {"command": "apply" (null when none was given), "result": "usage_error", "reason": why}.
std::string UsageErrorJson(const CommandRow* command, const std::string& reason);

// watch: card data from a serial reader, one swipe a line, until SIGINT, SIGTERM or SIGHUP
// (CatchStopSignals must have been called), which end it with CLI_EXIT_OK.
class ReaderConnection;
struct WatchShow {
    bool Json = false;        // --json: one object a swipe, its tracks keyed by number
    bool CardNumbers = false; // --show-card-numbers: card numbers whole, not masked
};
int WatchCards(ReaderConnection& connection, const WatchShow& show);
