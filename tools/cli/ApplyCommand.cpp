// apply and set: the settings sent in an order that cannot cut the connection midway, what
// became of each, and the read back; and --dry-run, the plan of what they would send.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliOutput.h"
#include "tools/cli/CommandSteps.h"
#include "tools/cli/ReaderChoice.h"
#include "tools/cli/ReaderOperations.h"
#include "tools/cli/ResultJson.h"
#include "tools/cli/SettingsReport.h"
#include "settings/SettingKeys.h"
#include "tools/cli/StopSignals.h"

#include <optional>
#include <vector>

namespace {

// A line of what became of the run's steps: among the results, or with --json (where the JSON
// carries it) on standard error for the person watching.
void Told(const StepInput& input, const std::string& line) {
    if (input.Options.Json)
        Err(line);
    else
        Out(line + "\n");
}

// What the read back found, as the result of the run.
Outcome ReadBack(ReaderConnection& connection, const ReaderSettings& sent, const StepInput& input,
                 const char* goodResult) {
    const std::string& source = input.Wanted.Source;
    Progress("reading the settings back...");
    const SettingsRead actual = ReadSettingsOf(connection);
    if (!actual.Read) {
        Err(connection.Describe() + ": read back: " + actual.Error);
        return Failed("read back: " + actual.Error);
    }
    const std::vector<SettingDifference> differences =
        CompareSettings(Comparable(sent, connection.Kind()), actual.Settings);
    Outcome outcome{CLI_EXIT_OK, goodResult, "0", {}};
    if (differences.empty()) {
        Text(input, "read back: matches " + source + "\n");
    } else {
        Text(input, "read back: " + std::to_string(differences.size()) + " difference(s) from " +
                        source + "\n");
        if (!input.Options.Json)
            PrintDifferences(differences, source);
        outcome = {CLI_EXIT_READER, "differs", DifferenceList(differences), {}};
    }
    outcome.Json["differences"] = DifferencesJson(differences);
    outcome.Json["settings"] = SettingsJson(actual.Settings);
    return outcome;
}

// What became of one setting step.
enum class StepOutcome {
    Applied,     // the reader acknowledged it
    NotApplied,  // refused by the reader, or never sent
    Unconfirmed, // sent, and no answer came (a silent reader, a line that went away)
};

const char* StepOutcomeWord(StepOutcome outcome) {
    switch (outcome) {
    case StepOutcome::Applied:
        return "applied";
    case StepOutcome::Unconfirmed:
        return "unconfirmed";
    case StepOutcome::NotApplied:
        break;
    }
    return "not applied";
}

// A step whose command failed: refused unless the link says the command went unanswered.
StepOutcome FailedStepOutcome(ReaderConnection& connection) {
    return connection.Link().LastCommandUnanswered() ? StepOutcome::Unconfirmed
                                                     : StepOutcome::NotApplied;
}

// "applied: ...", then "not applied: ..." and "unconfirmed: ..." when they name anything; a
// step past `outcomes` was never sent.
void PrintStepOutcomes(const StepInput& input, const std::vector<SettingStep>& steps,
                       const std::vector<StepOutcome>& outcomes) {
    std::string applied, missed, unconfirmed;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const StepOutcome outcome = i < outcomes.size() ? outcomes[i] : StepOutcome::NotApplied;
        std::string& list = outcome == StepOutcome::Applied       ? applied
                            : outcome == StepOutcome::Unconfirmed ? unconfirmed
                                                                  : missed;
        list += (list.empty() ? "" : ", ") + steps[i].What;
    }
    Text(input, "applied: " + (applied.empty() ? std::string("nothing") : applied) + "\n");
    if (!missed.empty())
        Text(input, "not applied: " + missed + "\n");
    if (!unconfirmed.empty())
        Text(input, "unconfirmed: " + unconfirmed + "\n");
}

std::string AppliedCount(const std::vector<SettingStep>& steps,
                         const std::vector<StepOutcome>& outcomes) {
    std::size_t applied = 0;
    for (StepOutcome outcome : outcomes)
        applied += outcome == StepOutcome::Applied ? 1 : 0;
    return std::to_string(applied) + " of " + std::to_string(steps.size()) + " applied";
}

// The settings of `wanted` the reader does not hold yet, as `current` shows them; the whole
// package format when any track setting differs (one command sets all three tracks). A rate
// that cannot be read over `kind` is kept, for the plan to name as skipped.
ReaderSettings Differing(const ReaderSettings& wanted, const ReaderSettings& current,
                         LinkKind kind) {
    const std::vector<SettingDifference> differences =
        CompareSettings(Comparable(wanted, kind), current);
    auto differs = [&](const std::string& name) {
        for (const SettingDifference& d : differences)
            if (d.Key == name)
                return true;
        return false;
    };
    bool trackDiffers = false;
    for (const SettingKey& key : AllSettingKeys())
        trackDiffers = trackDiffers || (key.Track >= 0 && differs(key.Name));
    ReaderSettings out = wanted;
    for (const SettingKey& key : AllSettingKeys()) {
        if (key.Field == SettingField::BaudRate && !SerialRateReachable(kind))
            continue;
        if (key.Track >= 0 ? !trackDiffers : !differs(key.Name))
            SetSetting(out, key, std::nullopt);
    }
    return out;
}

// What `all` would send that `sent` leaves out: the settings the reader holds already.
std::vector<std::string> UnchangedSteps(const std::vector<SettingStep>& all,
                                        const std::vector<SettingStep>& sent) {
    std::vector<std::string> unchanged;
    for (const SettingStep& step : all) {
        bool kept = false;
        for (const SettingStep& s : sent)
            kept = kept || s.What == step.What;
        if (!kept)
            unchanged.push_back(step.What);
    }
    return unchanged;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The plan of a run: the settings to send (with the track settings a file leaves out taken from
// the reader), and, unless every setting is sent (--force), those the reader already holds.
struct ApplyPlan {
    ReaderSettings Settings; // what the run makes the reader hold
    std::vector<SettingStep> Steps;
    std::vector<std::string> Skipped;
    std::vector<std::string> Unchanged;
    std::optional<ReaderSettings> Before; // what the reader held, when it was read first
};

// Reads the reader when it must (to leave out what it holds, or to complete the package
// format) or `readFirst` asks; false with `error`.
bool PlanApply(ReaderConnection& connection, const ReaderSettings& wanted, bool force,
               bool readFirst, ApplyPlan& plan, std::string& error) {
    plan.Settings = wanted;
    const bool partialTracks = wanted.NamesAnyTrackSetting() && !wanted.NamesEveryTrackSetting();
    if (force && !partialTracks && !readFirst) {
        plan.Steps = PlanSettingSteps(plan.Settings, connection.Kind(), plan.Skipped);
        return true;
    }
    Progress("reading the settings first...");
    const SettingsRead current = ReadSettingsOf(connection);
    if (!current.Read) {
        error = "cannot read the settings first: " + current.Error;
        return false;
    }
    plan.Before = current.Settings;
    if (partialTracks) {
        plan.Settings.Tracks = MergeSettings(current.Settings, plan.Settings).Tracks;
        if (!plan.Settings.NamesEveryTrackSetting()) {
            error = "the reader reports track settings no file can hold, and the file leaves "
                    "them out; name every track setting";
            return false;
        }
    }
    if (force) {
        plan.Steps = PlanSettingSteps(plan.Settings, connection.Kind(), plan.Skipped);
        return true;
    }
    std::vector<std::string> skippedAll;
    const std::vector<SettingStep> all =
        PlanSettingSteps(plan.Settings, connection.Kind(), skippedAll);
    plan.Steps = PlanSettingSteps(Differing(plan.Settings, current.Settings, connection.Kind()),
                                  connection.Kind(), plan.Skipped);
    plan.Unchanged = UnchangedSteps(all, plan.Steps);
    return true;
}

// What the reader held before, as `diff` shows it: {"differences", "settings"}; null when it was
// not read.
QJsonValue BeforeJson(const ApplyPlan& plan, const ReaderSettings& wanted, LinkKind kind) {
    if (!plan.Before)
        return QJsonValue();
    QJsonObject before;
    before["differences"] =
        DifferencesJson(CompareSettings(Comparable(wanted, kind), *plan.Before));
    before["settings"] = SettingsJson(*plan.Before);
    return before;
}

QJsonArray StepsJson(const ApplyPlan& plan, const std::vector<StepOutcome>& outcomes) {
    QJsonArray steps;
    for (std::size_t i = 0; i < plan.Steps.size(); ++i) {
        QJsonObject step;
        step["setting"] = QString::fromStdString(plan.Steps[i].What);
        step["outcome"] =
            StepOutcomeWord(i < outcomes.size() ? outcomes[i] : StepOutcome::NotApplied);
        steps.append(step);
    }
    for (const std::string& what : plan.Unchanged) {
        QJsonObject step;
        step["setting"] = QString::fromStdString(what);
        step["outcome"] = "unchanged";
        steps.append(step);
    }
    return steps;
}

QJsonArray TextsJson(const std::vector<std::string>& texts) {
    QJsonArray list;
    for (const std::string& text : texts)
        list.append(QString::fromStdString(text));
    return list;
}

// apply and set over USB HID with nothing to send but the rate, which is not set there: the
// usage error, said; nothing otherwise.
std::optional<Outcome> RefuseRateOnlyOverHid(const ReaderConnection& connection,
                                             const WantedSettings& wanted) {
    // With nothing else named, skipping the rate would leave nothing to do but report success.
    ReaderSettings others = wanted.Settings;
    others.BaudRate.reset();
    if (connection.Kind() != Hid || !wanted.Settings.BaudRate || others.NamesAnything())
        return std::nullopt;
    const std::string why = wanted.Source +
                            " names only baud_rate, which is not set over USB HID: the serial "
                            "rate is set over a COM port (--port or --device)";
    Err(why);
    return Outcome{CLI_EXIT_USAGE, "failed", why, {}};
}

// The plan's first lines: what is applied, and what is skipped or unchanged.
void TellPlan(const ReaderConnection& connection, const StepInput& input, const ApplyPlan& plan) {
    Text(input, connection.Describe() + ": applying " + input.Wanted.Source + "\n");
    for (const std::string& note : plan.Skipped)
        Text(input, "  skipped " + note + "\n");
    if (!plan.Unchanged.empty())
        Text(input, "  unchanged: " + Joined(plan.Unchanged) + "\n");
}

// `outcome` with what the steps came to, as apply's and set's JSON carries it.
Outcome WithSteps(Outcome outcome, const ApplyPlan& plan, const std::vector<StepOutcome>& outcomes,
                  const WantedSettings& wanted, LinkKind kind) {
    bool changed = false;
    for (StepOutcome o : outcomes)
        changed = changed || o == StepOutcome::Applied;
    outcome.Json["file"] = QString::fromStdString(wanted.Source);
    outcome.Json["steps"] = StepsJson(plan, outcomes);
    outcome.Json["skipped"] = TextsJson(plan.Skipped);
    outcome.Json["changed"] = changed;
    outcome.Json["before"] = BeforeJson(plan, wanted.Settings, kind);
    return outcome;
}

// A step whose command failed (its outcome added to `outcomes`), told; why the steps end there.
std::string TellFailedStep(ReaderConnection& connection, const StepInput& input,
                           const SettingStep& step, std::vector<StepOutcome>& outcomes) {
    const StepOutcome outcome = FailedStepOutcome(connection);
    outcomes.push_back(outcome);
    // A stop signal ends the wait for the answer, or keeps the request from going out.
    if (const int signal = StopSignalCaught()) {
        const std::string stopped = "stopped by " + StopSignalName(signal);
        if (outcome == StepOutcome::Unconfirmed)
            Text(input, "  set " + step.What + ": no answer, " + stopped +
                            " (the reader may have taken it)\n");
        else
            Told(input, stopped + " before set " + step.What);
        return stopped;
    }
    if (outcome == StepOutcome::Unconfirmed) {
        Text(input, "  set " + step.What + ": FAILED (no answer; the reader may have taken it)\n");
        return "set " + step.What + " unconfirmed";
    }
    Text(input, "  set " + step.What + ": FAILED (no good answer)\n");
    return "set " + step.What + " failed";
}

// Sends the steps in turn, each told as it ends, until one fails or a stop signal comes
// (`stopped` then says why). False when the reconnect after a rate change failed: `error` says
// why, and the steps' outcomes are told.
bool SendSteps(ReaderConnection& connection, const StepInput& input,
               const std::vector<SettingStep>& steps, std::vector<StepOutcome>& outcomes,
               std::string& stopped, std::string& error) {
    for (const SettingStep& step : steps) {
        // A stop signal ends the run between commands, and cuts short a command's wait.
        if (const int signal = StopSignalCaught()) {
            stopped = "stopped by " + StopSignalName(signal);
            Told(input, stopped + " before set " + step.What);
            return true;
        }
        if (!step.Send(connection.Link(), connection.Kind())) {
            stopped = TellFailedStep(connection, input, step, outcomes);
            return true;
        }
        outcomes.push_back(StepOutcome::Applied);
        std::string line = "  set " + step.What + ": OK";
        if (step.NewBaud != 0) {
            Progress("reconnecting at " + std::to_string(step.NewBaud) + " bit/s...");
            if (!connection.Reopen(step.NewBaud, error)) {
                Told(input, line + "; cannot reconnect: " + error);
                PrintStepOutcomes(input, steps, outcomes);
                error = "reconnect at " + std::to_string(step.NewBaud) + " bit/s: " + error;
                return false;
            }
            line += "; reconnected at " + std::to_string(step.NewBaud) + " bit/s";
        }
        Text(input, line + "\n");
    }
    return true;
}

} // namespace

Outcome ApplySettings(ReaderConnection& connection, const StepInput& input) {
    const WantedSettings& wanted = input.Wanted;
    if (const std::optional<Outcome> refused = RefuseRateOnlyOverHid(connection, wanted))
        return *refused;
    std::string error;
    ApplyPlan plan;
    if (!PlanApply(connection, wanted.Settings, input.Options.Force, false, plan, error)) {
        Err(connection.Describe() + ": " + error);
        return Failed(error);
    }
    TellPlan(connection, input, plan);
    std::vector<StepOutcome> outcomes;
    const auto withSteps = [&](const Outcome& outcome) {
        return WithSteps(outcome, plan, outcomes, wanted, connection.Kind());
    };
    if (plan.Steps.empty()) {
        Text(input, "nothing to change: the reader holds what " + wanted.Source + " names\n");
        return withSteps({CLI_EXIT_OK, "unchanged", "0", {}});
    }
    std::string stopped; // why the steps ended early
    if (!SendSteps(connection, input, plan.Steps, outcomes, stopped, error))
        return withSteps(Failed(error));
    if (stopped.empty())
        if (const int signal = StopSignalCaught()) {
            stopped = "stopped by " + StopSignalName(signal);
            Told(input, "read back: not done, " + stopped);
        }
    if (!stopped.empty()) {
        PrintStepOutcomes(input, plan.Steps, outcomes);
        return withSteps(Failed(stopped + "; " + AppliedCount(plan.Steps, outcomes)));
    }
    return withSteps(ReadBack(connection, plan.Settings, input, "applied"));
}

namespace {

// The plan as text, or with --json as what the dry run found.
Outcome PlanOutcome(const ApplyPlan& plan, const StepInput& input, const std::string& where) {
    const std::string& source = input.Wanted.Source;
    Text(input, "dry run: " + source + " would send " + std::to_string(plan.Steps.size()) +
                    " command(s) to " + where + ", in this order:\n");
    QJsonArray frames;
    for (const SettingStep& step : plan.Steps) {
        Text(input, "  " + HexBytes(step.Frame) + "  set " + step.What + "\n");
        QJsonObject frame;
        frame["setting"] = QString::fromStdString(step.What);
        frame["frame"] = QString::fromStdString(HexBytes(step.Frame));
        frames.append(frame);
    }
    for (const std::string& note : plan.Skipped)
        Text(input, "  skipped " + note + "\n");
    if (!plan.Unchanged.empty())
        Text(input, "  unchanged: " + Joined(plan.Unchanged) + "\n");
    Outcome outcome{CLI_EXIT_OK, plan.Steps.empty() ? "unchanged" : "would send", "0", {}};
    outcome.Json["file"] = QString::fromStdString(source);
    outcome.Json["would_send"] = frames;
    outcome.Json["unchanged"] = TextsJson(plan.Unchanged);
    outcome.Json["skipped"] = TextsJson(plan.Skipped);
    return outcome;
}

} // namespace

Outcome PlanSettings(ReaderConnection& connection, const StepInput& input) {
    // The reader is read as the run reads it (what it holds already is not sent unless --force,
    // and the track settings a file leaves out come from it), and read even under --force, so
    // that the plan says how it differs.
    const ReaderSettings& wanted = input.Wanted.Settings;
    ApplyPlan plan;
    std::string error;
    if (!PlanApply(connection, wanted, input.Options.Force, true, plan, error)) {
        Err(connection.Describe() + ": " + error);
        return Failed(error);
    }
    Outcome outcome = PlanOutcome(plan, input, connection.Describe());
    // How the reader differs, as diff says it: the summary of --all lists the keys.
    const std::vector<SettingDifference> differences =
        CompareSettings(Comparable(wanted, connection.Kind()), *plan.Before);
    if (!differences.empty())
        outcome.Differences = DifferenceList(differences);
    outcome.Json["differences"] = DifferencesJson(differences);
    outcome.Json["settings"] = SettingsJson(*plan.Before);
    return outcome;
}

bool DryRunReadsReader(const CliOptions& options, const WantedSettings& wanted) {
    const bool partialTracks =
        wanted.Settings.NamesAnyTrackSetting() && !wanted.Settings.NamesEveryTrackSetting();
    return options.All || (NamedReader(options) && (!options.Force || partialTracks));
}

int PlanDryRun(const CliOptions& options, const WantedSettings& wanted) {
    // Without a reader to read, the link the real run would take decides what is planned (over
    // USB HID no serial rate; a COM port when none is named).
    const std::optional<ReaderAddress> address = NamedReader(options);
    if (wanted.Settings.NamesAnyTrackSetting() && !wanted.Settings.NamesEveryTrackSetting())
        return RefuseUsage(options, wanted.Source +
                                        " names only some track settings; the package format "
                                        "command sets all three tracks at once, so the others "
                                        "are read from the reader first: name it (--port, --hid "
                                        "or --device)");
    ApplyPlan plan;
    plan.Settings = wanted.Settings;
    plan.Steps = PlanSettingSteps(plan.Settings, address ? address->Kind : Serial, plan.Skipped);
    const StepInput input{options, wanted, ""};
    const Outcome outcome = PlanOutcome(plan, input, "the reader");
    if (options.Json) {
        FoundReader named;
        if (address) {
            named.Address = *address;
            named.Path = address->Path();
        }
        Out(JsonText(
            ResultJson(address ? ReaderJson(named) : QJsonObject(), DryRunRow(), outcome)));
    }
    return CLI_EXIT_OK;
}
