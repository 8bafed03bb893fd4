// The commands that ask one thing of a reader: version, reset, get, save, diff, watch; and list.
// Each prints its text result, or with --json fills the outcome's JSON, which the run prints.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliOutput.h"
#include "tools/cli/CommandSteps.h"
#include "tools/cli/LinkFailureText.h"
#include "tools/cli/ReaderList.h"
#include "tools/cli/ResultJson.h"
#include "tools/cli/SettingsReport.h"
#include "tools/probe/OutsideText.h"

#include <vector>

namespace {

// A failed command, said with the reader; over a COM port a reader at another rate is silent or
// garbled, so that is the likeliest cause unless the link knows better.
std::string Failure(const ReaderConnection& connection, const std::string& error) {
    std::string text = connection.Describe() + ": " + error;
    // A rate named on the command line may be the wrong one (one found by the search is not):
    // a reader at another rate is silent or garbled, unless the link knows better.
    const LinkFailure cause = connection.Link().LastFailure();
    if (connection.RatePinned() && (cause == LinkFailure::None || cause == LinkFailure::NoAnswer ||
                                    cause == LinkFailure::Malformed))
        text += " (a reader at another rate? --baud auto, or no --baud, finds it)";
    return text;
}

// "get firmware version: no answer within 10 s": the command and why the link says it failed.
std::string NoAnswer(const ReaderConnection& connection, const std::string& command) {
    return Failure(connection,
                   command + ": " + LastLinkFailureText(connection.Link(), connection.Kind()));
}

void ProblemsOf(const ReaderConnection& connection, const SettingsRead& read) {
    for (const std::string& problem : read.Problems)
        Err(connection.Describe() + ": " + problem);
}

} // namespace

void Text(const StepInput& input, const std::string& text) {
    if (input.Options.Json)
        return;
    // Results carry names, paths and values from outside: line by line, nothing in them reaches
    // the terminal raw.
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        const bool ended = end != std::string::npos;
        if (!ended)
            end = text.size();
        shown += OutsideText(text.substr(at, end - at), OUTSIDE_LINE_LIMIT) + (ended ? "\n" : "");
        at = end + 1;
    }
    Out(shown);
}

Outcome Failed(const std::string& why) {
    return {CLI_EXIT_READER, "failed", why, {}};
}

Outcome ShowVersion(ReaderConnection& connection, const StepInput& input) {
    std::vector<BYTE> version;
    if (!connection.Link().GetFirmwareVersionBytes(connection.Kind(), version)) {
        Err(NoAnswer(connection, "get firmware version"));
        return Failed("no good answer to get firmware version");
    }
    const std::string firmware = FirmwareText(std::string(version.begin(), version.end()));
    Text(input, OutsideText(firmware) + "\n");
    Outcome outcome{CLI_EXIT_OK, "ok", "0", {}};
    outcome.Json["firmware"] = QString::fromStdString(firmware);
    return outcome;
}

Outcome ResetReader(ReaderConnection& connection, const StepInput& input) {
    if (!connection.Link().ResetConfiguration(connection.Kind())) {
        Err(NoAnswer(connection, "reset configuration"));
        return Failed("no good answer to reset configuration");
    }
    Text(input, "reset the configuration of " + connection.Describe() + "\n");
    return {CLI_EXIT_OK, "ok", "0", {}};
}

Outcome GetSettings(ReaderConnection& connection, const StepInput& input) {
    const SettingsRead read = ReadSettingsOf(connection);
    if (!read.Read) {
        Err(Failure(connection, read.Error));
        return Failed(read.Error);
    }
    Text(input, input.Heading + SettingsAsText(read.Settings, connection.Kind()));
    ProblemsOf(connection, read);
    Outcome outcome{CLI_EXIT_OK, "ok", "0", {}};
    if (!read.Problems.empty())
        outcome = {CLI_EXIT_READER,
                   "differs",
                   std::to_string(read.Problems.size()) + " value(s) out of range",
                   {}};
    outcome.Json["settings"] = SettingsJson(read.Settings);
    return outcome;
}

Outcome SaveSettings(ReaderConnection& connection, const StepInput& input) {
    const std::string& path = input.Options.Arguments.front();
    const SettingsRead read = ReadSettingsOf(connection);
    if (!read.Read) {
        Err(Failure(connection, read.Error));
        return Failed(read.Error);
    }
    if (!read.Problems.empty()) {
        ProblemsOf(connection, read);
        Err("not saved: the file would leave those settings out");
        return Failed("not saved: the reader reports values no settings file can hold");
    }
    // The reader has been read: a file that cannot be written is this run's failure, not a
    // usage error.
    std::string error;
    if (!SaveReaderSettingsFile(path, read.Settings, error)) {
        Err(error);
        return Failed(error);
    }
    Text(input, "saved the settings of " + connection.Describe() + " to " + path + "\n");
    Outcome outcome{CLI_EXIT_OK, "ok", "0", {}};
    outcome.Json["file"] = QString::fromStdString(path);
    outcome.Json["settings"] = SettingsJson(read.Settings);
    return outcome;
}

Outcome DiffSettings(ReaderConnection& connection, const StepInput& input) {
    const SettingsRead read = ReadSettingsOf(connection);
    if (!read.Read) {
        Err(Failure(connection, read.Error));
        return Failed(read.Error);
    }
    const WantedSettings& wanted = input.Wanted;
    const std::vector<SettingDifference> differences =
        CompareSettings(Comparable(wanted.Settings, connection.Kind()), read.Settings);
    Outcome outcome{CLI_EXIT_OK, "matches", "0", {}};
    if (differences.empty()) {
        Text(input, connection.Describe() + ": matches " + wanted.Source + "\n");
    } else {
        Text(input, connection.Describe() + ": " + std::to_string(differences.size()) +
                        " difference(s) from " + wanted.Source + "\n");
        if (!input.Options.Json)
            PrintDifferences(differences, wanted.Source);
        outcome = {CLI_EXIT_READER, "differs", DifferenceList(differences), {}};
    }
    outcome.Json["file"] = QString::fromStdString(wanted.Source);
    outcome.Json["differences"] = DifferencesJson(differences);
    outcome.Json["settings"] = SettingsJson(read.Settings);
    return outcome;
}

Outcome WatchReader(ReaderConnection& connection, const StepInput& input) {
    if (connection.Kind() != Serial) {
        const std::string why =
            "watch needs a COM port: over USB HID the reader's card data is not shown";
        Err(why);
        return {CLI_EXIT_USAGE, "failed", why, {}};
    }
    const int status = WatchCards(connection, {input.Options.Json, input.Options.ShowCardNumbers});
    return {status, status == CLI_EXIT_OK ? "ok" : "failed", "", {}};
}

int ListReaders(const CliOptions& options) {
    Progress("looking for readers...");
    const std::vector<FoundReader> readers = FindReaders(options.Jobs, options.TimeoutMs);
    Out(DescribeFoundReaders(readers, options.Json));
    const std::size_t answering = AnsweringCount(readers);
    if (answering == 0 && !options.Json)
        Err(readers.empty() ? "no reader found (stripewright-probe tells why)"
                            : "no reader answers (stripewright-probe tells more)");
    if (options.Expect >= 0 && answering < static_cast<std::size_t>(options.Expect)) {
        Err("expected " + std::to_string(options.Expect) + " reader(s), " +
            std::to_string(answering) + " answer");
        return CLI_EXIT_READER;
    }
    // Without --expect, a port that holds no answering reader is reported, not a failure: the
    // list says what there is.
    return answering == 0 ? CLI_EXIT_READER : CLI_EXIT_OK;
}
