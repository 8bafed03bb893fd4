// stripewright-cli's commands, one row each: what the command line may give a command, what
// --help says of it, and what runs it. The option parser checks a command line against its row;
// the run (CommandTable.cpp, where the rows are) reaches the reader and runs the row's step; the
// JSON result carries the row's keys. Adding a command is adding its row and its step.
#pragma once

#include <string>
#include <vector>

class ReaderConnection;
struct CliOptions;
struct Outcome;
struct StepInput;

// What follows a command's name on the command line.
enum class Takes {
    Nothing,
    File,        // one FILE
    Assignments, // KEY=VALUE..., at least one
};

// What a command needs before its step can run.
enum class Needs {
    Nothing,  // no reader named (list)
    Reader,   // the reader named
    Settings, // the reader named, and the settings to send or compare with: apply's and diff's
              // FILE, set's KEY=VALUE list
};

// The options only some commands take, as the bits of CommandRow::Options.
enum CommandOption : unsigned {
    OPTION_ALL = 1u << 0,               // --all: the step on every reader found
    OPTION_COUNTS = 1u << 1,            // --jobs and --expect (they go with --all too)
    OPTION_FORCE = 1u << 2,             // --force
    OPTION_DRY_RUN = 1u << 3,           // --dry-run
    OPTION_SHOW_CARD_NUMBERS = 1u << 4, // --show-card-numbers
};

// A key of the command's JSON object, and its value where the command did not get so far (the
// reader unreachable, a step that failed): null, or false.
struct ResultKey {
    const char* Key;
    bool FalseIfMissing;
};

struct CommandRow {
    const char* Name;  // as the command line names it
    const char* Usage; // its line in --help, up to the text: "save FILE"
    std::string Help;  // --help's text for it ('\n' where a line must break)
    Takes Arguments;
    Needs What;
    unsigned Options; // CommandOption bits
    // Prints as it goes until a stop signal, which is its normal end, and prints its own JSON
    // (watch: a line a swipe).
    bool Streams;
    // The step's first request (a request template), when it only reads: a rate search asks
    // that, and the step takes the answer the search heard, so that finding the rate costs no
    // request of its own. nullptr: the search asks the firmware version.
    const char* FirstRequest;
    // The command's work on one open reader (see CommandSteps.h); for a command that needs no
    // reader, Alone instead, which returns the exit status.
    Outcome (*Step)(ReaderConnection& connection, const StepInput& input);
    int (*Alone)(const CliOptions& options);
    std::vector<ResultKey> Keys; // what its JSON object carries beside the reader and its result

    bool TakesOption(CommandOption option) const { return (Options & option) != 0; }
};

// Every command, in the order --help lists them.
const std::vector<CommandRow>& CommandRows();
// --dry-run with apply or set: a row of its own, whose step plans and sends no setting.
const CommandRow& DryRunRow();
// The row the command line names; nullptr for none.
const CommandRow* CommandNamed(const std::string& name);
