// stripewright-cli: sets up T830+ readers from the command line and keeps their settings in
// files, so that many readers can be set up alike.
#include "tools/cli/CliCommands.h"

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
    try {
        return RunCliCommand(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stripewright-cli: cannot go on: %s\n", e.what());
    } catch (...) {
        std::fputs("stripewright-cli: cannot go on: unexpected failure\n", stderr);
    }
    return CLI_EXIT_READER;
}
