// What stripewright-cli does for each command; the exit status it ends with.
#pragma once

#include "tools/cli/CliOptions.h"

constexpr int CLI_EXIT_OK = 0;
constexpr int CLI_EXIT_READER = 1; // a reader failed or differs, or its settings were not saved
constexpr int CLI_EXIT_USAGE = 2;  // a usage or file error: nothing was sent

int RunCliCommand(const CliOptions& options);

// watch: card data from a serial reader, one swipe a line, until SIGINT or SIGTERM.
class ReaderConnection;
int WatchCards(ReaderConnection& connection, bool json);
