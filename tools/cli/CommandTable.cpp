// The commands in one table, and how a run goes through it: the settings a command takes are
// read whole before anything is sent; then the command's step (or the dry run's, which sends no
// setting) on the one reader named, or the same step on every reader found (--all) with a
// summary table. Under --all each reader is found and served by a run of this program of its own
// (FleetRun.h), all at once.
#include "protocol/CommandCatalogue.h"
#include "protocol/Frames.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliOutput.h"
#include "tools/cli/CommandSteps.h"
#include "tools/cli/FleetRun.h"
#include "tools/cli/ReaderChoice.h"
#include "tools/cli/ReaderList.h"
#include "tools/cli/ResultJson.h"
#include "tools/cli/StopSignals.h"
#include "tools/probe/OutsideText.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// What a command needs before its step can run.
enum class Needs {
    Nothing,  // no reader named (list)
    Reader,   // the reader named
    Settings, // the reader named, and the settings to send or compare with: apply's and diff's
              // FILE, set's KEY=VALUE list
};

struct CommandEntry {
    CliCommand Command;
    const char* Name;
    Needs What;
    bool TakesAll; // --all runs Step on every reader found
    // The step's first request (a request template), when it only reads: a rate search asks
    // that, and the step takes the answer the search heard, so that finding the rate costs no
    // request of its own. nullptr: the search asks the firmware version.
    const char* FirstRequest;
    Outcome (*Step)(ReaderConnection& connection, const StepInput& input);
    int (*Alone)(const CliOptions& options); // what a command that needs Nothing does instead
};

const CommandEntry COMMANDS[] = {
    {CliCommand::List, "list", Needs::Nothing, false, nullptr, nullptr, ListReaders},
    {CliCommand::Version, "version", Needs::Reader, false, CMD_GET_FIRMWARE_VERSION, ShowVersion,
     nullptr},
    {CliCommand::Get, "get", Needs::Reader, true, CMD_GET_CONFIGURATION, GetSettings, nullptr},
    {CliCommand::Reset, "reset", Needs::Reader, false, nullptr, ResetReader, nullptr},
    {CliCommand::Set, "set", Needs::Settings, false, CMD_GET_CONFIGURATION, ApplySettings, nullptr},
    {CliCommand::Save, "save", Needs::Reader, false, CMD_GET_CONFIGURATION, SaveSettings, nullptr},
    {CliCommand::Apply, "apply", Needs::Settings, true, CMD_GET_CONFIGURATION, ApplySettings,
     nullptr},
    {CliCommand::Diff, "diff", Needs::Settings, true, CMD_GET_CONFIGURATION, DiffSettings, nullptr},
    {CliCommand::Watch, "watch", Needs::Reader, false, CMD_GET_CONFIGURATION, WatchReader, nullptr},
};

// --dry-run with apply or set: a step of its own, which plans and sends no setting.
const CommandEntry DRY_RUN{
    CliCommand::Apply,     "dry-run",    Needs::Settings, true,
    CMD_GET_CONFIGURATION, PlanSettings, nullptr,
};

const CommandEntry* EntryOf(CliCommand command) {
    for (const CommandEntry& entry : COMMANDS)
        if (entry.Command == command)
            return &entry;
    return nullptr;
}

// The settings from set's KEY=VALUE list or from the file; false after saying what is wrong.
bool LoadWanted(const CliOptions& options, WantedSettings& wanted) {
    std::string error;
    if (options.Command == CliCommand::Set) {
        wanted.Source = "the command line";
        for (const std::string& assignment : options.Arguments)
            if (!ApplySettingAssignment(assignment, wanted.Settings, error)) {
                RefuseUsage(options, error);
                return false;
            }
        return true;
    }
    wanted.Source = options.Arguments.front();
    if (!LoadReaderSettingsFile(wanted.Source, wanted.Settings, error)) {
        RefuseUsage(options, error);
        return false;
    }
    return true;
}

// A reader the step never reached, as its outcome: the file the command was given is named all
// the same.
Outcome NotReached(const CommandEntry& command, const StepInput& input, const std::string& result,
                   const std::string& why) {
    Outcome outcome{CLI_EXIT_READER, result, why, {}};
    if (command.What == Needs::Settings)
        outcome.Json["file"] = QString::fromStdString(input.Wanted.Source);
    else if (command.Command == CliCommand::Save)
        outcome.Json["file"] = QString::fromStdString(input.Options.Arguments.front());
    return outcome;
}

int WithOneReader(const CommandEntry& command, const StepInput& input) {
    std::optional<ReaderAddress> address = NamedReader(input.Options);
    if (address && command.FirstRequest != nullptr)
        address->SearchRequest = BuildRequestFrame(command.FirstRequest, nullptr);
    if (!address)
        return RefuseUsage(input.Options,
                           "which reader? Give --port COMn, --hid, --device PATH or --all");
    ReaderConnection connection;
    std::string error;
    if (!Connect(connection, *address, error)) {
        if (const int signal = StopSignalCaught())
            error = address->Name() + ": stopped by " + StopSignalName(signal) +
                    " before the reader answered";
        if (connection.UsageError())
            return RefuseUsage(input.Options, error);
        Err(error);
        if (input.Options.Json) {
            FoundReader named;
            named.Address = *address;
            named.Path = address->Path();
            Out(JsonText(ResultJson(ReaderJson(named), command.Name,
                                    NotReached(command, input, "unreachable", error))));
        }
        return CLI_EXIT_READER;
    }
    const Outcome outcome = command.Step(connection, input);
    // A usage error the step found (said on standard error already) is the run's document.
    if (outcome.Status == CLI_EXIT_USAGE) {
        if (input.Options.Json)
            Out(UsageErrorJson(input.Options.Command, outcome.Differences));
        return outcome.Status;
    }
    // watch prints its own JSON, a line a swipe.
    if (input.Options.Json && command.Command != CliCommand::Watch)
        Out(JsonText(ResultJson(ReaderJson(connection), command.Name, outcome)));
    return outcome.Status;
}

std::string Pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + "  " : text + std::string(width - text.size(), ' ');
}

// What a member of --all or list did with its reader: asked it as list does, then, when it
// answered and is not only listed, did the command's step on it. Its report:
//   {"row": false}                       nothing there that list shows
//   {"row": true, "found": FoundJson,    as listed
//    "name": "COM3 at 115200 bit/s",     the reader's row of the summary, after the step
//    "status": 0, "result": "ok", "differences": "0", "json": ResultJson}
int RunAsMember(const CommandEntry& command, const CliOptions& options,
                const WantedSettings& wanted) {
    ReaderAddress address;
    address.Kind = options.Port != 0 ? Serial : Hid;
    address.Com = options.Port;
    address.DevicePath = options.Port != 0 ? std::string() : options.Device;
    FoundReader found;
    QJsonObject report;
    const bool row = FindReader(address, found);
    report["row"] = row;
    if (!row || command.Command == CliCommand::List) {
        report["found"] = FoundJson(found);
        WriteMemberReport(options.MemberReportFd, report);
        return CLI_EXIT_OK;
    }
    std::string name = FoundName(found);
    Outcome outcome;
    QJsonObject reader = ReaderJson(found);
    StepInput input{options, wanted, ""};
    if (const int signal = StopSignalCaught()) {
        outcome = NotReached(command, input, "not done", "stopped by " + StopSignalName(signal));
    } else if (!found.Answers()) {
        Err(name + ": " + FoundReason(found));
        outcome = NotReached(command, input, "unreachable", FoundReason(found));
    } else {
        ReaderConnection connection;
        std::string error;
        if (!connection.Open(found.Address, error)) {
            Err(name + ": " + error);
            outcome = NotReached(command, input, "unreachable", error);
        } else {
            // The run that gathers the members puts a blank line between readers' results.
            input.Heading = "# " + connection.Describe() + "\n";
            outcome = command.Step(connection, input);
            // After a baud change the reader is where the connection now is.
            name = connection.Describe();
            reader = ReaderJson(connection);
        }
    }
    report["found"] = FoundJson(found);
    report["name"] = QString::fromStdString(name);
    report["status"] = outcome.Status;
    report["result"] = QString::fromStdString(outcome.Result);
    report["differences"] = QString::fromStdString(outcome.Differences);
    report["json"] = ResultJson(reader, command.Name, outcome);
    WriteMemberReport(options.MemberReportFd, report);
    return outcome.Status;
}

// The step on every port `list` shows, all at once (at most --jobs at a time), each in a member
// run; their results in the order the ports are listed. A port where no reader answered while
// it was asked is not asked again, and is a row of the summary with why.
int WithEveryReader(const CommandEntry& command, const CliOptions& options,
                    const WantedSettings& wanted) {
    Progress("looking for readers...");
    const std::vector<FoundReader> candidates = CandidateReaders();
    std::vector<std::string> args{CommandWord(options.Command)};
    args.insert(args.end(), options.Arguments.begin(), options.Arguments.end());
    if (options.Json)
        args.push_back("--json");
    if (options.Force)
        args.push_back("--force");
    if (options.DryRun)
        args.push_back("--dry-run");
    args = WithTimeout(args, options.TimeoutMs);
    bool printed = false;
    // Each reader's summary row, said as soon as its run ends.
    const auto outcome = [](const MemberRun& run) -> MemberOutcome {
        const std::string differences = run.Report["differences"].toString().toStdString();
        // "0": no difference to tell.
        return {run.Report["result"].toString().toStdString(),
                differences == "0" ? std::string() : differences};
    };
    const std::vector<MemberRun> runs =
        RunMembers(candidates, args, options.Jobs, outcome, [&printed](const MemberRun& run) {
            if (!run.Out.empty()) {
                Out((printed && run.Out.rfind("# ", 0) == 0 ? "\n" : "") + run.Out);
                printed = true;
            }
            Beside(run.Err);
        });
    struct Row {
        std::string Name;
        Outcome Result;
        QJsonObject Json;
    };
    std::vector<Row> rows;
    std::vector<FoundReader> readers;
    int status = CLI_EXIT_OK;
    for (const MemberRun& run : runs) {
        Row row{FoundName(run.Candidate), {}, {}};
        if (run.Reported && !run.Report["row"].toBool())
            continue;
        if (run.Reported) {
            readers.push_back(FoundOfJson(run.Report["found"].toObject()));
            row.Name = run.Report["name"].toString().toStdString();
            row.Result = Outcome{run.Report["status"].toInt(CLI_EXIT_READER),
                                 run.Report["result"].toString().toStdString(),
                                 run.Report["differences"].toString().toStdString(),
                                 {}};
            row.Json = run.Report["json"].toObject();
        } else {
            // The readers not reached are named, so that the table tells what is left to do.
            const StepInput input{options, wanted, ""};
            row.Result = run.Started
                             ? NotReached(command, input, "failed", MemberEnd(run))
                             : NotReached(command, input, "not done",
                                          "stopped by " + StopSignalName(StopSignalCaught()));
            row.Json = ResultJson(ReaderJson(run.Candidate), command.Name, row.Result);
        }
        if (row.Result.Status != CLI_EXIT_OK)
            status = CLI_EXIT_READER;
        rows.push_back(row);
    }
    if (rows.empty()) {
        Err("no reader found (stripewright-probe tells why)");
        if (options.Json)
            Out(JsonText(QJsonArray()));
        return CLI_EXIT_READER;
    }
    const std::size_t answering = AnsweringCount(readers);
    if (options.Expect >= 0 && answering < static_cast<std::size_t>(options.Expect)) {
        Err("expected " + std::to_string(options.Expect) + " reader(s), " +
            std::to_string(answering) + " answer");
        status = CLI_EXIT_READER;
    }
    if (options.Json) {
        QJsonArray all;
        for (const Row& row : rows)
            all.append(row.Json);
        Out(JsonText(all));
        return status;
    }
    // Each column as wide as its longest cell and two spaces, the results at least 10.
    std::size_t width = 6;
    std::size_t resultWidth = 10;
    for (Row& row : rows) {
        // Names hold paths, the reasons names and answers from outside.
        row.Name = OutsideText(row.Name);
        row.Result.Differences = OutsideText(row.Result.Differences, OUTSIDE_LINE_LIMIT);
        width = std::max(width, row.Name.size() + 2);
        resultWidth = std::max(resultWidth, row.Result.Result.size() + 2);
    }
    std::string table = "\n" + Pad("reader", width) + Pad("result", resultWidth) + "differences\n";
    for (const Row& row : rows)
        table += Pad(row.Name, width) + Pad(row.Result.Result, resultWidth) +
                 row.Result.Differences + "\n";
    Out(table);
    return status;
}

int RunCommand(const CliOptions& options) {
    const CommandEntry* command = EntryOf(options.Command);
    if (command == nullptr)
        return CLI_EXIT_USAGE;
    if (options.DryRun)
        command = &DRY_RUN;
    WantedSettings wanted;
    if (options.MemberReportFd >= 0) {
        EndWithParent(options.MemberReportFd);
        return command->What == Needs::Settings && !LoadWanted(options, wanted)
                   ? CLI_EXIT_USAGE
                   : RunAsMember(*command, options, wanted);
    }
    if (command->What == Needs::Nothing)
        return command->Alone(options);
    // A bad file is found before anything is sent.
    if (command->What == Needs::Settings && !LoadWanted(options, wanted))
        return CLI_EXIT_USAGE;
    if (options.DryRun && !DryRunReadsReader(options, wanted))
        return PlanDryRun(options, wanted);
    if (options.All) {
        if (!command->TakesAll)
            return RefuseUsage(options, std::string("--all does not go with ") + command->Name);
        return WithEveryReader(*command, options, wanted);
    }
    return WithOneReader(*command, StepInput{options, wanted, ""});
}

} // namespace

int RunCliCommand(const CliOptions& options) {
    const int status = RunCommand(options);
    // watch ends on a stop signal as its normal end; any other command was cut short by it.
    const int signal = StopSignalCaught();
    if (signal != 0 && options.Command != CliCommand::Watch)
        return StopSignalExitStatus(signal);
    return status;
}
