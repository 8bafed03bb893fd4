// Bad settings files and bad command lines: exit status 2, a message that names the problem,
// and not one byte sent to the reader.
#include "tests/cli/cli_sandbox.h"

#include <gtest/gtest.h>

namespace {

using clitest::CliSandbox;

struct BadFile {
    const char* name;
    const char* text;
    const char* where; // what the message starts with after the file name
};

void PrintTo(const BadFile& b, std::ostream* os) {
    *os << b.name;
}

const char kHead[] = "{\"format\": \"stripewright-reader-settings\", \"version\": 1,\n";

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
    if (text.rfind("@", 0) == 0)
        text = kHead + text.substr(1);
    const std::string path = box.write_file("bad.json", text);
    for (const char* command : {"apply", "diff"}) {
        const testproc::ProcessResult r = box.run({command, path, "--port", "COM3"});
        EXPECT_EQ(r.exitCode, 2) << command << ": " << r.out << r.err;
        EXPECT_EQ(r.err.rfind("stripewright-cli: " + path + GetParam().where, 0), 0u)
            << command << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(box.reader().frames_received().empty());
}

INSTANTIATE_TEST_SUITE_P(Cli, CliBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, BadCommandLinesExitTwoAndSendNothing) {
    CliSandbox box;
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
        {{"set", "--port", "COM3", "read_mode=fast"}, "read_mode"},
        {{"set", "--port", "COM3", "track4.enabled=true"}, "track4.enabled"},
        {{"apply", missing, "--port", "COM3"}, "missing.json"},
        {{"get", "--port", "COM3", "--verbose"}, "unknown option '--verbose'"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        const testproc::ProcessResult r = box.run(c.args);
        EXPECT_EQ(r.exitCode, 2) << shown << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << r.err;
    }
    EXPECT_TRUE(box.reader().frames_received().empty());

    const testproc::ProcessResult help = box.run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: stripewright-cli", 0), 0u) << help.out;
}

} // namespace
