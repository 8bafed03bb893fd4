// apply and set: the settings sent in an order that cannot cut the connection midway, what
// became of each, and the read back; and --dry-run, the plan of what they would send.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliOutput.h"
#include "tools/cli/CommandSteps.h"
#include "tools/cli/ReaderChoice.h"
#include "tools/cli/ReaderOperations.h"
#include "tools/cli/SettingsReport.h"
#include "tools/cli/StopSignals.h"

#include <optional>
#include <vector>

namespace {

// A file that names only some of the package format's fields: the others come from the reader,
// since one command sets all three tracks.
bool MergeTracks(ReaderConnection& connection, ReaderSettings& wanted, std::string& error) {
    if (!wanted.NamesAnyTrackSetting() || wanted.NamesEveryTrackSetting())
        return true;
    const SettingsRead current = ReadSettingsOf(connection);
    if (!current.Read) {
        error = "cannot read the track settings the file leaves out: " + current.Error;
        return false;
    }
    wanted.Tracks = MergeSettings(current.Settings, wanted).Tracks;
    if (!wanted.NamesEveryTrackSetting()) {
        error = "the reader reports track settings no file can hold, and the file leaves them "
                "out; name every track setting";
        return false;
    }
    return true;
}

Outcome ReadBack(ReaderConnection& connection, const ReaderSettings& sent,
                 const std::string& source, const char* goodResult) {
    Progress("reading the settings back...");
    const SettingsRead actual = ReadSettingsOf(connection);
    if (!actual.Read) {
        Out("read back: " + actual.Error + "\n");
        return Failed("read back: " + actual.Error);
    }
    const std::vector<SettingDifference> differences =
        CompareSettings(Comparable(sent, connection.Kind()), actual.Settings);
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
    return connection.Link().LastCommandUnanswered() ? StepOutcome::Unconfirmed
                                                     : StepOutcome::NotApplied;
}

// "applied: ...", then "not applied: ..." and "unconfirmed: ..." when they name anything; a
// step past `outcomes` was never sent.
void PrintStepOutcomes(const std::vector<SettingStep>& steps,
                       const std::vector<StepOutcome>& outcomes) {
    std::string applied, missed, unconfirmed;
    for (std::size_t i = 0; i < steps.size(); ++i) {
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

std::string AppliedCount(const std::vector<SettingStep>& steps,
                         const std::vector<StepOutcome>& outcomes) {
    std::size_t applied = 0;
    for (StepOutcome outcome : outcomes)
        applied += outcome == StepOutcome::Applied ? 1 : 0;
    return std::to_string(applied) + " of " + std::to_string(steps.size()) + " applied";
}

} // namespace

Outcome ApplySettings(ReaderConnection& connection, const StepInput& input) {
    const WantedSettings& wanted = input.Wanted;
    ReaderSettings settings = wanted.Settings;
    std::string error;
    // With nothing else named, skipping the rate would leave nothing to do but report success.
    ReaderSettings others = settings;
    others.BaudRate.reset();
    if (connection.Kind() == Hid && settings.BaudRate && !others.NamesAnything()) {
        const std::string why = wanted.Source +
                                " names only baud_rate, which is not set over USB HID: the serial "
                                "rate is set over a COM port (--port or --device)";
        Err(why);
        return {CLI_EXIT_USAGE, "failed", why};
    }
    if (!MergeTracks(connection, settings, error)) {
        Out(connection.Describe() + ": " + error + "\n");
        return Failed(error);
    }
    std::vector<std::string> skipped;
    const std::vector<SettingStep> steps = PlanSettingSteps(settings, connection.Kind(), skipped);
    Out(connection.Describe() + ": applying " + wanted.Source + "\n");
    for (const std::string& note : skipped)
        Out("  skipped " + note + "\n");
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
        if (step.NewBaud != 0) {
            Progress("reconnecting at " + std::to_string(step.NewBaud) + " bit/s...");
            if (!connection.Reopen(step.NewBaud, error)) {
                Out(line + "; cannot reconnect: " + error + "\n");
                PrintStepOutcomes(steps, outcomes);
                return Failed("reconnect at " + std::to_string(step.NewBaud) + " bit/s: " + error);
            }
            line += "; reconnected at " + std::to_string(step.NewBaud) + " bit/s";
        }
        Out(line + "\n");
    }
    if (stopped.empty())
        if (const int signal = StopSignalCaught()) {
            stopped = "stopped by " + StopSignalName(signal);
            Out("read back: not done, " + stopped + "\n");
        }
    if (!stopped.empty()) {
        PrintStepOutcomes(steps, outcomes);
        return Failed(stopped + "; " + AppliedCount(steps, outcomes));
    }
    return ReadBack(connection, settings, wanted.Source, "applied");
}

int PlanDryRun(const CliOptions& options, const WantedSettings& wanted) {
    ReaderSettings settings = wanted.Settings;
    // The link the real run would take decides what is planned (over USB HID no serial rate),
    // whether the reader is read or not.
    const std::optional<ReaderAddress> address = NamedReader(options);
    LinkKind kind = address ? address->Kind : Serial;
    std::string where = "the reader";
    if (settings.NamesAnyTrackSetting() && !settings.NamesEveryTrackSetting()) {
        if (!address) {
            Err(wanted.Source + " names only some track settings; the package format command "
                                "sets all three tracks at once, so the others are read from "
                                "the reader first: name it (--port, --hid or --device)");
            return CLI_EXIT_USAGE;
        }
        ReaderConnection connection;
        std::string error;
        if (!Connect(connection, *address, error)) {
            Err(error);
            return connection.UsageError() ? CLI_EXIT_USAGE : CLI_EXIT_READER;
        }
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
    for (const SettingStep& step : steps)
        Out("  " + HexBytes(step.Frame) + "  set " + step.What + "\n");
    for (const std::string& note : skipped)
        Out("  skipped " + note + "\n");
    return CLI_EXIT_OK;
}
