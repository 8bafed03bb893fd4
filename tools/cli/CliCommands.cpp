/*
 * Runs one parsed command line against card readers and turns what happened into an exit status.
 * RunCliCommand hands over to RunCommand, which lists readers itself or loads the wanted settings
 * and then goes to a dry run, to every reader found or to a single one. The work on a reader's
 * settings takes an already opened ReaderConnection; most of it comes back as an Outcome, whose
 * Status makes the exit status and whose texts fill the table of --all. Wanted settings are loaded
 * before a reader is opened, and applying them looks for a stop signal between commands.
 */
#include "tools/cli/CliCommands.h"

#include "platform/win32/text.h"
#include "settings/ReaderSettings.h"
#include "settings/SettingKeys.h"
#include "tools/cli/ReaderList.h"
#include "tools/cli/ReaderOperations.h"
#include "tools/cli/StopSignals.h"

#include <cstdio>
#include <optional>

#include <unistd.h>

namespace {

// Where progress on long work goes: standard error, when a person watches it.
void Progress(const std::string& text) {
    // Asked once, on the first call, and kept for the run. With standard error redirected to a
    // file or a pipe, no progress line is written.
    static const bool shown = isatty(STDERR_FILENO) == 1;
    if (shown)
        std::fprintf(stderr, "%s\n", text.c_str());
}

// Adds no line end of its own, unlike Err and Progress: the callers put "\n" in the text.
void Out(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    // Standard output is buffered in blocks when it goes to a pipe or a file. Without the flush,
    // results would show up late and out of step with the messages on standard error.
    std::fflush(stdout);
}

void Err(const std::string& text) {
    std::fprintf(stderr, "stripewright-cli: %s\n", text.c_str());
}

// A failed command, said with the reader; over a COM port the likeliest cause is another rate.
std::string Failure(const ReaderConnection& connection, const std::string& error) {
    std::string text = connection.Describe() + ": " + error;
    // Goes by the kind of link alone, so the hint follows every serial failure passed through
    // here, whatever the error was.
    if (connection.Kind() == Serial)
        text += " (a reader at another rate? --baud auto finds it)";
    return text;
}

std::string NoAnswer(const ReaderConnection& connection, const std::string& command) {
    return Failure(connection, "no good answer to " + command);
}

// What one reader came to, for the summary of --all.
struct Outcome {
    // CLI_EXIT_OK or CLI_EXIT_READER; the usage status is returned directly by the callers and
    // does not pass through an Outcome.
    int Status = CLI_EXIT_OK;
    // WithEveryReader adds "not done" for readers it did not reach.
    std::string Result;      // "ok", "applied", "matches", "differs", "failed"
    // "0" when there was nothing to report; GetFrom puts the number of out-of-range values here.
    std::string Differences; // "2: read_mode, track2.enabled", or why it failed
};

// The reason travels in Differences, so it ends up in the last column of the --all table.
Outcome Failed(const std::string& why) {
    return {CLI_EXIT_READER, "failed", why};
}

// What the file (or the command line) wants, and where it came from.
struct Wanted {
    ReaderSettings Settings;
    std::string Source; // "lane.json", "the command line"
};

// On false the error has already been printed, so the caller only has to return its exit status.
// For set, the assignments go one after another into the same Settings, and the first bad one ends
// the load.
bool LoadWanted(const CliOptions& options, Wanted& wanted) {
    std::string error;
    if (options.Command == CliCommand::Set) {
        wanted.Source = "the command line";
        for (const std::string& assignment : options.Arguments)
            if (!ApplySettingAssignment(assignment, wanted.Settings, error)) {
                Err(error);
                return false;
            }
        return true;
    }
    // Needs at least one argument, since front() on an empty vector is undefined; the options must
    // have been checked for that before.
    wanted.Source = options.Arguments.front();
    if (!LoadReaderSettingsFile(wanted.Source, wanted.Settings, error)) {
        Err(error);
        return false;
    }
    return true;
}

// The order decides: --hid wins over a port or a device and leaves the path unset, then a device
// path is tried as a HID interface, and whatever remains is taken as serial.
ReaderAddress AddressOf(const CliOptions& options) {
    ReaderAddress address;
    if (options.Hid) {
        address.Kind = Hid;
        return address;
    }
    int productId = 0;
    // The call also fills in productId, which is why the path is tested here and not merely passed
    // on.
    if (!options.Device.empty() && IsHidInterfacePath(options.Device, productId)) {
        address.Kind = Hid;
        address.DevicePath = options.Device;
        address.ProductId = productId;
        return address;
    }
    address.Kind = Serial;
    address.Com = options.Port;
    address.DevicePath = options.Device;
    // A rate of 0 means "find it", as Connect's message shows. So --baud auto gives 0 even beside
    // a given rate, --baud 19200 gives 19200, and neither gives the rate of the default item.
    address.Baud = options.AutoBaud    ? 0
                   : options.Baud != 0 ? options.Baud
                                       : BaudRateOfItem(READER_DEFAULT_BAUD_ITEM);
    return address;
}

bool Connect(ReaderConnection& connection, const ReaderAddress& address, std::string& error) {
    if (address.Kind == Serial && address.Baud == 0)
        Progress("finding the rate of " + address.Name() + "...");
    else
        Progress("connecting to " + address.Name() + "...");
    return connection.Open(address, error);
}

// Every setting, in the file's order; over USB HID the serial rate is not the reader's to tell.
std::string SettingsAsText(const ReaderSettings& settings, LinkKind kind) {
    std::string text;
    for (const SettingKey& key : AllSettingKeys()) {
        // An empty value means the setting is not known or not set; it is still listed, except for
        // the serial rate over USB HID.
        const std::optional<int> value = GetSetting(settings, key);
        if (key.Field == SettingField::BaudRate && !value && kind == Hid)
            continue;
        text += key.Name + " = " + SettingValueText(key.Field, value);
        if (key.Field == SettingField::ReadMode && !value)
            text += " (no read mode set: the reader reads on command)";
        text += "\n";
    }
    return text;
}

// Meant for a list with something in it: an empty one would give "0: ", so the callers handle that
// case first and report a plain "0".
std::string DifferenceList(const std::vector<SettingDifference>& differences) {
    std::string keys;
    for (const SettingDifference& d : differences)
        keys += (keys.empty() ? "" : ", ") + d.Key;
    return std::to_string(differences.size()) + ": " + keys;
}

void PrintDifferences(const std::vector<SettingDifference>& differences,
                      const std::string& source) {
    for (const SettingDifference& d : differences)
        Out("  " + d.Key + ": " + source + " has " + d.Wanted + ", the reader has " + d.Actual +
            "\n");
}

// The settings to compare with what the reader reports: over USB HID the reader's serial rate
// can be neither read nor set.
ReaderSettings Comparable(ReaderSettings wanted, LinkKind kind) {
    // `wanted` came by value, so the rate is dropped from this copy only and the caller's settings
    // keep it.
    if (kind == Hid)
        wanted.BaudRate.reset();
    return wanted;
}

// A file that names only some of the package format's fields: the others come from the reader,
// since one command sets all three tracks.
bool MergeTracks(ReaderConnection& connection, ReaderSettings& wanted, std::string& error) {
    // With no track setting named, or all of them, nothing is missing and the reader is not asked.
    if (!wanted.NamesAnyTrackSetting() || wanted.NamesEveryTrackSetting())
        return true;
    ReaderSettings current;
    std::vector<std::string> problems;
    if (!ReadReaderSettings(connection, current, problems, error)) {
        error = "cannot read the track settings the file leaves out: " + error;
        return false;
    }
    // Only the tracks are taken from the merge. Other settings the file leaves out stay unset in
    // `wanted`, so that they are not filled with the reader's present values.
    wanted.Tracks = MergeSettings(current, wanted).Tracks;
    // Checked again because the reader may have reported a value that could not be stored, which
    // leaves its field empty even after the merge.
    if (!wanted.NamesEveryTrackSetting()) {
        error = "the reader reports track settings no file can hold, and the file leaves them "
                "out; name every track setting";
        return false;
    }
    return true;
}

// An acknowledged command is not taken as proof: the settings are read again and compared with
// `sent`. Any difference gives CLI_EXIT_READER, though every step was answered; `goodResult` is
// the word for the table when all agree.
Outcome ReadBack(ReaderConnection& connection, const ReaderSettings& sent,
                 const std::string& source, const char* goodResult) {
    Progress("reading the settings back...");
    ReaderSettings actual;
    std::vector<std::string> problems;
    std::string error;
    if (!ReadReaderSettings(connection, actual, problems, error)) {
        Out("read back: " + error + "\n");
        return Failed("read back: " + error);
    }
    const std::vector<SettingDifference> differences =
        CompareSettings(Comparable(sent, connection.Kind()), actual);
    if (differences.empty()) {
        Out("read back: matches " + source + "\n");
        return {CLI_EXIT_OK, goodResult, "0"};
    }
    Out("read back: " + std::to_string(differences.size()) + " difference(s) from " + source +
        "\n");
    PrintDifferences(differences, source);
    return {CLI_EXIT_READER, "differs", DifferenceList(differences)};
}

// What became of one setting step.
enum class StepOutcome {
    Applied,     // the reader acknowledged it
    NotApplied,  // refused by the reader, or never sent
    Unconfirmed, // sent, and no answer came (a silent reader, a line that went away)
};

// A step whose command failed: refused unless the link says the command went unanswered.
StepOutcome FailedStepOutcome(ReaderConnection& connection) {
    // Asks about the link's last command, so it has to be called before another one is sent.
    return connection.Link().LastCommandUnanswered() ? StepOutcome::Unconfirmed
                                                     : StepOutcome::NotApplied;
}

// "applied: ...", then "not applied: ..." and "unconfirmed: ..." when they name anything; a
// step past `outcomes` was never sent.
void PrintStepOutcomes(const std::vector<SettingStep>& steps,
                       const std::vector<StepOutcome>& outcomes) {
    std::string applied, missed, unconfirmed;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // With four steps and the outcomes Applied and Unconfirmed, the first step is listed as
        // applied, the second as unconfirmed, and the third and fourth, past the end of
        // `outcomes`, as not applied.
        const StepOutcome outcome = i < outcomes.size() ? outcomes[i] : StepOutcome::NotApplied;
        std::string& list = outcome == StepOutcome::Applied       ? applied
                            : outcome == StepOutcome::Unconfirmed ? unconfirmed
                                                                  : missed;
        list += (list.empty() ? "" : ", ") + steps[i].What;
    }
    Out("applied: " + (applied.empty() ? std::string("nothing") : applied) + "\n");
    if (!missed.empty())
        Out("not applied: " + missed + "\n");
    if (!unconfirmed.empty())
        Out("unconfirmed: " + unconfirmed + "\n");
}

// Counts against all planned steps, sent or not: four steps with the outcomes Applied and
// Unconfirmed give "1 of 4 applied".
std::string AppliedCount(const std::vector<SettingStep>& steps,
                         const std::vector<StepOutcome>& outcomes) {
    std::size_t applied = 0;
    for (StepOutcome outcome : outcomes)
        applied += outcome == StepOutcome::Applied ? 1 : 0;
    return std::to_string(applied) + " of " + std::to_string(steps.size()) + " applied";
}

Outcome ApplyTo(ReaderConnection& connection, const Wanted& wanted) {
    // A copy, because MergeTracks fills in this reader's own track settings. With --all the same
    // `wanted` serves the next reader, which must not inherit them.
    ReaderSettings settings = wanted.Settings;
    std::string error;
    if (!MergeTracks(connection, settings, error)) {
        Out(connection.Describe() + ": " + error + "\n");
        return Failed(error);
    }
    std::vector<std::string> skipped;
    // The steps are sent in the order of the plan, and the kind of link is part of what decides
    // them.
    const std::vector<SettingStep> steps = PlanSettingSteps(settings, connection.Kind(), skipped);
    Out(connection.Describe() + ": applying " + wanted.Source + "\n");
    for (const std::string& note : skipped)
        Out("  skipped " + note + "\n");
    // Gets one entry for each step sent, so outcomes[i] belongs to steps[i]; a run that ends early
    // leaves it shorter than `steps`.
    std::vector<StepOutcome> outcomes;
    std::string stopped; // why the steps ended early
    for (const SettingStep& step : steps) {
        // A stop signal ends the run between commands, never inside one.
        if (const int signal = StopSignalCaught()) {
            stopped = "stopped by " + StopSignalName(signal);
            Out(stopped + " before set " + step.What + "\n");
            break;
        }
        if (!step.Send(connection.Link(), connection.Kind())) {
            // A failure ends the run here, so the steps after it are not sent and count as not
            // applied.
            const StepOutcome outcome = FailedStepOutcome(connection);
            outcomes.push_back(outcome);
            if (outcome == StepOutcome::Unconfirmed) {
                Out("  set " + step.What + ": FAILED (no answer; the reader may have taken it)\n");
                stopped = "set " + step.What + " unconfirmed";
            } else {
                Out("  set " + step.What + ": FAILED (no good answer)\n");
                stopped = "set " + step.What + " failed";
            }
            break;
        }
        outcomes.push_back(StepOutcome::Applied);
        std::string line = "  set " + step.What + ": OK";
        // A step with a rate in NewBaud moves the reader to that rate. The connection has to
        // follow before the next command or the read back, which would otherwise go out at the old
        // rate.
        if (step.NewBaud != 0) {
            Progress("reconnecting at " + std::to_string(step.NewBaud) + " bit/s...");
            // The step already stands as applied, since the reader acknowledged it. Without a
            // connection neither the remaining steps nor the read back can run, so the summary is
            // printed and the run ends here.
            if (!connection.Reopen(step.NewBaud, error)) {
                Out(line + "; cannot reconnect: " + error + "\n");
                PrintStepOutcomes(steps, outcomes);
                return Failed("reconnect at " + std::to_string(step.NewBaud) + " bit/s: " + error);
            }
            line += "; reconnected at " + std::to_string(step.NewBaud) + " bit/s";
        }
        Out(line + "\n");
    }
    // The loop looks for a signal before each step, so one that arrives during the last step is
    // seen only here. The result is then a failure even if the count says "3 of 3 applied",
    // because the settings were not verified.
    if (stopped.empty())
        if (const int signal = StopSignalCaught()) {
            stopped = "stopped by " + StopSignalName(signal);
            Out("read back: not done, " + stopped + "\n");
        }
    if (!stopped.empty()) {
        PrintStepOutcomes(steps, outcomes);
        return Failed(stopped + "; " + AppliedCount(steps, outcomes));
    }
    // Compares with the merged settings, not the file's: track values taken over from the reader
    // were sent too and must still be there.
    return ReadBack(connection, settings, wanted.Source, "applied");
}

// Only reads from the reader. Differences give CLI_EXIT_READER, so a script can tell them from a
// match by the exit status.
Outcome DiffWith(ReaderConnection& connection, const Wanted& wanted) {
    ReaderSettings actual;
    std::vector<std::string> problems;
    std::string error;
    if (!ReadReaderSettings(connection, actual, problems, error)) {
        Out(connection.Describe() + ": " + error + "\n");
        return Failed(error);
    }
    const std::vector<SettingDifference> differences =
        CompareSettings(Comparable(wanted.Settings, connection.Kind()), actual);
    if (differences.empty()) {
        Out(connection.Describe() + ": matches " + wanted.Source + "\n");
        return {CLI_EXIT_OK, "matches", "0"};
    }
    Out(connection.Describe() + ": " + std::to_string(differences.size()) + " difference(s) from " +
        wanted.Source + "\n");
    PrintDifferences(differences, wanted.Source);
    return {CLI_EXIT_READER, "differs", DifferenceList(differences)};
}

// `header` goes before the text form only; a "# name" line would not be valid JSON.
Outcome GetFrom(ReaderConnection& connection, bool json, const std::string& header) {
    ReaderSettings settings;
    std::vector<std::string> problems;
    std::string error;
    if (!ReadReaderSettings(connection, settings, problems, error)) {
        Err(Failure(connection, error));
        return Failed(error);
    }
    if (json)
        Out(ReaderSettingsToJson(settings));
    else
        Out(header + SettingsAsText(settings, connection.Kind()));
    // The settings have been printed by now. Values out of range are reported beside them on
    // standard error and still make the status a failure.
    for (const std::string& problem : problems)
        Err(connection.Describe() + ": " + problem);
    if (!problems.empty())
        return {CLI_EXIT_READER, "differs",
                std::to_string(problems.size()) + " value(s) out of range"};
    return {CLI_EXIT_OK, "ok", "0"};
}

int SaveFrom(ReaderConnection& connection, const std::string& path) {
    ReaderSettings settings;
    std::vector<std::string> problems;
    std::string error;
    if (!ReadReaderSettings(connection, settings, problems, error)) {
        Err(Failure(connection, error));
        return CLI_EXIT_READER;
    }
    // Stricter than GetFrom, which prints what it could read: a single bad value keeps the whole
    // file from being written.
    if (!problems.empty()) {
        for (const std::string& problem : problems)
            Err(connection.Describe() + ": " + problem);
        Err("not saved: the file would leave those settings out");
        return CLI_EXIT_READER;
    }
    // The reader has been read: a file that cannot be written is this run's failure, not a
    // usage error.
    if (!SaveReaderSettingsFile(path, settings, error)) {
        Err(error);
        return CLI_EXIT_READER;
    }
    Out("saved the settings of " + connection.Describe() + " to " + path + "\n");
    return CLI_EXIT_OK;
}

int DryRun(const CliOptions& options, const Wanted& wanted) {
    ReaderSettings settings = wanted.Settings;
    LinkKind kind = options.Hid ? Hid : Serial;
    // A file that names one track setting needs the reader for the rest; one that names none or
    // all of them is planned without opening a connection.
    const bool needsReader = settings.NamesAnyTrackSetting() && !settings.NamesEveryTrackSetting();
    std::string where = "the reader";
    if (needsReader) {
        if (options.Port == 0 && !options.Hid && options.Device.empty()) {
            Err(wanted.Source + " names only some track settings; the package format command "
                                "sets all three tracks at once, so the others are read from "
                                "the reader first: name it (--port, --hid or --device)");
            return CLI_EXIT_USAGE;
        }
        ReaderConnection connection;
        std::string error;
        if (!Connect(connection, AddressOf(options), error)) {
            Err(error);
            return CLI_EXIT_READER;
        }
        // The plan depends on the link, so the kind of the opened connection replaces the one
        // assumed from the options.
        kind = connection.Kind();
        where = connection.Describe();
        if (!MergeTracks(connection, settings, error)) {
            Err(connection.Describe() + ": " + error);
            return CLI_EXIT_READER;
        }
    }
    std::vector<std::string> skipped;
    const std::vector<SettingStep> steps = PlanSettingSteps(settings, kind, skipped);
    Out("dry run: " + wanted.Source + " would send " + std::to_string(steps.size()) +
        " command(s) to " + where + ", in this order:\n");
    // Prints each step's Frame and does not call Send, so no setting command leaves the program.
    for (const SettingStep& step : steps)
        Out("  " + HexBytes(step.Frame) + "  set " + step.What + "\n");
    for (const std::string& note : skipped)
        Out("  skipped " + note + "\n");
    return CLI_EXIT_OK;
}

// `wanted` holds something only for apply, set and diff; the other commands get it empty and do
// not use it.
int WithOneReader(const CliOptions& options, const Wanted& wanted) {
    ReaderConnection connection;
    std::string error;
    if (!Connect(connection, AddressOf(options), error)) {
        Err(error);
        return CLI_EXIT_READER;
    }
    switch (options.Command) {
    case CliCommand::Version: {
        CString version;
        if (!connection.Link().GetFirmwareVersion(connection.Kind(), version)) {
            Err(NoAnswer(connection, "get firmware version"));
            return CLI_EXIT_READER;
        }
        Out(win32::utf16_to_utf8(version.str()) + "\n");
        return CLI_EXIT_OK;
    }
    case CliCommand::Reset:
        if (!connection.Link().ResetConfiguration(connection.Kind())) {
            Err(NoAnswer(connection, "reset configuration"));
            return CLI_EXIT_READER;
        }
        Out("reset the configuration of " + connection.Describe() + "\n");
        return CLI_EXIT_OK;
    case CliCommand::Get:
        return GetFrom(connection, options.Json, "").Status;
    case CliCommand::Save:
        return SaveFrom(connection, options.Arguments.front());
    case CliCommand::Apply:
    case CliCommand::Set:
        return ApplyTo(connection, wanted).Status;
    case CliCommand::Diff:
        return DiffWith(connection, wanted).Status;
    case CliCommand::Watch:
        // Tested on the open connection, because a --device path can also turn out to be a HID
        // interface.
        if (connection.Kind() != Serial) {
            Err("watch needs a COM port: over USB HID the reader's card data is not shown");
            return CLI_EXIT_USAGE;
        }
        return WatchCards(connection, options.Json);
    // List does not get here, as RunCommand answers it first. A new command ends up here until it
    // has a case of its own.
    default:
        return CLI_EXIT_USAGE;
    }
}

// Text as long as the column or longer is not cut but gets two spaces, so columns stay apart: at
// width 10, "result" gets four spaces, and a text of 12 characters becomes 14.
std::string Pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + "  " : text + std::string(width - text.size(), ' ');
}

// A reader that fails does not stop the others; its Outcome goes into the table, and one bad
// Outcome is enough to make the whole run CLI_EXIT_READER.
int WithEveryReader(const CliOptions& options, const Wanted& wanted) {
    Progress("looking for readers...");
    const std::vector<FoundReader> readers = FindReaders();
    if (readers.empty()) {
        Err("no reader found (stripewright-probe tells why)");
        return CLI_EXIT_READER;
    }
    std::vector<std::pair<std::string, Outcome>> outcomes;
    int status = CLI_EXIT_OK;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        const FoundReader& found = readers[i];
        // The inner loop moves the same `i` on to the end. With five readers and a signal seen at
        // i = 2, the third, fourth and fifth are entered as "not done", and the break then leaves
        // the outer loop.
        if (const int signal = StopSignalCaught()) {
            // The readers not reached are named, so that the table tells what is left to do.
            for (; i < readers.size(); ++i)
                outcomes.emplace_back(
                    readers[i].Address.Kind == Hid ? "HID " + readers[i].Path
                                                   : readers[i].Address.Name(),
                    Outcome{CLI_EXIT_READER, "not done", "stopped by " + StopSignalName(signal)});
            status = CLI_EXIT_READER;
            break;
        }
        // A name from the search, for use until the connection is open; Describe() then replaces
        // it, so the table names the reader as the messages above it do.
        std::string name = found.Address.Kind == Hid ? "HID " + found.Path : found.Address.Name();
        Progress("reader " + std::to_string(i + 1) + " of " + std::to_string(readers.size()) +
                 ": " + name);
        ReaderConnection connection;
        std::string error;
        Outcome outcome;
        if (!connection.Open(found.Address, error)) {
            Out(name + ": " + error + "\n");
            outcome = Failed(error);
        } else {
            name = connection.Describe();
            // Whatever is neither apply nor diff reads the settings, so another command allowed
            // with --all needs its own branch here.
            if (options.Command == CliCommand::Apply)
                outcome = ApplyTo(connection, wanted);
            else if (options.Command == CliCommand::Diff)
                outcome = DiffWith(connection, wanted);
            else
                outcome = GetFrom(connection, options.Json,
                                  i == 0 ? "# " + name + "\n" : "\n# " + name + "\n");
        }
        if (outcome.Status != CLI_EXIT_OK)
            status = CLI_EXIT_READER;
        outcomes.emplace_back(name, outcome);
    }
    // Starts at the length of the heading "reader". A longest name of 14 characters makes it 16,
    // which leaves two spaces after that name.
    std::size_t width = 6;
    for (const auto& [name, outcome] : outcomes)
        width = std::max(width, name.size() + 2);
    // Ten columns hold the longest result word, "not done" with its 8 letters, and a gap of two.
    std::string table = "\n" + Pad("reader", width) + Pad("result", 10) + "differences\n";
    for (const auto& [name, outcome] : outcomes)
        table += Pad(name, width) + Pad(outcome.Result, 10) + outcome.Differences + "\n";
    // With --json the settings are on standard output and the summary goes beside them.
    if (options.Json)
        std::fputs(table.c_str(), stderr);
    else
        Out(table);
    return status;
}

int RunCommand(const CliOptions& options) {
    if (options.Command == CliCommand::List) {
        Progress("looking for readers...");
        const std::vector<FoundReader> readers = FindReaders();
        // Printed even when nothing was found, so --json still gives its output; the message is
        // then left out and the exit status alone tells.
        Out(DescribeFoundReaders(readers, options.Json));
        if (readers.empty() && !options.Json)
            Err("no reader found (stripewright-probe tells why)");
        return readers.empty() ? CLI_EXIT_READER : CLI_EXIT_OK;
    }
    Wanted wanted;
    // A command that reads `wanted` has to be named here, or it would run with empty settings.
    const bool takesSettings = options.Command == CliCommand::Apply ||
                               options.Command == CliCommand::Diff ||
                               options.Command == CliCommand::Set;
    // A bad file is found before anything is sent.
    if (takesSettings && !LoadWanted(options, wanted))
        return CLI_EXIT_USAGE;
    // Looked at before --all, so a dry run does not go through the readers one by one.
    if (options.DryRun)
        return DryRun(options, wanted);
    if (options.All)
        return WithEveryReader(options, wanted);
    return WithOneReader(options, wanted);
}

} // namespace

int RunCliCommand(const CliOptions& options) {
    const int status = RunCommand(options);
    // watch ends on a stop signal as its normal end; any other command was cut short by it.
    const int signal = StopSignalCaught();
    // The signal's status replaces the command's own, even a failure already reported. For watch,
    // the status WatchCards returned stands.
    if (signal != 0 && options.Command != CliCommand::Watch)
        return StopSignalExitStatus(signal);
    return status;
}
