// stripewright-cli: sets up T830+ readers from the command line and keeps their settings in
// files, so that many readers can be set up alike.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliOutput.h"
#include "tools/cli/ReaderConnection.h"
#include "tools/cli/StopSignals.h"

#include <cstring>
#include <exception>

int main(int argc, char** argv) {
    CliOptions options;
    std::string error;
    if (!ParseCliOptions(argc, argv, options, error)) {
        Err(error);
        Beside("Try 'stripewright-cli --help'.\n");
        // --json asked for a document even where the words before it stopped the reading.
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "--json") == 0) {
                Out(UsageErrorJson(options.Command, error));
                break;
            }
        return CLI_EXIT_USAGE;
    }
    if (options.Help) {
        Out(CliUsage());
        return CLI_EXIT_OK;
    }
    if (options.Version) {
        Out("stripewright-cli " SW_PROJECT_VERSION "\n");
        return CLI_EXIT_OK;
    }
    ReaderConnection::SetAnswerWait(options.TimeoutMs);
    // From here a signal to stop lets the command in flight end and the port be closed, which
    // gives the line back the settings it had.
    CatchStopSignals();
    try {
        return RunCliCommand(options);
    } catch (const std::exception& e) {
        Err(std::string("cannot go on: ") + e.what());
    } catch (...) {
        Err("cannot go on: unexpected failure");
    }
    return CLI_EXIT_READER;
}
