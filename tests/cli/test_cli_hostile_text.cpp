// Text from outside the program (other processes' names, a reader's firmware text) reaches the
// terminal with nothing in it that the terminal acts on, on one line and cut; the JSON carries it
// whole.
#include "tests/cli/cli_sandbox.h"
#include "tools/probe/OutsideText.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clitest::CliSandbox;

TEST(OutsideText, EscapesWhatATerminalActsOnAndCutsLongText) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"sleep", "sleep"},
        {"\x1B]0;owned\x07\x1B[2Jx\ny", "\\e]0;owned\\x07\\e[2Jx\\ny"},
        {"a\rb\tc\x7F\x01", "a\\rb\\tc\\x7F\\x01"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"}, // UTF-8 kept
        {"\xC2\x9B"
         "2J",
         "\\u{009B}2J"}, // a C1 control sequence introducer
        {"abc\xE2\x80\xAE"
         "fed",
         "abc\\u{202E}fed"},                            // right-to-left override
        {"\xFF\xC3(\xE2\x82", "\\xFF\\xC3(\\xE2\\x82"}, // not UTF-8, or cut short
        {"\xC0\xAF", "\\xC0\\xAF"},                     // overlong
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutsideText(c.text), c.shown) << c.text;

    const std::string shown = OutsideText(std::string(3000, 'A'));
    EXPECT_EQ(shown, std::string(OUTSIDE_TEXT_LIMIT, 'A') + "...");
    // Never cut inside an escape.
    EXPECT_EQ(OutsideText(std::string(9, 'A') + "\x1B", 10), std::string(9, 'A') + "...");
}

// No control character but the line ends, no line past the cut of a line.
void ExpectSafeForATerminal(const std::string& text, const char* what) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), OUTSIDE_LINE_LIMIT + 100) << what;
        for (unsigned char c : line)
            if (c < 0x20 || c == 0x7F) {
                ADD_FAILURE() << what << ": control character " << static_cast<int>(c) << " in "
                              << line.substr(0, 120);
                break;
            }
    }
}

TEST(CliHostileText, NamesAndFirmwareFromOutsideAreShownEscapedAndTheJsonKeepsThemWhole) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "readers with a firmware text of the test's");
    CliSandbox box(115200, /*hid=*/false);
    const std::string firmware = "T830P\x1B]0;owned\x07\x1B[2J\nEVIL";
    t830sim::Options options;
    options.device_map = box.map_dir();
    options.com_number = 5;
    options.baud_rate = 115200;
    options.firmware_version = firmware;
    t830sim::VirtualReader odd(options);
    ASSERT_EQ(odd.start(), "");
    options.com_number = 6;
    options.firmware_version = t830sim::kFirmwareVersion;
    t830sim::VirtualReader held(options);
    ASSERT_EQ(held.start(), "");
    // The kernel names the process after the program; the name shown is its first argument.
    const std::string name = "sleep\x1B]0;owned\x07\x1B[2J\nrow two" + std::string(3000, 'x');
    clitest::Holder holder(held.tty_path(), name);

    const std::vector<std::vector<std::string>> runs = {
        {"list"}, {"get", "--all"}, {"version", "--port", "COM5"}, {"version", "--port", "COM6"}};
    for (const auto& args : runs) {
        const testproc::ProcessResult r = box.run(args);
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        ExpectSafeForATerminal(r.out, "standard output");
        ExpectSafeForATerminal(r.err, "standard error");
        EXPECT_EQ((r.out + r.err).find(std::string(1000, 'x')), std::string::npos)
            << "the long name is cut";
    }
    const testproc::ProcessResult version = box.run({"version", "--port", "COM5"});
    EXPECT_EQ(version.out, "T830P\\e]0;owned\\x07\\e[2J\\nEVIL\n");

    // The JSON carries the values whole, escaped as JSON.
    const testproc::ProcessResult json = box.run({"list", "--json"});
    const QJsonArray readers = clitest::JsonObjectOf(json.out)["readers"].toArray();
    ASSERT_EQ(readers.size(), 3) << json.out;
    EXPECT_EQ(readers[1].toObject()["firmware"].toString().toStdString(), firmware);
    EXPECT_NE(readers[2].toObject()["problem"].toString().toStdString().find(name),
              std::string::npos)
        << json.out.substr(0, 300);
}

// A firmware byte above 0x7F is one character, U+00vv, whichever command reads it: list finds the
// reader through the rate search, version through the link.
TEST(CliHostileText, ListAndVersionGiveTheSameFirmwareText) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "a reader with a firmware text of the test's");
    CliSandbox box(115200, /*hid=*/false);
    t830sim::Options options;
    options.device_map = box.map_dir();
    options.com_number = 5;
    options.baud_rate = 115200;
    options.firmware_version = "T830P \xE9\xFF 1.00";
    t830sim::VirtualReader reader(options);
    ASSERT_EQ(reader.start(), "");
    const std::string expected = "T830P \xC3\xA9\xC3\xBF 1.00"; // U+00E9, U+00FF in UTF-8

    const testproc::ProcessResult version = box.run({"version", "--port", "COM5", "--json"});
    ASSERT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(clitest::JsonObjectOf(version.out)["firmware"].toString().toStdString(), expected);
    const testproc::ProcessResult list = box.run({"list", "--json"});
    bool listed = false;
    for (const QJsonValue& entry : clitest::JsonObjectOf(list.out)["readers"].toArray())
        if (entry.toObject()["port"] == "COM5") {
            listed = true;
            EXPECT_EQ(entry.toObject()["firmware"].toString().toStdString(), expected);
        }
    EXPECT_TRUE(listed) << list.out;
}

} // namespace
