// Each command's work on one open reader, as a step: the single-reader run takes it once, --all
// once a reader found, and a step does the same either way (see CommandTable.cpp).
#pragma once

#include "settings/ReaderSettings.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/ReaderConnection.h"

#include <QJsonObject>

#include <string>

// What one reader came to: the exit status of a single-reader run, and the row of the summary
// of --all.
struct Outcome {
    int Status = 0;          // CLI_EXIT_...
    std::string Result;      // "ok", "applied", "unchanged", "matches", "differs", "failed"
    std::string Differences; // "2: read_mode, track2.enabled", or why it failed
    QJsonObject Json;        // --json: what the command found (settings, differences, steps...)
};

// CLI_EXIT_READER, "failed", `why`.
Outcome Failed(const std::string& why);

// What a file (or set's KEY=VALUE list) wants, and where it came from.
struct WantedSettings {
    ReaderSettings Settings;
    std::string Source; // "lane.json", "the command line"
};

struct StepInput {
    const CliOptions& Options;
    const WantedSettings& Wanted; // for the commands that take settings, read whole beforehand
    std::string Heading;          // under --all, the lines that introduce this reader's results
};

// ReaderCommands.cpp
// A text result: to standard output unless --json, where the run prints the JSON instead.
void Text(const StepInput& input, const std::string& text);
Outcome ShowVersion(ReaderConnection& connection, const StepInput& input);
Outcome ResetReader(ReaderConnection& connection, const StepInput& input);
Outcome GetSettings(ReaderConnection& connection, const StepInput& input);
Outcome SaveSettings(ReaderConnection& connection, const StepInput& input);
Outcome DiffSettings(ReaderConnection& connection, const StepInput& input);
Outcome WatchReader(ReaderConnection& connection, const StepInput& input);
// list, which needs no reader named: the readers this machine reaches. An exit status.
int ListReaders(const CliOptions& options);

// ApplyCommand.cpp
// apply and set: sends what input.Wanted names, then reads it back.
Outcome ApplySettings(ReaderConnection& connection, const StepInput& input);
// --dry-run as a step: reads the reader and plans what apply or set would send it (the frames,
// what it holds already, what is skipped), with how it differs from input.Wanted; sends no
// setting. The run on one reader and every member of --all take it alike.
Outcome PlanSettings(ReaderConnection& connection, const StepInput& input);
// Whether the dry run reads a reader: under --all, or where one is named and what it holds
// matters (without --force, or with settings that leave part of the package format to it).
bool DryRunReadsReader(const CliOptions& options, const WantedSettings& wanted);
// The dry run that reads no reader: the frames for the link named (a COM port when none is).
// An exit status.
int PlanDryRun(const CliOptions& options, const WantedSettings& wanted);
