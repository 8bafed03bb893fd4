// The commands in one table, and how a run goes through it: the settings a command takes are
// read whole before anything is sent; then the command's step (or the dry run's, which sends no
// setting) on the one reader named, or the same step on every reader found (--all) with a
// summary table. Under --all each reader is found and served by a run of this program of its own
// (FleetRun.h), all at once.
#include "protocol/CommandCatalogue.h"
#include "protocol/Frames.h"
#include "protocol/ReaderFacts.h"
#include "settings/SettingKeys.h"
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

// "output_interface, ..., baud_rate, track1.start_sentinel, ..., track1.enabled": the
// top-level keys, then track 1's.
std::string SetKeyList() {
    std::string text;
    for (int track : {-1, 0})
        for (const SettingKey& key : AllSettingKeys())
            if (key.Track == track)
                text += (text.empty() ? "" : ", ") + key.Name;
    return text;
}

// apply's and set's keys: what was sent, what was left, and how the reader was before.
const std::vector<ResultKey> APPLY_KEYS = {
    {"file", false},        {"steps", false},    {"skipped", false}, {"changed", true},
    {"differences", false}, {"settings", false}, {"before", false}};

// Every command, one row each, in the order --help lists them.
const std::vector<CommandRow> ROWS = {
    {"list",
     "list",
     "the readers this machine reaches: COM ports where a reader answers (asked at " +
         std::to_string(BaudRateOfItem(READER_DEFAULT_BAUD_ITEM)) +
         " bit/s first, then the other rates) and the reader's USB HID interfaces",
     Takes::Nothing,
     Needs::Nothing,
     OPTION_COUNTS,
     false,
     nullptr,
     nullptr,
     ListReaders,
     {}},
    {"version",
     "version",
     "the reader's firmware version",
     Takes::Nothing,
     Needs::Reader,
     0,
     false,
     CMD_GET_FIRMWARE_VERSION,
     ShowVersion,
     nullptr,
     {{"firmware", false}}},
    {"get",
     "get",
     "the reader's settings (--json: in the settings file format)",
     Takes::Nothing,
     Needs::Reader,
     OPTION_ALL,
     false,
     CMD_GET_CONFIGURATION,
     GetSettings,
     nullptr,
     {{"settings", false}}},
    {"reset",
     "reset",
     "resets the reader's configuration",
     Takes::Nothing,
     Needs::Reader,
     0,
     false,
     nullptr,
     ResetReader,
     nullptr,
     {}},
    {"set", "set KEY=VALUE...",
     "sets the named settings, then reads them back: " + SetKeyList() +
         " (and the same for track2, track3)",
     Takes::Assignments, Needs::Settings, OPTION_FORCE | OPTION_DRY_RUN, false,
     CMD_GET_CONFIGURATION, ApplySettings, nullptr, APPLY_KEYS},
    {"save",
     "save FILE",
     "reads the reader's settings into a settings file",
     Takes::File,
     Needs::Reader,
     0,
     false,
     CMD_GET_CONFIGURATION,
     SaveSettings,
     nullptr,
     {{"file", false}, {"settings", false}}},
    {"apply", "apply FILE",
     "sends the settings FILE names that the reader does not hold yet\n(the baud rate last, "
     "then reconnects at the new rate), reads them back and compares; the rest are listed "
     "as unchanged",
     Takes::File, Needs::Settings, OPTION_ALL | OPTION_FORCE | OPTION_DRY_RUN, false,
     CMD_GET_CONFIGURATION, ApplySettings, nullptr, APPLY_KEYS},
    {"diff",
     "diff FILE",
     "compares the reader's settings with FILE; sends no setting",
     Takes::File,
     Needs::Settings,
     OPTION_ALL,
     false,
     CMD_GET_CONFIGURATION,
     DiffSettings,
     nullptr,
     {{"file", false}, {"differences", false}, {"settings", false}}},
    {"watch",
     "watch",
     "prints card data as it arrives, one swipe a line, until Ctrl-C\n(COM port; the reader "
     "in auto read mode with UART output); card numbers show their first six and last four "
     "digits only",
     Takes::Nothing,
     Needs::Reader,
     OPTION_SHOW_CARD_NUMBERS,
     true,
     CMD_GET_CONFIGURATION,
     WatchReader,
     nullptr,
     {}},
};

} // namespace

const std::vector<CommandRow>& CommandRows() {
    return ROWS;
}

const CommandRow& DryRunRow() {
    static const CommandRow row{"dry-run",
                                "",
                                "",
                                Takes::File,
                                Needs::Settings,
                                OPTION_ALL,
                                false,
                                CMD_GET_CONFIGURATION,
                                PlanSettings,
                                nullptr,
                                {{"file", false},
                                 {"would_send", false},
                                 {"unchanged", false},
                                 {"skipped", false},
                                 {"differences", false},
                                 {"settings", false}}};
    return row;
}

const CommandRow* CommandNamed(const std::string& name) {
    for (const CommandRow& row : CommandRows())
        if (name == row.Name)
            return &row;
    return nullptr;
}

namespace {

// The settings from set's KEY=VALUE list or from the file; false after saying what is wrong.
bool LoadWanted(const CliOptions& options, WantedSettings& wanted) {
    std::string error;
    if (options.Command->Arguments == Takes::Assignments) {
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
Outcome NotReached(const CommandRow& command, const StepInput& input, const std::string& result,
                   const std::string& why) {
    Outcome outcome{CLI_EXIT_READER, result, why, {}};
    if (command.What == Needs::Settings)
        outcome.Json["file"] = QString::fromStdString(input.Wanted.Source);
    else if (command.Arguments == Takes::File)
        outcome.Json["file"] = QString::fromStdString(input.Options.Arguments.front());
    return outcome;
}

// What became of one reader.
struct ReaderResult {
    bool Reached = false;    // the step ran
    bool UsageError = false; // not reached: how the reader was named is wrong
    Outcome Result;          // the step's; not reached: "unreachable" and why
    std::string Name;        // once reached, where the reader is now: "COM3 at 19200 bit/s"
    QJsonObject Json;        // the result object --json prints
};

// One reader, from its address to its result: reached as the dialog's Connect reaches it, then
// the command's step. `reader` is the reader's JSON until it is reached. The run on one reader
// and each member of --all (`member`: its results under a heading of their own) take it alike;
// what they print is theirs.
ReaderResult ServeReader(const CommandRow& command, const ReaderAddress& address,
                         QJsonObject reader, StepInput input, bool member) {
    ReaderResult served;
    ReaderConnection connection;
    std::string error;
    if (!Connect(connection, address, error)) {
        if (const int signal = StopSignalCaught())
            error = address.Name() + ": stopped by " + StopSignalName(signal) +
                    " before the reader answered";
        served.UsageError = connection.UsageError();
        served.Result = NotReached(command, input, "unreachable", error);
    } else {
        served.Reached = true;
        // The run that gathers the members puts a blank line between readers' results.
        if (member)
            input.Heading = "# " + connection.Describe() + "\n";
        served.Result = command.Step(connection, input);
        // After a baud change the reader is where the connection now is.
        served.Name = connection.Describe();
        reader = ReaderJson(connection);
    }
    served.Json = ResultJson(reader, command, served.Result);
    return served;
}

int WithOneReader(const CommandRow& command, const StepInput& input) {
    std::optional<ReaderAddress> address = NamedReader(input.Options);
    if (!address)
        return RefuseUsage(input.Options,
                           "which reader? Give --port COMn, --hid, --device PATH or --all");
    if (command.FirstRequest != nullptr)
        address->SearchRequest = BuildRequestFrame(command.FirstRequest, nullptr);
    FoundReader named;
    named.Address = *address;
    named.Path = address->Path();
    const ReaderResult served = ServeReader(command, *address, ReaderJson(named), input, false);
    const Outcome& outcome = served.Result;
    if (!served.Reached && served.UsageError)
        return RefuseUsage(input.Options, outcome.Differences);
    if (!served.Reached)
        Err(outcome.Differences);
    // A usage error the step found (said on standard error already) is the run's document.
    if (outcome.Status == CLI_EXIT_USAGE) {
        if (input.Options.Json)
            Out(UsageErrorJson(input.Options.Command, outcome.Differences));
        return outcome.Status;
    }
    // A command that streams prints its own JSON once it runs.
    if (input.Options.Json && (!served.Reached || !command.Streams))
        Out(JsonText(served.Json));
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
int RunAsMember(const CommandRow& command, const CliOptions& options,
                const WantedSettings& wanted) {
    ReaderAddress address;
    address.Kind = options.Port != 0 ? Serial : Hid;
    address.Com = options.Port;
    address.DevicePath = options.Port != 0 ? std::string() : options.Device;
    FoundReader found;
    QJsonObject report;
    const bool row = FindReader(address, found);
    report["row"] = row;
    report["found"] = FoundJson(found);
    if (!row || command.What == Needs::Nothing) {
        WriteMemberReport(options.MemberReportFd, report);
        return CLI_EXIT_OK;
    }
    const StepInput input{options, wanted, ""};
    ReaderResult served;
    served.Name = FoundName(found);
    if (const int signal = StopSignalCaught()) {
        served.Result =
            NotReached(command, input, "not done", "stopped by " + StopSignalName(signal));
    } else if (!found.Answers()) {
        served.Result = NotReached(command, input, "unreachable", FoundReason(found));
    } else {
        const std::string name = served.Name;
        served = ServeReader(command, found.Address, ReaderJson(found), input, true);
        if (!served.Reached)
            served.Name = name;
    }
    if (!served.Reached && served.Result.Result == "unreachable")
        Err(served.Name + ": " + served.Result.Differences);
    if (served.Json.isEmpty())
        served.Json = ResultJson(ReaderJson(found), command, served.Result);
    report["name"] = QString::fromStdString(served.Name);
    report["status"] = served.Result.Status;
    report["result"] = QString::fromStdString(served.Result.Result);
    report["differences"] = QString::fromStdString(served.Result.Differences);
    report["json"] = served.Json;
    WriteMemberReport(options.MemberReportFd, report);
    return served.Result.Status;
}

// The member runs' command line: the command, its arguments, and the options it passes on.
std::vector<std::string> MemberArguments(const CliOptions& options) {
    std::vector<std::string> args{options.Command->Name};
    args.insert(args.end(), options.Arguments.begin(), options.Arguments.end());
    if (options.Json)
        args.push_back("--json");
    if (options.Force)
        args.push_back("--force");
    if (options.DryRun)
        args.push_back("--dry-run");
    return WithTimeout(args, options.TimeoutMs);
}

// A row of the summary of --all.
struct SummaryRow {
    std::string Name;
    Outcome Result;
    QJsonObject Json;
};

// The summary's row of a member run, and the reader it found (when it reported one); false when
// the member found nothing list shows.
bool RowOfMember(const CommandRow& command, const StepInput& input, const MemberRun& run,
                 SummaryRow& row, std::vector<FoundReader>& readers) {
    row = SummaryRow{FoundName(run.Candidate), {}, {}};
    if (run.Reported && !run.Report["row"].toBool())
        return false;
    if (run.Reported) {
        readers.push_back(FoundOfJson(run.Report["found"].toObject()));
        row.Name = run.Report["name"].toString().toStdString();
        row.Result = Outcome{run.Report["status"].toInt(CLI_EXIT_READER),
                             run.Report["result"].toString().toStdString(),
                             run.Report["differences"].toString().toStdString(),
                             {}};
        row.Json = run.Report["json"].toObject();
        return true;
    }
    // The readers not reached are named, so that the table tells what is left to do.
    row.Result = run.Started ? NotReached(command, input, "failed", MemberEnd(run))
                             : NotReached(command, input, "not done",
                                          "stopped by " + StopSignalName(StopSignalCaught()));
    row.Json = ResultJson(ReaderJson(run.Candidate), command, row.Result);
    return true;
}

// The summary of --all as text: a row a reader, each column as wide as its longest cell and two
// spaces, the results at least 10.
std::string SummaryTable(std::vector<SummaryRow> rows) {
    std::size_t width = 6;
    std::size_t resultWidth = 10;
    for (SummaryRow& row : rows) {
        // Names hold paths, the reasons names and answers from outside.
        row.Name = OutsideText(row.Name);
        row.Result.Differences = OutsideText(row.Result.Differences, OUTSIDE_LINE_LIMIT);
        width = std::max(width, row.Name.size() + 2);
        resultWidth = std::max(resultWidth, row.Result.Result.size() + 2);
    }
    std::string table = "\n";
    table += Pad("reader", width) + Pad("result", resultWidth) + "differences\n";
    for (const SummaryRow& row : rows)
        table += Pad(row.Name, width) + Pad(row.Result.Result, resultWidth) +
                 row.Result.Differences + "\n";
    return table;
}

// The step on every port `list` shows, all at once (at most --jobs at a time), each in a member
// run; their results in the order the ports are listed. A port where no reader answered while
// it was asked is not asked again, and is a row of the summary with why.
int WithEveryReader(const CommandRow& command, const StepInput& input) {
    const CliOptions& options = input.Options;
    Progress("looking for readers...");
    const std::vector<FoundReader> candidates = CandidateReaders();
    bool printed = false;
    // Each reader's summary row, said as soon as its run ends.
    const auto outcome = [](const MemberRun& run) -> MemberOutcome {
        const std::string differences = run.Report["differences"].toString().toStdString();
        // "0": no difference to tell.
        return {run.Report["result"].toString().toStdString(),
                differences == "0" ? std::string() : differences};
    };
    const std::vector<MemberRun> runs =
        RunMembers(candidates, MemberArguments(options), options.Jobs, outcome,
                   [&printed](const MemberRun& run) {
                       if (!run.Out.empty()) {
                           Out((printed && run.Out.rfind("# ", 0) == 0 ? "\n" : "") + run.Out);
                           printed = true;
                       }
                       Beside(run.Err);
                   });
    std::vector<SummaryRow> rows;
    std::vector<FoundReader> readers;
    int status = CLI_EXIT_OK;
    for (const MemberRun& run : runs) {
        SummaryRow row;
        if (!RowOfMember(command, input, run, row, readers))
            continue;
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
        for (const SummaryRow& row : rows)
            all.append(row.Json);
        Out(JsonText(all));
    } else {
        Out(SummaryTable(rows));
    }
    return status;
}

int RunCommand(const CliOptions& options) {
    const CommandRow& command = options.DryRun ? DryRunRow() : *options.Command;
    WantedSettings wanted;
    const StepInput input{options, wanted, ""};
    if (options.MemberReportFd >= 0) {
        EndWithParent(options.MemberReportFd);
        return command.What == Needs::Settings && !LoadWanted(options, wanted)
                   ? CLI_EXIT_USAGE
                   : RunAsMember(command, options, wanted);
    }
    if (command.What == Needs::Nothing)
        return command.Alone(options);
    // A bad file is found before anything is sent.
    if (command.What == Needs::Settings && !LoadWanted(options, wanted))
        return CLI_EXIT_USAGE;
    if (options.DryRun && !DryRunReadsReader(options, wanted))
        return PlanDryRun(options, wanted);
    if (options.All)
        return WithEveryReader(command, input);
    return WithOneReader(command, input);
}

} // namespace

int RunCliCommand(const CliOptions& options) {
    const int status = RunCommand(options);
    // A command that streams ends on a stop signal as its normal end; any other was cut short.
    const int signal = StopSignalCaught();
    if (signal != 0 && !options.Command->Streams)
        return StopSignalExitStatus(signal);
    return status;
}
