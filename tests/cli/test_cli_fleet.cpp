// A station of several readers, as a script sees it: every port is a row of list and --all with
// its state (answers, in use, silent), --all and --expect fail when a reader is not ok, every
// command prints one JSON document naming its reader, and apply sends only what differs.
#include "tests/cli/cli_sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clitest::CliSandbox;
using clitest::frame;
using clitest::frames_received;
using clitest::JsonArrayOf;
using clitest::JsonObjectOf;

const std::string kGetConfiguration = "1B 00 02 10 19 10";
const std::string kGetDataErrorOutput = "1B 00 02 10 1B 12";

// Another program holding a device open, as a terminal program would: `sleep` with the node open.
class Holder {
public:
    explicit Holder(const std::string& path) {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0)
                _exit(127);
            execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(300 * 1000); // until the child has the node open
    }
    ~Holder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

std::unique_ptr<t830sim::VirtualReader> ComReader(const CliSandbox& box, int com, bool silent) {
    t830sim::Options options;
    options.device_map = box.map_dir();
    options.com_number = com;
    options.baud_rate = 115200;
    auto reader = std::make_unique<t830sim::VirtualReader>(options);
    EXPECT_EQ(reader->start(), "");
    if (silent) {
        t830sim::Fault quiet;
        quiet.kind = t830sim::FaultKind::Silent;
        reader->set_fault(quiet);
    }
    return reader;
}

bool AnyFrame(const t830sim::VirtualReader& reader, const std::string& wanted) {
    for (const std::string& f : frames_received(reader))
        if (f == wanted)
            return true;
    return false;
}

// COM3 answers, COM4 is silent, COM5's reader is held by another program: list names all three
// with their state, --all gives each a row (the two that did not answer while listing are not
// asked again) and exits 1, and --expect counts only readers that answer.
TEST(CliFleet, EveryPortIsARowWithItsStateAndAnyReaderNotOkFailsTheRun) {
    CliSandbox box(115200, /*hid=*/false);
    const auto silent = ComReader(box, 4, true);
    const auto busy = ComReader(box, 5, false);
    Holder holder(busy->tty_path());

    testproc::ProcessResult r = box.run({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("COM3  115200 bit/s  T830P-SIM 1.00"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("COM4  silent: no answer at any rate tried"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("COM5  in use by sleep (pid " + std::to_string(holder.pid()) + ")"),
              std::string::npos)
        << r.out;

    r = box.run({"list", "--json", "--expect", "2"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("expected 2 reader(s), 1 answer"), std::string::npos) << r.err;
    const QJsonArray listed = JsonObjectOf(r.out)["readers"].toArray();
    ASSERT_EQ(listed.size(), 3) << r.out;
    EXPECT_EQ(listed[0].toObject()["state"], "answers");
    EXPECT_EQ(listed[1].toObject()["state"], "silent");
    EXPECT_EQ(listed[2].toObject()["state"], "in_use");

    const std::size_t silentFrames = silent->frames_received().size();
    r = box.run({"get", "--all", "--json", "--expect", "1"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const QJsonArray rows = JsonArrayOf(r.out);
    ASSERT_EQ(rows.size(), 3) << r.out;
    const struct {
        const char* port;
        const char* result;
        const char* reason;
    } expected[] = {
        {"COM3", "ok", nullptr},
        {"COM4", "unreachable", "silent: no answer at any rate tried"},
        {"COM5", "unreachable", "in use by sleep (pid"},
    };
    for (int i = 0; i < 3; ++i) {
        const QJsonObject row = rows[i].toObject();
        SCOPED_TRACE(expected[i].port);
        EXPECT_EQ(row["port"], expected[i].port);
        EXPECT_EQ(row["kind"], "com");
        EXPECT_EQ(row["command"], "get");
        EXPECT_EQ(row["result"], expected[i].result);
        if (expected[i].reason) {
            EXPECT_TRUE(row["reason"].toString().startsWith(expected[i].reason)) << r.out;
        } else {
            EXPECT_TRUE(row["reason"].isNull()) << r.out;
        }
    }
    EXPECT_EQ(rows[0].toObject()["settings"].toObject()["baud_rate"], 115200);
    EXPECT_FALSE(AnyFrame(*silent, kGetConfiguration)) << "the silent reader was asked again";
    EXPECT_GT(silent->frames_received().size(), silentFrames) << "it was listed";
    EXPECT_TRUE(busy->frames_received().empty()) << "nothing goes to a port in use";

    r = box.run({"diff", "--all", box.write_file("lane.json", R"({"format":
        "stripewright-reader-settings", "version": 1, "read_mode": "auto"})")});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    for (const char* port : {"\nCOM4 ", "\nCOM5 "}) {
        const std::size_t row = r.out.find(port);
        ASSERT_NE(row, std::string::npos) << port << "\n" << r.out;
        const std::string line = r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1);
        EXPECT_NE(line.find(" unreachable "), std::string::npos) << line;
    }
}

// Each command, run with --json, prints exactly one JSON document on standard output, naming the
// reader it ran on and its result; a reader that cannot be reached is an object too.
TEST(CliFleet, EveryCommandPrintsOneJsonDocumentNamingItsReader) {
    CliSandbox box(115200, /*hid=*/false);
    const std::string lane = box.write_file("lane.json", R"({"format":
        "stripewright-reader-settings", "version": 1, "read_mode": "auto"})");
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* result;
        const char* field; // what the command found
    } cases[] = {
        {{"version"}, 0, "ok", "firmware"},
        {{"get"}, 0, "ok", "settings"},
        {{"save", box.file("saved.json")}, 0, "ok", "file"},
        {{"diff", lane}, 1, "differs", "differences"},
        {{"apply", lane}, 0, "ok", "steps"},
        {{"set", "track2.enabled=false"}, 0, "ok", "changed"},
        {{"apply", lane, "--dry-run"}, 0, nullptr, "would_send"},
        {{"reset"}, 0, "ok", "command"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", "COM3", "--json"});
        SCOPED_TRACE(args.front());
        const testproc::ProcessResult r = box.run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        const QJsonObject object = JsonObjectOf(r.out);
        EXPECT_EQ(object["kind"], "com") << r.out;
        EXPECT_EQ(object["port"], "COM3") << r.out;
        EXPECT_EQ(object["path"], QString::fromStdString(box.reader().tty_path())) << r.out;
        if (c.result) {
            EXPECT_EQ(object["result"], c.result) << r.out;
        }
        EXPECT_TRUE(object.contains(c.field)) << r.out;
    }

    const testproc::ProcessResult gone = box.run({"version", "--port", "COM7", "--json"});
    EXPECT_EQ(gone.exitCode, 1) << gone.out << gone.err;
    const QJsonObject object = JsonObjectOf(gone.out);
    EXPECT_EQ(object["port"], "COM7");
    EXPECT_EQ(object["result"], "unreachable");
    EXPECT_NE(object["reason"].toString().indexOf("not there"), -1) << gone.out;
    EXPECT_NE(gone.err.find("not there"), std::string::npos) << "diagnostics stay on stderr";
}

// apply reads first and sends only what differs: a second run sends no setting and says nothing
// changed; --force sends every setting; after a rate change the result names the new rate.
TEST(CliFleet, ApplyTwiceSendsNoSettingTheSecondTimeAndForceSendsThemAll) {
    CliSandbox box(115200, /*hid=*/false);
    const std::string file = box.write_file("lane.json", R"({"format":
        "stripewright-reader-settings", "version": 1, "read_mode": "auto",
        "data_error_output": false, "baud_rate": 19200})");
    const std::string readMode = frame({0x1B, 0x00, 0x03, 0x10, 0x18, 0x01});
    const std::string rate = frame({0x1B, 0x00, 0x03, 0x25, 0x12, 0x01});

    testproc::ProcessResult r = box.run({"apply", file, "--port", "COM3", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    QJsonObject result = JsonObjectOf(r.out);
    EXPECT_EQ(result["changed"], true) << r.out;
    EXPECT_EQ(result["baud_rate"], 19200) << "the rate the reader is at now";
    EXPECT_TRUE(AnyFrame(box.reader(), readMode));
    EXPECT_TRUE(AnyFrame(box.reader(), rate));

    const std::size_t before = frames_received(box.reader()).size();
    r = box.run({"apply", file, "--port", "COM3", "--baud", "19200"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("nothing to change"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unchanged: data_error_output = false, read_mode = auto, baud_rate = "
                         "19200"),
              std::string::npos)
        << r.out;
    std::vector<std::string> second = frames_received(box.reader());
    second.erase(second.begin(), second.begin() + static_cast<long>(before));
    EXPECT_EQ(second, (std::vector<std::string>{kGetConfiguration, kGetDataErrorOutput}))
        << "reads only";

    r = box.run({"apply", file, "--port", "COM3", "--baud", "19200", "--dry-run"});
    EXPECT_NE(r.out.find("would send 0 command(s)"), std::string::npos) << r.out;

    r = box.run({"apply", file, "--port", "COM3", "--baud", "19200", "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> all = frames_received(box.reader());
    const std::vector<std::string> forced(all.end() - 5, all.end());
    EXPECT_EQ(forced[1], readMode) << "--force sends what the reader holds";
    EXPECT_EQ(forced[2], rate);
    EXPECT_EQ(r.out.find("unchanged"), std::string::npos) << r.out;
}

} // namespace
