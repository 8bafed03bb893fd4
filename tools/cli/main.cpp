// stripewright-cli: sets up T830+ readers from the command line and keeps their settings in
// files, so that many readers can be set up alike.
#include "tools/cli/CliCommands.h"
#include "tools/cli/StopSignals.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    CliOptions options;
    std::string error;
    if (!ParseCliOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "stripewright-cli: %s\nTry 'stripewright-cli --help'.\n",
                     error.c_str());
        return CLI_EXIT_USAGE;
    }
    if (options.Help) {
        std::fputs(CliUsage(), stdout);
        return CLI_EXIT_OK;
    }
    // From here a signal to stop lets the command in flight end and the port be closed, which
    // gives the line back the settings it had.
    CatchStopSignals();
    try {
        return RunCliCommand(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stripewright-cli: cannot go on: %s\n", e.what());
    } catch (...) {
        std::fputs("stripewright-cli: cannot go on: unexpected failure\n", stderr);
    }
    return CLI_EXIT_READER;
}
