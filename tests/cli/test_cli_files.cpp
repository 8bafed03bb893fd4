// Bad settings files and bad command lines: exit status 2, a message that names the problem,
// and not one byte sent to the reader.
#include "tests/cli/cli_sandbox.h"
#include "tests/support/full_disk.h"

#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>

namespace {

using clitest::CliSandbox;

// One row of the parameterised test: name becomes the test's suffix, text is the file body, and
// where is compared with the output right after the path.
struct BadFile {
    const char* name;
    const char* text;
    const char* where; // what the message starts with after the file name
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// BadFile; without it a failing parameter is printed as raw bytes.
void PrintTo(const BadFile& b, std::ostream* os) {
    *os << b.name;
}

const char kHead[] = "{\"format\": \"stripewright-reader-settings\", \"version\": 1,\n";

// Places read line:column, both counted from 1. An unknown key is reported where the key starts, a
// bad value where the value starts: after "@", a space puts "data_error_output" at column 2, its
// closing quote falls at 20, the colon at 21, and the value "yes" at 23, hence :2:23:. Tracks are
// also named from 1, so array index 1 is track2. The Syntax row pins only the line.
const BadFile kBadFiles[] = {
    {"Syntax", "{\"format\": \"stripewright-reader-settings\",\n \"version\": 1,,\n}", ":2:"},
    {"NotAnObject", "[1, 2]", ":1:1: "},
    {"NoFormat", "{\"version\": 1}", ":1:1: format: "},
    {"WrongFormat", "{\"format\": \"other\", \"version\": 1}", ":1:12: format: "},
    {"NewerVersion", "{\"format\": \"stripewright-reader-settings\", \"version\": 2}",
     ":1:55: version: "},
    {"UnknownKey", "@ \"read_speed\": \"fast\"}", ":2:2: read_speed: "},
    {"WrongType", "@ \"data_error_output\": \"yes\"}", ":2:23: data_error_output: "},
    {"OutsideTable", "@ \"read_mode\": \"fast\"}", ":2:15: read_mode: "},
    {"RateNotOffered", "@ \"baud_rate\": 4800}", ":2:15: baud_rate: "},
    {"SentinelTooLong", "@ \"tracks\": [null,\n  {\"start_sentinel\": \"%%\"}, null]}",
     ":3:22: track2.start_sentinel: "},
    {"SentinelOutOfRange", "@ \"tracks\": [{\"end_sentinel\": \"\\u0100\"}, null, null]}",
     ":2:30: track1.end_sentinel: "},
    {"UnknownTrackKey", "@ \"tracks\": [null, null,\n {\"suffix_tab\": true}]}",
     ":3:3: track3.suffix_tab: "},
    {"TwoTracks", "@ \"tracks\": [null, null]}", ":2:12: tracks: "},
};

class CliBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(CliBadFile, ExitsTwoWithTheKeyAndPlaceAndSendsNothing) {
    CliSandbox box;
    std::string text = GetParam().text;
    // rfind with position 0 can match only at the start, so this is a prefix test. Rows without
    // "@" are whole documents, because their fault lies in the header itself or in the top-level
    // shape.
    if (text.rfind("@", 0) == 0)
        text = kHead + text.substr(1);
    const std::string path = box.write_file("bad.json", text);
    for (const char* command : {"apply", "diff"}) {
        const testproc::ProcessResult r = box.run({command, path, "--port", "COM3"});
        EXPECT_EQ(r.exitCode, 2) << command << ": " << r.out << r.err;
        EXPECT_EQ(r.err.rfind("stripewright-cli: " + path + GetParam().where, 0), 0u)
            << command << ": " << r.err;
        // The first newline must also be the last character, so the message cannot spill onto a
        // second line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Checked after both commands, so a frame sent by either apply or diff fails the test.
    EXPECT_TRUE(box.reader().frames_received().empty());
}

// The lambda turns each row's name into the test name, so names must be unique and hold only
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Cli, CliBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, BadCommandLinesExitTwoAndSendNothing) {
    CliSandbox box;
    // The file is not created in this test; only its path is passed to apply.
    const std::string missing = box.file("missing.json");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"get"}, "which reader?"},
        {{"get", "--port", "COM0"}, "--port takes"},
        {{"get", "--port", "COM3", "--baud", "4800"}, "--baud takes"},
        {{"get", "--hid", "--port", "COM3"}, "name one reader"},
        {{"apply", "--port", "COM3"}, "one FILE"},
        {{"reset", "--all"}, "--all goes with get, apply and diff"},
        {{"get", "--port", "COM3", "--jobs", "2"}, "--jobs goes with list and --all"},
        {{"get", "--all", "--jobs", "0"}, "--jobs takes a number of readers, 1 or more"},
        {{"set", "--port", "COM3", "read_mode=fast"}, "read_mode"},
        {{"set", "--port", "COM3", "track4.enabled=true"}, "track4.enabled"},
        {{"apply", missing, "--port", "COM3"}, "missing.json"},
        {{"get", "--port", "COM3", "--verbose"}, "unknown option '--verbose'"},
        {{"get", "--port", "COM3", "--timeout", "0"}, "--timeout takes"},
        {{"get", "--port", "COM3", "--timeout=600.5"}, "--timeout takes"},
        {{"get", "--hid", "--timeout", "1e3"}, "--timeout takes"},
        {{"get", "--hid", "--timeout", "-2"}, "--timeout takes"},
        {{"get", "--hid", "--timeout"}, "--timeout takes"},
        // Numbers take one form: digits, no sign; no wait shorter than an answer can come in.
        {{"get", "--hid", "--timeout", "0.001"}, "--timeout takes a number of seconds from 0.05"},
        {{"get", "--hid", "--timeout", "+5"}, "--timeout takes"},
        {{"get", "--all", "--jobs", "+3"}, "--jobs takes"},
        {{"get", "--all", "--jobs", " 3"}, "--jobs takes"},
        {{"list", "--expect", "+1"}, "--expect takes"},
        {{"list", "--expect", "1.0"}, "--expect takes"},
    };
    // The arguments are joined into shown so that a failure tells which row it came from. The
    // message is searched for anywhere in standard error, so a row needs only the telling part of
    // it.
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        const testproc::ProcessResult r = box.run(c.args);
        EXPECT_EQ(r.exitCode, 2) << shown << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << r.err;
    }
    EXPECT_TRUE(box.reader().frames_received().empty());

    // A pipe in a file's place is refused at once, not waited on for a writer.
    const std::string pipe = box.file("pipe.json");
    // An assertion that stops the test, since the run below means nothing without the pipe.
    // Opening a FIFO for reading normally blocks until a writer opens it, and none does here.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    const testproc::ProcessResult fromPipe = box.run({"apply", pipe, "--port", "COM3"});
    EXPECT_EQ(fromPipe.exitCode, 2);
    EXPECT_EQ(fromPipe.err,
              "stripewright-cli: " + pipe + ": cannot be read: it is not a regular file\n");
    // The bound is loose enough for starting a process, and the steady clock is unaffected by
    // changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    const testproc::ProcessResult help = box.run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: stripewright-cli", 0), 0u) << help.out;
}

// With --json a usage or file error is one document on standard output as well, whichever part
// of the run finds it: the command line, the settings, the reader named, or the step. Its reason
// is the message on standard error; nothing is sent.
TEST(Cli, UsageAndFileErrorsWithJsonAreOneDocumentToo) {
    CliSandbox box;
    const std::string bad = box.write_file("bad.json", "{\"format\": ");
    // The line break inside the raw string falls between a colon and its value, where JSON allows
    // whitespace. This file and the next parse as JSON but name only part of the settings, so they
    // reach checks later than the parser's.
    const std::string partial = box.write_file("partial.json", R"({"format":
        "stripewright-reader-settings", "version": 1, "tracks": [{"enabled": false}, null, null]})");
    const std::string rateOnly = box.write_file("rate.json", R"({"format":
        "stripewright-reader-settings", "version": 1, "baud_rate": 9600})");
    const struct {
        std::vector<std::string> args;
        const char* command; // nullptr: null
        const char* reason;  // how the reason starts
    } cases[] = {
        {{"--bogus", "get", "--port", "COM3"}, nullptr, "unknown option '--bogus'"},
        {{"get", "--port", "COM3", "--bogus"}, "get", "unknown option '--bogus'"},
        {{"reset", "--all"}, "reset", "--all goes with get, apply and diff"},
        {{"apply", bad, "--port", "COM3"}, "apply", bad.c_str()},
        {{"diff", box.file("missing.json"), "--all"}, "diff", "missing.json"},
        {{"set", "read_mode=fast", "--hid"}, "set", "read_mode"},
        {{"apply", partial, "--dry-run"}, "apply", "partial.json names only some track settings"},
        {{"apply", rateOnly, "--hid"}, "apply", "rate.json names only baud_rate"},
        {{"watch", "--hid"}, "watch", "watch needs a COM port"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Added last, so in the rows with --bogus the bad option comes before --json, and the JSON
        // document is still expected.
        args.push_back("--json");
        SCOPED_TRACE(args.front() + " " + args[1]);
        const testproc::ProcessResult r = box.run(args);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        const QJsonObject error = clitest::JsonObjectOf(r.out);
        // QJsonObject returns its keys sorted, so the list is alphabetical; comparing it whole
        // also rejects additional keys.
        EXPECT_EQ(error.keys(), (QStringList{"command", "reason", "result"})) << r.out;
        EXPECT_EQ(error["result"], "usage_error") << r.out;
        // A default QJsonValue is JSON null. It is expected when the bad option comes before the
        // command word, as in "--bogus get"; with "get" first, the command is reported.
        EXPECT_EQ(error["command"], c.command ? QJsonValue(c.command) : QJsonValue()) << r.out;
        const std::string reason = error["reason"].toString().toStdString();
        // Matched anywhere in the reason, because in the file rows a directory can precede a name
        // such as missing.json.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // Only the first line of standard error is compared, which leaves room for further lines
        // after the message.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "stripewright-cli: " + reason);
    }
    EXPECT_TRUE(box.reader().frames_received().empty());
}

// A save that cannot be written whole is a failure (exit 1, the reason on standard error), and
// the file it was to replace stays as it was.
TEST(Cli, ASaveThatCannotBeWrittenKeepsTheOldFileAndExitsOne) {
    CliSandbox box;
    const std::string old = "{\"format\": \"stripewright-reader-settings\", \"version\": 1}\n";
    // Starts with lane.json already holding the old text, so the failed save has something to
    // preserve. An empty Problem() means the disk can be used.
    swtest::FullDisk disk("lane.json", old);
    // Writes to /dev/full fail for lack of space, yet the expected reason is the file type: a
    // device is turned down for what it is, not for a failed write.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/full", "it is not a regular file"}};
    // Where the full filesystem cannot be had, the test prints why and carries on, so the
    // /dev/full row still runs.
    if (disk.Problem().empty())
        cases.emplace_back(disk.Path("lane.json"), "No space left on device");
    else
        std::cerr << "not tried on a full filesystem: " << disk.Problem() << "\n";
    for (const auto& [path, reason] : cases) {
        const testproc::ProcessResult r = box.run({"save", path, "--port", "COM3"});
        // Exit status 1, not 2: the command line is valid and it is the work itself that fails.
        EXPECT_EQ(r.exitCode, 1) << path << ": " << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "stripewright-cli: " + path + ": cannot be written: " + reason + "\n");
    }
    // The same condition that added the second row, as lane.json can be read back only if the disk
    // was set up.
    if (disk.Problem().empty()) {
        EXPECT_EQ(clitest::read_text(disk.Path("lane.json")), old);
    }
}

} // namespace
