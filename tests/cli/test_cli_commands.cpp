// stripewright-cli against the virtual reader over each transport: what every command does to
// the reader, the frames apply sends, a reader that fails midway, and --all with a silent one.
#include "tests/cli/cli_sandbox.h"

#include "settings/ReaderSettings.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>

#include <unistd.h>

namespace {

using clitest::CliSandbox;
using clitest::frame;
using clitest::frames_received;
using clitest::JsonArrayOf;
using clitest::JsonObjectOf;
using t830sim::Config;

struct Transport {
    const char* name;
    std::vector<std::string> args;
    bool serial;
};

void PrintTo(const Transport& t, std::ostream* os) {
    *os << t.name;
}

// Over COM the rate is named, so that what the reader receives is the command's alone (without
// --baud a version request finds the rate first: see WithoutBaudTheRateIsFoundAndWithItKept).
const Transport kTransports[] = {
    {"COM", {"--port", "COM3", "--baud", "115200"}, true},
    {"HID", {"--hid"}, false},
};

class CliOverEachTransport : public ::testing::TestWithParam<Transport> {
protected:
    testproc::ProcessResult run(std::vector<std::string> args) {
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        return box.run(args);
    }
    CliSandbox box;
};

// A file that changes everything the reader has from the factory: the package format of the
// third worked example (suffixes 3, 1, 2, track 2 off), no data error output, USB keyboard
// output, auto read, 9600 bit/s.
const char kFullFile[] = R"({
  "format": "stripewright-reader-settings",
  "version": 1,
  "output_interface": "usb_keyboard",
  "read_mode": "auto",
  "data_error_output": false,
  "tracks": [
    {"start_sentinel": "%", "end_sentinel": "?", "suffix_cr": true, "suffix_lf": true, "enabled": true},
    {"start_sentinel": ";", "end_sentinel": "?", "suffix_cr": true, "suffix_lf": false, "enabled": false},
    {"start_sentinel": "+", "end_sentinel": "?", "suffix_cr": false, "suffix_lf": true, "enabled": true}
  ],
  "baud_rate": 9600
}
)";

const std::string kPackageFormatFrame =
    "1B 00 12 10 17 2A 09 25 3F 03 3B 3F 01 2B 3F 02 2B 03 01 00 01 0F";
const std::string kGetConfiguration = "1B 00 02 10 19 10";
const std::string kGetDataErrorOutput = "1B 00 02 10 1B 12";

TEST_P(CliOverEachTransport, EveryCommandDoesWhatItSaysToTheReader) {
    t830sim::VirtualReader& reader = box.reader();

    testproc::ProcessResult r = run({"version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "T830P-SIM 1.00\n");

    r = run({"set", "read_mode=auto", "track2.enabled=false", "data_error_output=false",
             "track1.start_sentinel=#"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("read back: matches"), std::string::npos) << r.out;
    Config set = reader.config();
    EXPECT_EQ(set.read_mode, 1);
    EXPECT_EQ(set.tracks[1].enabled, 0);
    EXPECT_EQ(set.tracks[0].start_sentinel, '#');
    EXPECT_EQ(set.tracks[2], Config{}.tracks[2]) << "a track the command line leaves is kept";
    EXPECT_EQ(set.data_error_output, 1);

    r = run({"get", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ReaderSettings got;
    std::string error;
    QJsonObject settings = JsonObjectOf(r.out)["settings"].toObject();
    settings["format"] = "stripewright-reader-settings";
    settings["version"] = 1;
    ASSERT_TRUE(
        ParseReaderSettings(QJsonDocument(settings).toJson().toStdString(), "get", got, error))
        << error << "\n"
        << r.out;
    EXPECT_EQ(got.ReadMode, 1);
    EXPECT_EQ(got.OutputInterface, 1);
    EXPECT_EQ(got.DataErrorOutput, 1);
    EXPECT_EQ(got.Tracks[0].StartSentinel, '#');
    EXPECT_EQ(got.Tracks[1].Enabled, false);
    EXPECT_EQ(got.BaudRate, GetParam().serial ? std::optional<int>(115200) : std::nullopt);
    r = run({"get"});
    EXPECT_NE(r.out.find("read_mode = auto\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("track1.start_sentinel = \"#\"\n"), std::string::npos) << r.out;

    // save, then put the reader back to the factory, then apply: the reader is as it was.
    const std::string saved = box.file("lane.json");
    r = run({"save", saved});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ReaderSettings file;
    ASSERT_TRUE(LoadReaderSettingsFile(saved, file, error)) << error;
    EXPECT_EQ(file, got);

    r = run({"reset"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(reader.config().read_mode, 255);
    EXPECT_EQ(reader.config().tracks[1].enabled, 1);

    r = run({"diff", saved});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    for (const char* key :
         {"read_mode", "data_error_output", "track1.start_sentinel", "track2.enabled"})
        EXPECT_NE(r.out.find(std::string("  ") + key + ": "), std::string::npos) << key << r.out;
    EXPECT_EQ(r.out.find("track3"), std::string::npos) << r.out;

    r = run({"apply", saved});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("read back: matches"), std::string::npos) << r.out;
    Config applied = reader.config();
    EXPECT_EQ(applied, set);

    r = run({"diff", saved});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("matches"), std::string::npos) << r.out;
}

TEST_P(CliOverEachTransport, ApplySendsExactlyTheCommandsFramesAndReadsThemBack) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "the frame log");
    t830sim::VirtualReader& reader = box.reader();
    const std::string file = box.write_file("full.json", kFullFile);

    const testproc::ProcessResult r = run({"apply", file, "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> expected = {
        kPackageFormatFrame,
        frame({0x1B, 0x00, 0x05, 0x10, 0x1A, 0x2C, 0x01, 0x01}),
        frame({0x1B, 0x00, 0x03, 0x10, 0x16, 0x02}),
        frame({0x1B, 0x00, 0x03, 0x10, 0x18, 0x01}),
    };
    if (GetParam().serial)
        expected.push_back(frame({0x1B, 0x00, 0x03, 0x25, 0x12, 0x00}));
    expected.push_back(kGetConfiguration);
    expected.push_back(kGetDataErrorOutput);
    EXPECT_EQ(frames_received(reader), expected) << r.out;
    EXPECT_NE(r.out.find("read back: matches"), std::string::npos) << r.out;

    Config c = reader.config();
    EXPECT_EQ(c.output_interface, 2);
    EXPECT_EQ(c.read_mode, 1);
    EXPECT_EQ(c.data_error_output, 1);
    EXPECT_EQ(c.tracks[1].suffix, 1);
    EXPECT_EQ(c.tracks[2].suffix, 2);
    if (GetParam().serial) {
        EXPECT_EQ(c.baud_code, 0);
        EXPECT_NE(r.out.find("reconnected at 9600 bit/s"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(c.baud_code, 5) << "over USB HID the serial rate is left";
        EXPECT_NE(r.out.find("skipped baud_rate = 9600"), std::string::npos) << r.out;
    }
}

// The reader takes the package format, then refuses the next setting, stays silent on it (and
// carries it out), or goes away while it is sent: what it refused or never got is not applied,
// what it may have taken is unconfirmed, and nothing is sent after the failure.
TEST_P(CliOverEachTransport, ApplyThatFailsMidwayTellsWhatWasAppliedWhatNotAndWhatIsUnsure) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "fault injection");
    enum class Then { Refuses, FallsSilent, GoesAway };
    const std::string rest = std::string("output_interface = usb_keyboard, read_mode = auto") +
                             (GetParam().serial ? ", baud_rate = 9600" : "");
    const struct {
        const char* name;
        Then then;
        const char* failure;
        std::string notApplied;
        const char* unconfirmed; // nullptr: no such line
        int dataErrorOutput;     // what the reader has afterwards
    } cases[] = {
        {"refuses", Then::Refuses, "FAILED (no good answer)", "data_error_output = false, " + rest,
         nullptr, 255},
        {"falls silent", Then::FallsSilent, "FAILED (no answer; the reader may have taken it)",
         rest, "data_error_output = false", 1},
        {"goes away", Then::GoesAway, "FAILED (no answer; the reader may have taken it)", rest,
         "data_error_output = false", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A reader of its own each time: one of them goes away.
        CliSandbox own;
        t830sim::VirtualReader& reader = own.reader();
        std::atomic<int> answers{0}, requests{0};
        reader.set_observer([&](const t830sim::Event& event) {
            if (event.kind == t830sim::Event::Kind::Answer && ++answers == 1) {
                t830sim::Fault fault;
                fault.kind = c.then == Then::Refuses ? t830sim::FaultKind::ErrorStatus
                                                     : t830sim::FaultKind::Silent;
                reader.set_fault(fault);
            }
            if (event.kind == t830sim::Event::Kind::Request && ++requests == 2 &&
                c.then == Then::GoesAway)
                reader.unplug();
        });
        std::vector<std::string> args{"apply", own.write_file("full.json", kFullFile), "--force"};
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        const testproc::ProcessResult r = own.run(args);
        reader.set_observer(nullptr);

        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("set data_error_output = false: " + std::string(c.failure) + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\napplied: package format"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nnot applied: " + c.notApplied + "\n"), std::string::npos) << r.out;
        if (c.unconfirmed != nullptr) {
            EXPECT_NE(r.out.find("\nunconfirmed: " + std::string(c.unconfirmed) + "\n"),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(r.out.find("unconfirmed"), std::string::npos) << r.out;
        }
        EXPECT_EQ(reader.frames_received().size(), 2u) << "nothing is sent after the failure";
        EXPECT_EQ(reader.config().tracks[1].enabled, 0);
        EXPECT_EQ(reader.config().read_mode, 255);
        if (c.dataErrorOutput >= 0) {
            EXPECT_EQ(reader.config().data_error_output, c.dataErrorOutput);
        }
    }
}

TEST_P(CliOverEachTransport, DryRunPrintsTheFramesAndSendsNoSetting) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "the frame log");
    t830sim::VirtualReader& reader = box.reader();
    const Config before = reader.config();
    // A full file needs no reader at all.
    testproc::ProcessResult r =
        box.run({"apply", "--dry-run", box.write_file("full.json", kFullFile)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("  " + kPackageFormatFrame + "  set package format"), std::string::npos)
        << r.out;
    EXPECT_LT(r.out.find("data_error_output"), r.out.find("baud_rate")) << r.out;
    EXPECT_TRUE(reader.frames_received().empty());

    // One track setting: the others are read from the reader, and only read.
    r = run({"set", "--dry-run", "track2.enabled=false"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("2B 03 01 00 01"), std::string::npos) << r.out;
    EXPECT_EQ(frames_received(reader),
              (std::vector<std::string>{kGetConfiguration, kGetDataErrorOutput}));
    EXPECT_EQ(reader.config(), before);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliOverEachTransport, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, ListFindsTheReaderOnBothTransports) {
    CliSandbox box;
    testproc::ProcessResult r = box.run({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("COM3  115200 bit/s  T830P-SIM 1.00"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HID   " + box.reader().hid_node_path(0) + "  product 0x0131  T830P"),
              std::string::npos)
        << r.out;
    r = box.run({"--json", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"port\": \"COM3\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"path\": \"" + box.reader().hid_node_path(0) + "\""), std::string::npos)
        << r.out;
}

TEST(Cli, DeviceNamesOneReaderByItsNode) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "a second virtual reader");
    CliSandbox box;
    // A second reader of the same product on the same station, told apart by its version.
    t830sim::Options options;
    options.device_map = box.map_dir();
    options.hid_devices = {t830sim::HidDeviceOptions{}};
    options.firmware_version = "T830P-SIM 2.00";
    t830sim::VirtualReader second(options);
    ASSERT_EQ(second.start(), "");

    const struct {
        std::string node;
        const char* version;
    } cases[] = {
        {box.reader().tty_path(), "T830P-SIM 1.00\n"},
        {box.reader().hid_node_path(0), "T830P-SIM 1.00\n"},
        {second.hid_node_path(0), "T830P-SIM 2.00\n"},
    };
    for (const auto& c : cases) {
        const testproc::ProcessResult r = box.run({"version", "--device", c.node});
        EXPECT_EQ(r.exitCode, 0) << c.node << ": " << r.err;
        EXPECT_EQ(r.out, c.version) << c.node;
    }
}

// --device takes a tty by its path, or by a link to it as /dev/serial/by-id holds, and opens it
// with no device map of its own: it works where no temporary folder can be made, and its
// messages name the path given, never a folder of the tool's.
TEST(Cli, DevicePathOpensTheTtyWithNoMapOfItsOwn) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "its pseudo-terminal");
    CliSandbox box;
    const std::string tty = box.reader().tty_path();
    const std::string byId = box.file("usb-Reader_T830-if00-port0");
    ASSERT_EQ(symlink(tty.c_str(), byId.c_str()), 0);
    std::vector<std::string> env = box.environment();
    for (std::string& var : env)
        if (var.rfind("TMPDIR=", 0) == 0)
            var = "TMPDIR=" + box.file("no-such-folder");

    const struct {
        std::vector<std::string> args;
        bool held; // another program has the tty open
        int exitCode;
        std::string out; // the start of standard output
        std::string err; // a part of standard error
    } cases[] = {
        {{"version", "--device", tty}, false, 0, "T830P-SIM 1.00\n", ""},
        {{"version", "--device", byId, "--baud", "115200"}, false, 0, "T830P-SIM 1.00\n", ""},
        {{"get", "--device", byId, "--json"}, false, 0, "{", ""},
        {{"version", "--device", byId}, true, 1, "", byId + " is in use by sleep"},
        {{"version", "--device", tty, "--baud", "115200"}, true, 1, "", tty + " is in use by"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2] + (c.held ? " (held)" : ""));
        std::optional<clitest::Holder> holder;
        if (c.held)
            holder.emplace(tty);
        std::vector<std::string> command{STRIPEWRIGHT_CLI_PATH};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const testproc::ProcessResult r = testproc::Run(command, env);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ((r.out + r.err).find(box.file("no-such-folder")), std::string::npos) << r.err;
        EXPECT_EQ((r.out + r.err).find("dosdevices"), std::string::npos) << r.out << r.err;
    }
}

// A --device that names no reader says what the path is instead, and sends nothing.
TEST(Cli, DeviceThatIsNoReaderNodeSaysWhatItIs) {
    CliSandbox box;
    const std::string plain = box.write_file("plain", "x");
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {box.file("ttyUSB0"), box.file("ttyUSB0") + " does not exist"},
        {plain + "/ttyUSB0", plain + "/ttyUSB0 does not exist"},
        {plain, plain + " is neither a serial device nor a HID interface"},
        {box.map_dir(), box.map_dir() + " is neither a serial device nor a HID interface"},
        // A character device every process has open, but no terminal: not "in use".
        {"/dev/null", "/dev/null is neither a serial device nor a HID interface"},
    };
    for (const auto& c : cases) {
        const testproc::ProcessResult r = box.run({"version", "--device", c.path});
        EXPECT_EQ(r.exitCode, 1) << c.path;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("pid"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.path;
        EXPECT_TRUE(box.reader().frames_received().empty()) << c.path;
    }
}

// A --device node is reached over the link it leads to, and the dry run plans for that link:
// through a HID node the plan leaves the serial rate out as the run does, through the tty it
// changes the rate last. Either way the plan's frames are the very frames the run then sends.
TEST(Cli, DryRunThroughADeviceNodePlansWhatTheRunSends) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "the frame log");
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "the frame log");
    for (const bool hid : {true, false}) {
        SCOPED_TRACE(hid ? "HID node" : "tty");
        CliSandbox box;
        const std::string node = hid ? box.reader().hid_node_path(0) : box.reader().tty_path();
        const std::string file = box.write_file("full.json", kFullFile);
        // The tty's rate named, so that the run sends nothing a plan would not show.
        std::vector<std::string> runArgs{"apply", file, "--force", "--device", node};
        if (!hid)
            runArgs.insert(runArgs.end(), {"--baud", "115200"});

        const testproc::ProcessResult plan =
            box.run({"apply", file, "--dry-run", "--force", "--device", node});
        EXPECT_EQ(plan.exitCode, 0) << plan.out << plan.err;
        EXPECT_TRUE(box.reader().frames_received().empty()) << "a full file needs no reader";
        std::vector<std::string> planned;
        std::istringstream lines(plan.out);
        for (std::string line; std::getline(lines, line);)
            if (const std::size_t set = line.find("  set ");
                line.rfind("  1B ", 0) == 0 && set != std::string::npos)
                planned.push_back(line.substr(2, set - 2));
        EXPECT_EQ(plan.out.find("skipped baud_rate = 9600") != std::string::npos, hid) << plan.out;
        EXPECT_EQ(plan.out.find("set baud_rate = 9600") != std::string::npos, !hid) << plan.out;

        const testproc::ProcessResult run = box.run(runArgs);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("skipped baud_rate = 9600") != std::string::npos, hid) << run.out;
        std::vector<std::string> sent = frames_received(box.reader());
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
                  (std::vector<std::string>{kGetConfiguration, kGetDataErrorOutput}))
            << "then the read back";
        sent.resize(sent.size() - 2);
        EXPECT_EQ(planned, sent) << plan.out << run.out;
    }
}

TEST(Cli, AllGoesThroughEveryReaderAndOneSilentStopsNoOther) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "a second, silent virtual reader");
    CliSandbox box(115200, /*hid=*/false);
    t830sim::Options options;
    options.device_map = box.map_dir();
    options.hid_devices = {t830sim::HidDeviceOptions{}};
    t830sim::VirtualReader silent(options);
    ASSERT_EQ(silent.start(), "");
    t830sim::Fault quiet;
    quiet.kind = t830sim::FaultKind::Silent;
    silent.set_fault(quiet);
    const std::string file =
        box.write_file("lane.json", R"({"format": "stripewright-reader-settings",
        "version": 1, "read_mode": "auto", "tracks": [null, {"enabled": false}, null]})");

    const testproc::ProcessResult r = box.run({"apply", "--all", file});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::size_t table = r.out.find("\nreader ");
    ASSERT_NE(table, std::string::npos) << r.out;
    const std::string summary = r.out.substr(table);
    EXPECT_NE(summary.find("COM3 at 115200 bit/s"), std::string::npos) << summary;
    // The results column is as wide as "unreachable" and two spaces.
    EXPECT_NE(summary.find("applied      0"), std::string::npos) << summary;
    EXPECT_NE(summary.find(silent.hid_node_path(0) + "  unreachable  silent: "), std::string::npos)
        << summary;
    EXPECT_EQ(box.reader().config().read_mode, 1);
    EXPECT_EQ(box.reader().config().tracks[1].enabled, 0);
    EXPECT_EQ(silent.config().read_mode, 255) << "the silent reader was sent nothing but reads";
}

} // namespace

namespace {

// Without --baud the rate is found: every rate with a short wait, the dialog's first, then with the
// whole answer wait when anything came back; the rate found is said. --baud RATE is kept, and
// where nothing answers there the message points to the search. A silent reader costs about one
// wait, not one a rate, and --timeout bounds it, list's search too.
TEST(Cli, WithoutBaudTheRateIsFoundAndWithItKept) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "a virtual reader at 19200 bit/s");
    CliSandbox box(19200, /*hid=*/false);
    const std::string version = frame({0x1B, 0x00, 0x02, 0x25, 0x21});
    testproc::ProcessResult r = box.run({"get", "--port", "COM3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("baud_rate = 19200\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("COM3 at 19200 bit/s (found): the reader answers at this rate; --baud "
                         "19200 opens it there without the search"),
              std::string::npos)
        << r.err;
    // Requests at other rates are noise to the reader: at its own it heard the search's two,
    // which asked get's first request, then get's second.
    EXPECT_EQ(
        frames_received(box.reader()),
        (std::vector<std::string>{kGetConfiguration, kGetConfiguration, kGetDataErrorOutput}));

    r = box.run({"get", "--port", "COM3", "--baud", "115200"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.err.find("COM3 at 115200 bit/s: get configuration: no answer within 10 s (a reader "
                         "at another rate? --baud auto, or no --baud, finds it)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(frames_received(box.reader()).size(), 3u) << "nothing asked at another rate";

    // The next search asks at the rate found first, where one answer will do, and version takes
    // the answer the search heard: one request in all.
    r = box.run({"version", "--port", "COM3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "T830P-SIM 1.00\n");
    const std::vector<std::string> sent = frames_received(box.reader());
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 3, sent.end()),
              (std::vector<std::string>{version}));

    r = box.run({"version", "--port", "COM3", "--baud", "19200"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "T830P-SIM 1.00\n");
    EXPECT_EQ(r.err.find("found"), std::string::npos) << r.err;

    t830sim::Fault silent;
    silent.kind = t830sim::FaultKind::Silent;
    box.reader().set_fault(silent);
    const auto start = std::chrono::steady_clock::now();
    r = box.run({"version", "--port", "COM3"});
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.err.find("COM3: no answer within 10 s at 115200 bit/s, nor at the other rates "
                         "(9600, 19200, 28800, 38400, 57600)"),
              std::string::npos)
        << r.err;
    // The dialog's rate has the link's 10 s, the five others a short wait each; the whole wait at
    // each would take over 30 s.
    EXPECT_LT(spent, std::chrono::seconds(20));

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"version", "--port", "COM3", "--timeout", "2"}, {"list", "--timeout", "2"}}) {
        const auto begun = std::chrono::steady_clock::now();
        r = box.run(args);
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_EQ(r.exitCode, 1) << args[0] << ": " << r.out;
        // Without --timeout the search hears the last request out for 10 s; with 2 s it ends
        // about a second and a half after that (the fleet bench prints the figure). The bound
        // leaves room for a loaded machine and the sanitizers' slow start of each process.
        EXPECT_LT(took, std::chrono::seconds(8)) << args[0];
    }
}

// At the dialog's rate, finding the rate costs no request: get sends its two with or without
// --baud.
TEST(Cli, GetSendsItsTwoRequestsWithOrWithoutBaud) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "a virtual reader");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"get", "--port", "COM3"}, {"get", "--port", "COM3", "--baud", "115200"}}) {
        SCOPED_TRACE(args.size());
        CliSandbox box(115200, /*hid=*/false);
        const testproc::ProcessResult r = box.run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("baud_rate = 115200\n"), std::string::npos) << r.out;
        EXPECT_EQ(frames_received(box.reader()),
                  (std::vector<std::string>{kGetConfiguration, kGetDataErrorOutput}));
    }
}

// A reader that answers late: the rate search must not take the answer to one rate's request,
// read while it asks at the next rate, for the reader's rate; list and --baud auto name the rate
// the reader is at and talk to it there.
struct LateReader {
    const char* name;
    unsigned baud;
    int delayMs;
};

void PrintTo(const LateReader& c, std::ostream* os) {
    *os << c.name;
}

class CliLateReader : public ::testing::TestWithParam<LateReader> {};

TEST_P(CliLateReader, ListAndBaudAutoFindItAtItsOwnRate) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "a virtual reader that answers late");
    const LateReader& c = GetParam();
    CliSandbox box(c.baud, /*hid=*/false);
    t830sim::Fault late;
    late.kind = t830sim::FaultKind::LateAnswer;
    late.delay = std::chrono::milliseconds(c.delayMs);
    box.reader().set_fault(late);
    const std::string rate = std::to_string(c.baud);

    testproc::ProcessResult r = box.run({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("COM3  " + rate + " bit/s  T830P-SIM 1.00"), std::string::npos) << r.out;

    r = box.run({"version", "--port", "COM3", "--baud", "auto"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "T830P-SIM 1.00\n");
}

INSTANTIATE_TEST_SUITE_P(Cli, CliLateReader,
                         ::testing::Values(LateReader{"At115200By300ms", 115200, 300},
                                           LateReader{"At115200By500ms", 115200, 500},
                                           LateReader{"At115200By900ms", 115200, 900},
                                           LateReader{"At115200By1500ms", 115200, 1500},
                                           LateReader{"At19200By900ms", 19200, 900}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Readers that answer in pieces, late, with card data in front, or not at all: the first three
// are still read right, the last fails with the command named, on either transport.
TEST(Cli, GetSurvivesAnUnevenReaderAndNamesASilentOne) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "fault injection");
    CliSandbox box;
    const struct {
        const char* name;
        t830sim::FaultKind kind;
        int exitCode;
    } faults[] = {
        {"split", t830sim::FaultKind::SplitAnswer, 0},
        {"late", t830sim::FaultKind::LateAnswer, 0},
        {"card data first", t830sim::FaultKind::Unsolicited, 0},
        {"silent", t830sim::FaultKind::Silent, 1},
    };
    for (const auto& f : faults) {
        for (const Transport& t : kTransports) {
            SCOPED_TRACE(std::string(f.name) + " over " + t.name);
            t830sim::Fault fault;
            fault.kind = f.kind;
            box.reader().set_fault(fault);
            std::vector<std::string> args{"get"};
            args.insert(args.end(), t.args.begin(), t.args.end());
            const testproc::ProcessResult r = box.run(args);
            box.reader().set_fault({});
            EXPECT_EQ(r.exitCode, f.exitCode) << r.out << r.err;
            if (f.exitCode == 0) {
                EXPECT_NE(r.out.find("track1.start_sentinel = \"%\"\n"), std::string::npos)
                    << r.out;
                EXPECT_EQ(r.out.find("4111"), std::string::npos) << "card data is no setting";
            } else {
                EXPECT_NE(r.err.find("get configuration: no answer within 10 s"), std::string::npos)
                    << r.err;
                EXPECT_EQ(r.out, "");
            }
        }
    }
}

} // namespace

namespace {

// The tool waits for an answer over a COM port as long as over USB HID: ten seconds.
TEST(Cli, AReaderThatAnswersAfterEightSecondsOverACommPortIsHeard) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "fault injection");
    CliSandbox box(115200, /*hid=*/false);
    t830sim::Fault late;
    late.kind = t830sim::FaultKind::LateAnswer;
    late.delay = std::chrono::milliseconds(8000);
    box.reader().set_fault(late);
    const testproc::ProcessResult r = box.run({"version", "--port", "COM3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "T830P-SIM 1.00\n");
}

// The message says why the command failed, as the link recorded it: a silent reader after the
// wait --timeout sets (the bound is only a guard against the 10 s default), a refusal with its
// status and without the hint about the rate.
TEST(Cli, AFailedCommandSaysWhyAndASilentReaderIsWaitedForAsLongAsTimeoutSays) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "fault injection");
    CliSandbox box;
    const struct {
        const char* name;
        std::vector<std::string> args;
        t830sim::FaultKind fault;
        int status;
        std::string message; // the line's end
    } cases[] = {
        {"silent COM",
         {"--port", "COM3", "--timeout", "1"},
         t830sim::FaultKind::Silent,
         0,
         "COM3: no answer within 1 s at 115200 bit/s, nor at the other rates (9600, 19200, "
         "28800, 38400, 57600)"},
        {"silent COM at a rate named",
         {"--port", "COM3", "--baud", "115200", "--timeout", "1"},
         t830sim::FaultKind::Silent,
         0,
         "COM3 at 115200 bit/s: get firmware version: no answer within 1 s (a reader at another "
         "rate? --baud auto, or no --baud, finds it)"},
        {"silent HID",
         {"--hid", "--timeout=0.5"},
         t830sim::FaultKind::Silent,
         0,
         ": get firmware version: no answer within 0.5 s"},
        {"refusing COM",
         {"--port", "COM3"},
         t830sim::FaultKind::ErrorStatus,
         0x03,
         "COM3 at 115200 bit/s: get firmware version: refused by the reader (status 0x03)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t830sim::Fault fault;
        fault.kind = c.fault;
        fault.status = static_cast<uint8_t>(c.status);
        box.reader().set_fault(fault);
        std::vector<std::string> args{"version"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto start = std::chrono::steady_clock::now();
        const testproc::ProcessResult r = box.run(args);
        const auto spent = std::chrono::steady_clock::now() - start;
        box.reader().set_fault({});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // Below the 10 s the tool waits without --timeout (the search without --baud adds its short
        // waits at the other rates).
        EXPECT_LT(spent, std::chrono::seconds(9));
    }
}

} // namespace
