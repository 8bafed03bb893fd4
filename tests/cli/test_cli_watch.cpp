// watch: the card data a serial reader sends, one swipe a line, until Ctrl-C.
#include "tests/cli/cli_sandbox.h"
#include "tools/cli/CardNumbers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using clitest::CliSandbox;
using clitest::Running;
using namespace std::chrono_literals;

// Calls MaskCardNumbers directly, with no reader and no process. Two rules meet in the table: a
// number where the track layout puts the account number is masked whatever its length or check
// digit, while a number elsewhere needs 13 to 19 digits and a passing Luhn check. Either way the
// first six and last four digits stay and each digit between becomes a star, so 16 digits show 6 +
// 6 stars + 4 and 13 digits show 6 + 3 stars + 4. Spaces and dashes keep their places.
TEST(CardNumbers, MasksTheTracksAccountNumbersAndLuhnValidNumbersInAnyGrouping) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"%B4111111111111111^SIM/TEST CARD^2512101?", "%B411111******1111^SIM/TEST CARD^2512101?"},
        {";4111111111111111=2512101?", ";411111******1111=2512101?"},
        {"4111111111111112", "4111111111111112"},         // fails the check
        {"411111111111", "411111111111"},                 // 12 digits
        {"4222222222222", "422222***2222"},               // 13 digits
        {"4111111111111111110", "411111*********1110"},   // 19 digits
        {"41111111111111111103", "41111111111111111103"}, // 20 digits, the first 19 pass
        {"x4111111111111111y6011000990139424", "x411111******1111y601100******9424"},
        {"", ""},
        {"4111111111111111?\x05", "411111******1111?\x05"},
        // The account number where the track's layout puts it, whatever its check digit or length.
        {"+014111111111111111=7240000000000=0?", "+01411111******1111=7240000000000=0?"},
        {";41111111111111111112=2512?", ";411111**********1112=2512?"},
        {";411111111112=2512?", ";411111**1112=2512?"},
        {"%B4111 1111 1111 1111^DOE/J^2512?", "%B4111 11** **** 1111^DOE/J^2512?"},
        // Groups with single spaces or dashes between them, anywhere.
        {"B4111-1111-1111-1111^DOE", "B4111-11**-****-1111^DOE"},
        {"card 4111 1111 1111 1111 ok", "card 4111 11** **** 1111 ok"},
        {"ref 1234 4111111111111111", "ref 1234 411111******1111"},
        {"4111  1111 1111 1111", "4111  1111 1111 1111"}, // two spaces part the groups
        {"^7240000000000=", "^7240000000000="},           // a later field, failing the check
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskCardNumbers(c.text), c.shown) << c.text;
}

// Runs watch once for each pairing of text or JSON with masked or whole numbers, all against the
// same virtual reader. Card lines are read with line(), notices with line(true).
TEST(CliWatch, PrintsEachSwipeOnALineOfItsOwnUntilInterrupted) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "swipes on demand");
    CliSandbox box;
    t830sim::Config auto_read = box.reader().config();
    // Changes read_mode in a copy of the current configuration, so the track format stays as the
    // reader had it.
    auto_read.read_mode = 1;
    box.reader().set_config(auto_read);

    const std::string masked = "411111******1111", whole = "4111111111111111";
    for (bool json : {false, true})
        for (bool show : {false, true}) {
            SCOPED_TRACE(std::string(json ? "--json" : "text") + (show ? ", whole numbers" : ""));
            std::vector<std::string> args{"watch", "--port", "COM3"};
            if (json)
                args.push_back("--json");
            if (show)
                args.push_back("--show-card-numbers");
            Running watch(box, args);
            ASSERT_TRUE(watch.started());
            // The first swipe waits for this notice; one sent while watch was still starting could
            // go out with nothing listening.
            ASSERT_NE(watch.line(true).find("watching COM3"), std::string::npos);

            const std::string& pan = show ? whole : masked;
            t830sim::Swipe card = t830sim::test_card();
            // The same card goes through twice and must give two lines: a repeat is not dropped,
            // and watch keeps running after the first.
            for (int swipe = 0; swipe < 2; ++swipe) {
                box.reader().swipe(card);
                const std::string line = watch.line();
                if (json) {
                    // rfind with position 0 matches at the start of the line only, so any text
                    // ahead of the object fails.
                    EXPECT_EQ(line.rfind("{", 0), 0u) << line;
                    EXPECT_NE(line.find("\"tracks\":{\"1\":\"%B" + pan +
                                        "^SIM/TEST CARD^2512101?\",\"2\":\";" + pan +
                                        "=2512101?\"}"),
                              std::string::npos)
                        << line;
                    // The JSON carries the card data a second time under "text", so masking has to
                    // reach both places.
                    EXPECT_NE(line.find("\"text\":\"%B" + pan), std::string::npos) << line;
                } else {
                    EXPECT_EQ(line, "%B" + pan + "^SIM/TEST CARD^2512101?  ;" + pan + "=2512101?");
                }
                // Searches the entire line, so a whole number in a field the checks above do not
                // name fails too.
                if (!show) {
                    EXPECT_EQ(line.find(whole), std::string::npos) << line;
                }
            }
            EXPECT_EQ(watch.stop(SIGINT), 0);
        }
}

// Exit status 2 is the refusal of a command line; a run that starts and then loses its reader ends
// with 1.
TEST(CliWatch, ShowCardNumbersGoesWithWatchOnly) {
    CliSandbox box;
    const testproc::ProcessResult r = box.run({"get", "--port", "COM3", "--show-card-numbers"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--show-card-numbers goes with watch"), std::string::npos) << r.err;
}

// A card whose numbers carry `n`, so the order of the lines shows; `track3` puts data on track 3.
t830sim::Swipe numbered_card(int n, bool track3) {
    // Padding to two digits keeps the account number at 16 digits for n from 0 to 99. The varying
    // digits are the last two, which masking leaves visible: card 7 shows as 411111******1007.
    const std::string nn = (n < 10 ? "0" : "") + std::to_string(n);
    // The data has no sentinels or line ends, since those belong to the reader's track format. A
    // default Track stands for a track the card lacks.
    return {t830sim::Track::present("B41111111111110" + nn + "^CARD " + nn + "^2512101"),
            t830sim::Track::present("41111111111110" + nn + "=2512101"),
            track3 ? t830sim::Track::present("99" + nn + "=1234") : t830sim::Track{}};
}

// What watch shows of a card as `format` sends it: each track with its sentinels, one piece a
// track when the tracks end in CR or LF, else one piece for the whole swipe.
std::vector<std::string> expected_pieces(const std::array<t830sim::TrackFormat, 3>& format,
                                         const t830sim::Swipe& card) {
    // Pieces without a suffix gather in `whole`, which is added last. That keeps track order only
    // while the enabled tracks all have a suffix or all lack one, as in the formats used here.
    std::vector<std::string> pieces;
    std::string whole;
    for (size_t t = 0; t < 3; ++t) {
        // A track counts only if the format enables it and the card has it; either one missing
        // leaves no empty piece behind.
        if (!format[t].enabled || card[t].state == t830sim::TrackState::Absent)
            continue;
        std::string piece;
        // A sentinel of zero means none is sent, so it must not be added as a NUL character.
        if (format[t].start_sentinel)
            piece += static_cast<char>(format[t].start_sentinel);
        piece += card[t].data;
        if (format[t].end_sentinel)
            piece += static_cast<char>(format[t].end_sentinel);
        // The suffix decides where to cut but is not part of the piece. With suffixes, card 0
        // gives three pieces, the last "+9900=1234?"; without them the three tracks run together
        // as one.
        if (format[t].suffix)
            pieces.push_back(piece);
        else
            whole += piece;
    }
    if (!whole.empty())
        pieces.push_back(whole);
    return pieces;
}

// The tracks watch --json shows of a card as `format` sends it: each with its number and
// sentinels.
std::vector<std::pair<int, std::string>>
expected_tracks(const std::array<t830sim::TrackFormat, 3>& format, const t830sim::Swipe& card) {
    // Unlike expected_pieces, this ignores the suffix: the JSON splits tracks by number even when
    // they arrive as one unbroken run. Index 0 becomes track 1.
    std::vector<std::pair<int, std::string>> tracks;
    for (size_t t = 0; t < 3; ++t) {
        if (!format[t].enabled || card[t].state == t830sim::TrackState::Absent)
            continue;
        std::string text;
        if (format[t].start_sentinel)
            text += static_cast<char>(format[t].start_sentinel);
        text += card[t].data;
        if (format[t].end_sentinel)
            text += static_cast<char>(format[t].end_sentinel);
        tracks.emplace_back(static_cast<int>(t) + 1, text);
    }
    return tracks;
}

TEST(CliWatch, SwipesInQuickSuccessionComeOutOneALineInOrder) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "swipes on demand");
    using Format = std::array<t830sim::TrackFormat, 3>;
    // Each entry gives start sentinel, end sentinel, suffix and enabled flag, in that order.
    const Format all{{{'%', '?', 3, 1}, {';', '?', 3, 1}, {'+', '?', 3, 1}}};
    const Format noTrack3CrOnly{{{'%', '?', 1, 1}, {';', '?', 1, 1}, {'+', '?', 1, 0}}};
    const Format endSentinelsOnly{{{'%', '?', 0, 1}, {';', '?', 0, 1}, {'+', '?', 0, 1}}};
    // The 100 ms gaps are shorter than the 300 ms of quiet that ends a swipe when the package
    // format is unknown, so a pause of that length cannot be what parts these swipes. The 0 ms
    // case removes the pause altogether.
    const struct {
        const char* what;
        Format format;
        bool track3; // the cards carry track 3
        int count;
        std::chrono::milliseconds gap;
    } cases[] = {
        {"every enabled track on the card", all, true, 10, 100ms},
        {"the card has no track 3 (the next swipe's track 1 ends it)", all, false, 10, 100ms},
        {"track 3 off, tracks end in CR, all at once", noTrack3CrOnly, false, 30, 0ms},
        {"tracks end in their end sentinel alone", endSentinelsOnly, true, 10, 100ms},
    };
    CliSandbox box;
    for (const auto& c : cases) {
        // The format is set before watch starts because watch asks the reader for it. The reader
        // is shared by all cases, so each sets its own tracks.
        t830sim::Config config = box.reader().config();
        config.read_mode = 1;
        config.tracks = c.format;
        box.reader().set_config(config);
        for (bool json : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (json ? ", --json" : ", text"));
            std::vector<std::string> args{"watch", "--port", "COM3"};
            if (json)
                args.push_back("--json");
            Running watch(box, args);
            ASSERT_TRUE(watch.started());
            const std::string first = watch.line(true);
            ASSERT_NE(first.find("watching COM3"), std::string::npos) << first;

            // All swipes are sent before any card line is read, so the output has to hold every
            // one of them in order.
            for (int n = 0; n < c.count; ++n) {
                if (n > 0)
                    std::this_thread::sleep_for(c.gap);
                box.reader().swipe(numbered_card(n, c.track3));
            }
            for (int n = 0; n < c.count; ++n) {
                // Card 04's numbers pass the Luhn check and come out masked.
                std::string expected;
                if (json) {
                    const std::vector<std::pair<int, std::string>> tracks =
                        expected_tracks(c.format, numbered_card(n, c.track3));
                    // The closing brace is part of the expected text, so a track too many fails as
                    // well as one missing. Card 7 with track 3 off gives
                    // "tracks":{"1":"%B411111******1007^CARD
                    // 07^2512101?","2":";411111******1007=2512101?"}.
                    expected = "\"tracks\":{";
                    for (size_t i = 0; i < tracks.size(); ++i)
                        expected += (i ? ",\"" : "\"") + std::to_string(tracks[i].first) + "\":\"" +
                                    MaskCardNumbers(tracks[i].second) + "\"";
                    expected += "}";
                } else {
                    // Expected text is masked with the same function the CardNumbers test covers,
                    // so this test is about splitting and order. Pieces are joined by two spaces.
                    const std::vector<std::string> pieces =
                        expected_pieces(c.format, numbered_card(n, c.track3));
                    for (size_t i = 0; i < pieces.size(); ++i)
                        expected += (i ? "  " : "") + MaskCardNumbers(pieces[i]);
                }
                const std::string line = watch.line();
                // A JSON line has other fields too, so only its start and its tracks are compared;
                // a text line must match in full.
                const bool good =
                    json ? line.rfind("{", 0) == 0 && line.find(expected) != std::string::npos
                         : line == expected;
                // Once swipes are joined the lines that should follow never come.
                if (!good) {
                    ADD_FAILURE() << "swipe " << n << ": expected " << expected << "\n got "
                                  << line.substr(0, 200) << (line.size() > 200 ? "..." : "");
                    // Leaves only the reading loop, so watch is still stopped below and the
                    // remaining cases run.
                    break;
                }
            }
            EXPECT_EQ(watch.stop(SIGINT), 0);
        }
    }
}

TEST(CliWatch, WithoutThePackageFormatASwipeEndsWhenTheLineGoesQuiet) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "fault injection");
    CliSandbox box;
    t830sim::Config auto_read = box.reader().config();
    auto_read.read_mode = 1;
    box.reader().set_config(auto_read);
    t830sim::Fault refuse;
    refuse.kind = t830sim::FaultKind::ErrorStatus;
    // Set before watch starts, so its request for the configuration is refused. Swipes are not
    // answers to a request and still come through.
    box.reader().set_fault(refuse);

    Running watch(box, {"watch", "--port", "COM3"});
    ASSERT_TRUE(watch.started());
    ASSERT_NE(watch.line(true).find("watching COM3"), std::string::npos);
    // The second notice, after the one naming the port, says why watch falls back to timing and
    // which quiet time it uses.
    const std::string note = watch.line(true);
    EXPECT_NE(note.find("cannot read the reader's package format: get configuration: refused by "
                        "the reader (status 0x05); a swipe ends once the line has been quiet "
                        "300 ms"),
              std::string::npos)
        << note;
    for (int n = 0; n < 2; ++n) {
        if (n > 0)
            std::this_thread::sleep_for(1s);
        box.reader().swipe(numbered_card(n, false));
    }
    // The account numbers are masked where the tracks carry them, check digit or not.
    EXPECT_EQ(watch.line(), "%B411111******1000^CARD 00^2512101?  ;411111******1000=2512101?");
    EXPECT_EQ(watch.line(), "%B411111******1001^CARD 01^2512101?  ;411111******1001=2512101?");
    EXPECT_EQ(watch.stop(SIGINT), 0);
}

// No signal is sent here: watch must notice the loss and end by itself, with status 1 where Ctrl-C
// gives 0.
TEST(CliWatch, EndsWithAReasonWhenTheReaderGoesAway) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "unplugging");
    CliSandbox box(115200, /*hid=*/false);
    Running watch(box, {"watch", "--port", "COM3"});
    ASSERT_TRUE(watch.started());
    ASSERT_NE(watch.line(true).find("watching COM3"), std::string::npos);
    box.reader().unplug();
    const std::string reason = watch.line(true);
    EXPECT_NE(reason.find("COM3 at 115200 bit/s has gone (the reader unplugged"), std::string::npos)
        << reason;
    EXPECT_EQ(watch.wait(), 1);
}

TEST(CliWatch, NeedsACommPort) {
    CliSandbox box;
    const testproc::ProcessResult r = box.run({"watch", "--hid"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("watch needs a COM port"), std::string::npos) << r.err;
}

} // namespace
