// The commands that ask one thing of a reader: version, reset, get, save, diff, watch; and list.
#include "platform/win32/text.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliOutput.h"
#include "tools/cli/CommandSteps.h"
#include "tools/cli/LinkFailureText.h"
#include "tools/cli/ReaderList.h"
#include "tools/cli/SettingsReport.h"

#include <vector>

namespace {

// A failed command, said with the reader; over a COM port a reader at another rate is silent or
// garbled, so that is the likeliest cause unless the link knows better.
std::string Failure(const ReaderConnection& connection, const std::string& error) {
    std::string text = connection.Describe() + ": " + error;
    const LinkFailure cause = connection.Link().LastFailure();
    if (connection.Kind() == Serial &&
        (cause == LinkFailure::None || cause == LinkFailure::NoAnswer ||
         cause == LinkFailure::Malformed))
        text += " (a reader at another rate? --baud auto finds it)";
    return text;
}

// "get firmware version: no answer within 10 s": the command and why the link says it failed.
std::string NoAnswer(const ReaderConnection& connection, const std::string& command) {
    return Failure(connection,
                   command + ": " + LastLinkFailureText(connection.Link(), connection.Kind()));
}

} // namespace

Outcome Failed(const std::string& why) {
    return {CLI_EXIT_READER, "failed", why};
}

Outcome ShowVersion(ReaderConnection& connection, const StepInput&) {
    CString version;
    if (!connection.Link().GetFirmwareVersion(connection.Kind(), version)) {
        Err(NoAnswer(connection, "get firmware version"));
        return Failed("no good answer to get firmware version");
    }
    Out(win32::utf16_to_utf8(version.str()) + "\n");
    return {CLI_EXIT_OK, "ok", "0"};
}

Outcome ResetReader(ReaderConnection& connection, const StepInput&) {
    if (!connection.Link().ResetConfiguration(connection.Kind())) {
        Err(NoAnswer(connection, "reset configuration"));
        return Failed("no good answer to reset configuration");
    }
    Out("reset the configuration of " + connection.Describe() + "\n");
    return {CLI_EXIT_OK, "ok", "0"};
}

Outcome GetSettings(ReaderConnection& connection, const StepInput& input) {
    const SettingsRead read = ReadSettingsOf(connection);
    if (!read.Read) {
        Err(Failure(connection, read.Error));
        return Failed(read.Error);
    }
    if (input.Options.Json)
        Out(ReaderSettingsToJson(read.Settings));
    else
        Out(input.Heading + SettingsAsText(read.Settings, connection.Kind()));
    for (const std::string& problem : read.Problems)
        Err(connection.Describe() + ": " + problem);
    if (!read.Problems.empty())
        return {CLI_EXIT_READER, "differs",
                std::to_string(read.Problems.size()) + " value(s) out of range"};
    return {CLI_EXIT_OK, "ok", "0"};
}

Outcome SaveSettings(ReaderConnection& connection, const StepInput& input) {
    const std::string& path = input.Options.Arguments.front();
    const SettingsRead read = ReadSettingsOf(connection);
    if (!read.Read) {
        Err(Failure(connection, read.Error));
        return Failed(read.Error);
    }
    if (!read.Problems.empty()) {
        for (const std::string& problem : read.Problems)
            Err(connection.Describe() + ": " + problem);
        Err("not saved: the file would leave those settings out");
        return Failed("not saved");
    }
    // The reader has been read: a file that cannot be written is this run's failure, not a
    // usage error.
    std::string error;
    if (!SaveReaderSettingsFile(path, read.Settings, error)) {
        Err(error);
        return Failed(error);
    }
    Out("saved the settings of " + connection.Describe() + " to " + path + "\n");
    return {CLI_EXIT_OK, "ok", "0"};
}

Outcome DiffSettings(ReaderConnection& connection, const StepInput& input) {
    const SettingsRead read = ReadSettingsOf(connection);
    if (!read.Read) {
        Out(connection.Describe() + ": " + read.Error + "\n");
        return Failed(read.Error);
    }
    const WantedSettings& wanted = input.Wanted;
    const std::vector<SettingDifference> differences =
        CompareSettings(Comparable(wanted.Settings, connection.Kind()), read.Settings);
    if (differences.empty()) {
        Out(connection.Describe() + ": matches " + wanted.Source + "\n");
        return {CLI_EXIT_OK, "matches", "0"};
    }
    Out(connection.Describe() + ": " + std::to_string(differences.size()) + " difference(s) from " +
        wanted.Source + "\n");
    PrintDifferences(differences, wanted.Source);
    return {CLI_EXIT_READER, "differs", DifferenceList(differences)};
}

Outcome WatchReader(ReaderConnection& connection, const StepInput& input) {
    if (connection.Kind() != Serial) {
        Err("watch needs a COM port: over USB HID the reader's card data is not shown");
        return {CLI_EXIT_USAGE, "failed", "not a COM port"};
    }
    const int status = WatchCards(connection, {input.Options.Json, input.Options.ShowCardNumbers});
    return {status, status == CLI_EXIT_OK ? "ok" : "failed", ""};
}

int ListReaders(const CliOptions& options) {
    Progress("looking for readers...");
    const std::vector<FoundReader> readers = FindReaders();
    Out(DescribeFoundReaders(readers, options.Json));
    if (readers.empty() && !options.Json)
        Err("no reader found (stripewright-probe tells why)");
    return readers.empty() ? CLI_EXIT_READER : CLI_EXIT_OK;
}
