// A station of several readers, as a script sees it: every port is a row of list and --all with
// its state (answers, in use, silent), --all and --expect fail when a reader is not ok, every
// command prints one JSON document naming its reader, and apply sends only what differs. --all
// serves the readers at the same time, each in a run of its own, and still gives each reader's
// results in the order the readers are listed, with what that reader and no other answered.
#include "tests/cli/cli_sandbox.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clitest::CliSandbox;
using clitest::frame;
using clitest::frames_received;
using clitest::Holder;
using clitest::JsonArrayOf;
using clitest::JsonObjectOf;

const std::string kGetConfiguration = "1B 00 02 10 19 10";
const std::string kGetDataErrorOutput = "1B 00 02 10 1B 12";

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

std::unique_ptr<t830sim::VirtualReader> HidReader(const CliSandbox& box) {
    t830sim::Options options;
    options.device_map = box.map_dir();
    options.hid_devices = {t830sim::HidDeviceOptions{}};
    auto reader = std::make_unique<t830sim::VirtualReader>(options);
    EXPECT_EQ(reader->start(), "");
    return reader;
}

// Each reader of a station set apart by its track 1 start sentinel, so that an answer that
// reached another reader's results shows.
void MarkTrackOne(t830sim::VirtualReader& reader, char sentinel) {
    t830sim::Config config = reader.config();
    config.tracks[0].start_sentinel = static_cast<uint8_t>(sentinel);
    reader.set_config(config);
}

void Slow(t830sim::VirtualReader& reader, std::chrono::milliseconds by) {
    t830sim::Fault late;
    late.kind = t830sim::FaultKind::LateAnswer;
    late.delay = by;
    reader.set_fault(late);
}

// The frames a reader took since `from` of them.
std::vector<std::string> FramesSince(const t830sim::VirtualReader& reader, std::size_t from) {
    std::vector<std::string> all = frames_received(reader);
    all.erase(all.begin(), all.begin() + static_cast<long>(std::min(from, all.size())));
    return all;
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
    const std::size_t header = r.out.find("\nreader ");
    ASSERT_NE(header, std::string::npos) << r.out;
    const std::size_t column = r.out.find("differences", header) - header - 1;
    for (const char* port : {"\nCOM4 ", "\nCOM5 "}) {
        const std::size_t row = r.out.find(port);
        ASSERT_NE(row, std::string::npos) << port << "\n" << r.out;
        const std::string line = r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1);
        EXPECT_NE(line.find(" unreachable "), std::string::npos) << line;
        // The reason starts in the column under its heading.
        ASSERT_GT(line.size(), column) << r.out;
        EXPECT_NE(line[column], ' ') << r.out;
        EXPECT_EQ(line.substr(column - 2, 2), "  ") << r.out;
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
    EXPECT_EQ(object["path"], QString::fromStdString(box.file("no-such-port")))
        << "the device COM7 names";
    EXPECT_EQ(object["result"], "unreachable");
    EXPECT_NE(object["reason"].toString().indexOf("not there"), -1) << gone.out;
    EXPECT_NE(gone.err.find("not there"), std::string::npos) << "diagnostics stay on stderr";
}

// Every object a command prints has every key its command has, null where it does not apply:
// on a COM port (no product ID), over USB HID (no COM port, no rate) and on a port that leads
// nowhere (nothing found; apply and set changed nothing; the file is named all the same). Every
// entry of list has every key of list's, too.
TEST(CliFleet, EveryObjectCarriesEveryKeyNullWhereItDoesNotApply) {
    const CliSandbox box;
    const QString lane = QString::fromStdString(box.write_file("lane.json", R"({"format":
        "stripewright-reader-settings", "version": 1, "read_mode": "auto"})"));
    const QString saved = QString::fromStdString(box.file("saved.json"));
    const QStringList apply{"file",        "steps",    "skipped", "changed",
                            "differences", "settings", "before"};
    const struct {
        QStringList args;
        QString file; // the file the object names
        QStringList keys;
    } commands[] = {
        {{"version"}, {}, {"firmware"}},
        {{"get"}, {}, {"settings"}},
        {{"save", saved}, saved, {"file", "settings"}},
        {{"apply", lane}, lane, apply},
        {{"diff", lane}, lane, {"file", "differences", "settings"}},
        {{"set", "read_mode=auto"}, "the command line", apply},
        {{"apply", lane, "--dry-run"},
         lane,
         {"file", "would_send", "unchanged", "skipped", "differences", "settings"}},
        {{"reset"}, {}, {}},
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool reached;
        QStringList nulls; // reader keys that do not apply
    } readers[] = {
        {"COM3", {"--port", "COM3"}, true, {"product_id", "reason"}},
        {"HID", {"--hid"}, true, {"port", "baud_rate", "reason"}},
        {"COM7", {"--port", "COM7"}, false, {"product_id", "baud_rate"}},
    };
    for (const auto& reader : readers)
        for (const auto& command : commands) {
            std::vector<std::string> args{"--json"};
            for (const QString& a : command.args)
                args.push_back(a.toStdString());
            args.insert(args.end(), reader.args.begin(), reader.args.end());
            SCOPED_TRACE(std::string(reader.name) + " " + args[1]);
            const testproc::ProcessResult r = box.run(args);
            EXPECT_EQ(r.exitCode == 0, reader.reached) << r.out << r.err;
            const QJsonObject object = JsonObjectOf(r.out);
            for (const char* key :
                 {"kind", "port", "path", "baud_rate", "product_id", "command", "result", "reason"})
                EXPECT_TRUE(object.contains(key)) << key << "\n" << r.out;
            for (const QString& key : reader.nulls)
                EXPECT_TRUE(object[key].isNull()) << key.toStdString() << "\n" << r.out;
            for (const QString& key : command.keys) {
                EXPECT_TRUE(object.contains(key)) << key.toStdString() << "\n" << r.out;
                if (reader.reached || key == "file")
                    continue;
                if (key == "changed") {
                    EXPECT_EQ(object[key], false) << r.out;
                } else {
                    EXPECT_TRUE(object[key].isNull()) << key.toStdString() << "\n" << r.out;
                }
            }
            if (!command.file.isEmpty()) {
                EXPECT_EQ(object["file"], command.file) << r.out;
            }
        }

    const testproc::ProcessResult listed = box.run({"list", "--json"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    const QJsonArray entries = JsonObjectOf(listed.out)["readers"].toArray();
    ASSERT_EQ(entries.size(), 2) << listed.out;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        SCOPED_TRACE(entry["kind"].toString().toStdString());
        for (const char* key : {"kind", "port", "path", "product_id", "baud_rate", "state",
                                "answers", "firmware", "problem", "stable_name"})
            EXPECT_TRUE(entry.contains(key)) << key << "\n" << listed.out;
        EXPECT_TRUE(entry["problem"].isNull()) << "it answers";
        const bool com = entry["kind"] == "com";
        EXPECT_EQ(entry["port"].isNull(), !com) << listed.out;
        EXPECT_EQ(entry["baud_rate"].isNull(), !com) << listed.out;
        EXPECT_EQ(entry["product_id"].isNull(), com) << listed.out;
    }
}

// apply --all --dry-run: each reader is read and planned in a run of its own, one object a reader
// with the frames it would be sent and how it differs, a silent one a row; not one setting goes
// out. The frames planned are the very frames apply --all then sends.
TEST(CliFleet, AllDryRunPlansEveryReaderSendsNoSettingAndApplySendsThePlan) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "several virtual readers");
    CliSandbox box(115200, /*hid=*/false);
    const auto same = ComReader(box, 4, false);
    const auto silent = ComReader(box, 5, true);
    const auto hid = HidReader(box);
    t830sim::Config holds = same->config();
    holds.read_mode = 1;
    holds.tracks[1].enabled = 0;
    same->set_config(holds);
    const std::string file = box.write_file("lane.json", R"({"format":
        "stripewright-reader-settings", "version": 1, "read_mode": "auto", "baud_rate": 115200,
        "tracks": [null, {"enabled": false}, null]})");
    const std::vector<t830sim::VirtualReader*> readers{&box.reader(), same.get(), silent.get(),
                                                       hid.get()};
    const std::set<std::string> reads{frame({0x1B, 0x00, 0x02, 0x25, 0x21}), kGetConfiguration,
                                      kGetDataErrorOutput};
    // The frames each reader took that are no request to read.
    auto settingsSent = [&](std::size_t reader, std::size_t from) {
        std::vector<std::string> sent;
        for (const std::string& f : FramesSince(*readers[reader], from))
            if (!reads.count(f))
                sent.push_back(f);
        return sent;
    };

    testproc::ProcessResult r = box.run({"apply", file, "--all", "--dry-run", "--json"});
    EXPECT_EQ(r.exitCode, 1) << "the silent reader is not ok\n" << r.out << r.err;
    const QJsonArray rows = JsonArrayOf(r.out);
    const struct {
        const char* result;
        QStringList differences; // keys; empty: none
        int frames;              // would_send; -1: null
        bool skipsRate;
    } expected[] = {
        {"ok", {"read_mode", "track2.enabled"}, 2, false},
        {"ok", {}, 0, false},
        {"unreachable", {}, -1, false},
        {"ok", {"read_mode", "track2.enabled"}, 2, true},
    };
    ASSERT_EQ(rows.size(), 4) << r.out;
    std::vector<std::vector<std::string>> planned(4);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject row = rows[static_cast<int>(i)].toObject();
        EXPECT_EQ(row["command"], "dry-run") << r.out;
        EXPECT_EQ(row["result"], expected[i].result) << r.out;
        EXPECT_EQ(row["file"], QString::fromStdString(file)) << r.out;
        EXPECT_TRUE(settingsSent(i, 0).empty());
        if (expected[i].frames < 0) {
            EXPECT_TRUE(row["would_send"].isNull()) << r.out;
            continue;
        }
        QStringList keys;
        for (const QJsonValue& d : row["differences"].toArray())
            keys.append(d.toObject()["key"].toString());
        EXPECT_EQ(keys, expected[i].differences) << r.out;
        EXPECT_EQ(row["settings"].toObject()["read_mode"],
                  i == 1 ? QJsonValue("auto") : QJsonValue())
            << "what the reader holds\n"
            << r.out;
        const QJsonArray frames = row["would_send"].toArray();
        EXPECT_EQ(frames.size(), expected[i].frames) << r.out;
        for (const QJsonValue& f : frames)
            planned[i].push_back(f.toObject()["frame"].toString().toStdString());
        EXPECT_EQ(row["skipped"].toArray().size(), expected[i].skipsRate ? 1 : 0) << r.out;
    }

    // The summary: what each reader would be sent, and how it differs.
    r = box.run({"apply", file, "--all", "--dry-run"});
    for (const auto& [reader, row] :
         {std::pair<const char*, const char*>{"COM3 at",
                                              " would send   2: read_mode, track2.enabled\n"},
          {"COM4 at", " unchanged    0\n"}}) {
        const std::size_t at = r.out.find(std::string("\n") + reader);
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at);
        EXPECT_NE(line.find(row), std::string::npos) << line;
    }

    std::vector<std::size_t> before;
    for (const t830sim::VirtualReader* reader : readers)
        before.push_back(reader->frames_received().size());
    r = box.run({"apply", file, "--all"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(settingsSent(i, before[i]), planned[i]) << i << "\n" << r.out;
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

// On a terminal each reader's line comes as soon as its run ends, with its result: the fast
// COM3's while the silent COM1, listed first, is still being asked. The summary keeps the listed
// order.
TEST(CliFleet, OnATerminalEachReaderIsToldAsItEndsAndTheSummaryKeepsTheListedOrder) {
    using namespace std::chrono_literals;
    CliSandbox box(115200, /*hid=*/false);
    const auto silent = ComReader(box, 1, true);
    clitest::Running cli(box, {"get", "--all"}, clitest::Running::ErrorTo::Terminal);
    ASSERT_TRUE(cli.started());
    std::vector<std::string> ends; // the lines that tell a run's end, as they came
    for (std::string line; ends.size() < 2 && !(line = cli.line(true, 30s)).empty();)
        if (line.find(" of 2)") != std::string::npos)
            ends.push_back(line);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0], "COM3: ok (1 of 2)");
    EXPECT_EQ(ends[1].rfind("COM1: unreachable (2 of 2): silent: no answer at any rate tried", 0),
              0u)
        << ends[1];
    EXPECT_EQ(cli.wait(30s), 1);
    const std::string out = cli.rest();
    const std::size_t com1 = out.find("\nCOM1  ");
    const std::size_t com3 = out.find("\nCOM3 at 115200 bit/s  ok");
    EXPECT_TRUE(com1 < com3 && com3 != std::string::npos) << out;
}

// Six readers served at once: one silent, one slow, one pulled out while it is being read, one
// above COM10 and one over USB HID. Every reader is a row in the order list gives, each row
// carries the settings of its own reader (the same as that reader alone gives), and the run fails
// for the two that did not answer.
TEST(CliFleet, AllServesReadersAtOnceAndGivesEachItsOwnResultInListedOrder) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "several virtual readers");
    using namespace std::chrono_literals;
    CliSandbox box(115200, /*hid=*/false);
    const auto silent = ComReader(box, 4, true);
    const auto slow = ComReader(box, 6, false);
    const auto pulled = ComReader(box, 7, false);
    const auto high = ComReader(box, 12, false);
    const auto hid = HidReader(box);
    MarkTrackOne(box.reader(), '!');
    MarkTrackOne(*slow, '#');
    MarkTrackOne(*pulled, '&');
    MarkTrackOne(*high, '*');
    MarkTrackOne(*hid, '@');
    Slow(*slow, 900ms);
    Slow(*pulled, 600ms);

    // Pulled out while its settings are being read: it answers too late for the short wait, so
    // three version requests found it (one unanswered, two at the whole wait), and the fourth
    // frame is the first of get.
    std::thread puller([&pulled] {
        if (pulled->wait_for_frames(4, 60s))
            pulled->unplug();
    });
    const testproc::ProcessResult r = box.run({"get", "--all", "--json"});
    puller.join();
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const QJsonArray rows = JsonArrayOf(r.out);
    const struct {
        const char* port;
        const char* result;
        t830sim::VirtualReader* reader;
    } expected[] = {
        {"COM3", "ok", &box.reader()}, {"COM4", "unreachable", nullptr}, {"COM6", "ok", slow.get()},
        {"COM7", "failed", nullptr},   {"COM12", "ok", high.get()},      {nullptr, "ok", hid.get()},
    };
    ASSERT_EQ(rows.size(), 6) << r.out << r.err;
    for (int i = 0; i < 6; ++i) {
        const QJsonObject row = rows[i].toObject();
        SCOPED_TRACE(i);
        if (expected[i].port) {
            EXPECT_EQ(row["port"], expected[i].port) << r.out;
        } else {
            EXPECT_EQ(row["path"], QString::fromStdString(hid->hid_node_path(0))) << r.out;
        }
        EXPECT_EQ(row["result"], expected[i].result) << r.out << r.err;
        if (!expected[i].reader)
            continue;
        const std::vector<std::string> alone =
            expected[i].port
                ? std::vector<std::string>{"get", "--json", "--port", expected[i].port}
                : std::vector<std::string>{"get", "--json", "--device", hid->hid_node_path(0)};
        const testproc::ProcessResult one = box.run(alone);
        EXPECT_EQ(one.exitCode, 0) << one.out << one.err;
        EXPECT_EQ(row["settings"], JsonObjectOf(one.out)["settings"]) << r.out << one.out;
    }
    EXPECT_NE(r.err.find("COM4: silent: no answer"), std::string::npos) << r.err;
    EXPECT_FALSE(AnyFrame(*silent, kGetConfiguration)) << "the silent reader was asked again";
}

// Served at once, each reader takes the very frames it takes when the readers are served one at
// a time (--jobs 1), and the text comes out the same, each reader's block whole and in the listed
// order although the slow one ends last. list finds the reader above COM10 as well.
TEST(CliFleet, AtOnceEachReaderTakesTheFramesOfOneAtATimeAndTheTextIsTheSame) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "several virtual readers");
    using namespace std::chrono_literals;
    CliSandbox box(115200, /*hid=*/false);
    const auto slow = ComReader(box, 5, false);
    const auto high = ComReader(box, 12, false);
    const auto hid = HidReader(box);
    MarkTrackOne(*slow, '#');
    MarkTrackOne(*high, '*');
    MarkTrackOne(*hid, '@');
    Slow(*slow, 400ms);
    const std::vector<t830sim::VirtualReader*> readers{&box.reader(), slow.get(), high.get(),
                                                       hid.get()};

    const testproc::ProcessResult listed = box.run({"list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    const std::size_t com3 = listed.out.find("COM3  115200 bit/s");
    const std::size_t com5 = listed.out.find("COM5  115200 bit/s");
    const std::size_t com12 = listed.out.find("COM12  115200 bit/s  T830P-SIM 1.00");
    const std::size_t usb = listed.out.find("HID   " + hid->hid_node_path(0));
    EXPECT_TRUE(com3 < com5 && com5 < com12 && com12 < usb && usb != std::string::npos)
        << listed.out;

    const std::string file = box.write_file("lane.json", R"({"format":
        "stripewright-reader-settings", "version": 1, "read_mode": "auto",
        "data_error_output": false})");
    std::vector<std::vector<std::string>> frames[2];
    std::string out[2];
    for (int run = 0; run < 2; ++run) {
        std::vector<std::size_t> before;
        for (const t830sim::VirtualReader* reader : readers)
            before.push_back(reader->frames_received().size());
        std::vector<std::string> args{"apply", "--all", "--force", file};
        if (run == 0)
            args.insert(args.end(), {"--jobs", "1"});
        const testproc::ProcessResult r = box.run(args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        out[run] = r.out;
        for (std::size_t i = 0; i < readers.size(); ++i)
            frames[run].push_back(FramesSince(*readers[i], before[i]));
    }
    for (std::size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(frames[0][i].size(), 5u) << "found, read, set, read back";
        EXPECT_EQ(frames[1][i], frames[0][i]);
    }
    EXPECT_EQ(out[1], out[0]);
    const std::size_t a = out[1].find("\nCOM3 at 115200 bit/s ");
    const std::size_t b = out[1].find("\nCOM5 at 115200 bit/s ");
    const std::size_t c = out[1].find("\nCOM12 at 115200 bit/s ");
    EXPECT_TRUE(a < b && b < c && c != std::string::npos) << out[1];
}

// A stop signal to --all reaches the reader being served, whose run ends after the command in
// flight, and the readers not reached yet are rows that say so; nothing is sent to them.
TEST(CliFleet, AStopSignalReachesTheReadersBeingServedAndTheRestSayNotDone) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "fault injection");
    using namespace std::chrono_literals;
    CliSandbox box(115200, /*hid=*/false);
    const auto second = ComReader(box, 4, false);
    Slow(box.reader(), 300ms);
    const std::string file = box.write_file("lane.json", R"({"format":
        "stripewright-reader-settings", "version": 1, "read_mode": "auto",
        "output_interface": "usb_keyboard", "data_error_output": false})");
    clitest::Running cli(box, {"apply", "--all", "--jobs", "1", file});
    ASSERT_TRUE(cli.started());
    // Found (too late for the short wait, so three version requests), read first (two), the
    // first setting under way.
    ASSERT_TRUE(box.reader().wait_for_frames(6, 30s));
    EXPECT_EQ(cli.stop(SIGTERM, 30s), 143);
    const std::string out = cli.rest();
    EXPECT_NE(out.find("\nCOM3 at 115200 bit/s  failed    stopped by SIGTERM"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\nCOM4                  not done  stopped by SIGTERM\n"), std::string::npos)
        << out;
    EXPECT_TRUE(second->frames_received().empty());
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    while (proc != nullptr)
        if (const dirent* entry = readdir(proc)) {
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
                continue;
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const std::size_t close = text.rfind(')');
            int pid = 0, ppid = 0;
            char state = 0;
            if (close != std::string::npos && std::sscanf(entry->d_name, "%d", &pid) == 1 &&
                std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
                ppid == parent)
                children.push_back(pid);
        } else {
            closedir(proc);
            proc = nullptr;
        }
    return children;
}

// Running, not a zombie waiting to be reaped.
bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Killed outright, the run that serves many readers leaves none of its members behind holding a
// port: each ends as a stop signal would end it.
TEST(CliFleet, KillingTheRunEndsItsMembers) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "fault injection");
    using namespace std::chrono_literals;
    CliSandbox box(115200, /*hid=*/false);
    // Each answer 1.5 s late: found while listing, then read and set, four settings in all, each
    // command as slow.
    const auto slow = ComReader(box, 4, false);
    Slow(*slow, 1500ms);
    const std::string file = box.write_file("lane.json", R"({"format":
        "stripewright-reader-settings", "version": 1, "read_mode": "auto",
        "output_interface": "usb_keyboard", "data_error_output": false,
        "tracks": [null, {"enabled": false}, null]})");
    clitest::Running cli(box, {"apply", "--all", "--force", "--timeout", "600", file});
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(slow->wait_for_frames(2, 30s));
    const std::vector<pid_t> members = ChildrenOf(cli.pid());
    ASSERT_FALSE(members.empty());
    kill(cli.pid(), SIGKILL);
    cli.wait(10s);
    // A member left behind would go on for five more commands, 1.5 s each.
    const auto deadline = std::chrono::steady_clock::now() + 4s;
    for (pid_t member : members) {
        while (Alive(member) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(Alive(member)) << "member " << member << " outlived the run";
    }
    EXPECT_EQ(slow->frames_received().size(), 2u) << "nothing is sent after the run died";
}

} // namespace
