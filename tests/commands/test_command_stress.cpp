#include "tests/link/link_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using linktest::LinkRig;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kLineDelay{100};

struct Interval {
    Clock::time_point begin, end;
    bool overlaps(const Interval& o) const { return begin <= o.end && o.begin <= end; }
};

// Cards are swiped at random moments while commands run back to back with short gaps: a
// command's answer is never taken by the background reader, a card swiped between two
// commands always arrives whole, and so does a card that meets a command: the virtual reader
// sends a card and an answer each in one piece, so their bytes never interleave, and the card
// bytes in a command's read are the card's. Only a command that went without answer, and the
// settling of the line before the next one, may drop a card.
TEST(CommandStress, CardsAndCommandsNeverTakeEachOthersBytes) {
    constexpr int kCom = 5;
    LinkRig rig({.com = kCom});
    CReaderLink& link = *rig.link;
    t830sim::Config config = rig.reader().config();
    config.read_mode = 1;
    config.output_interface = 1;
    config.baud_code = 5;
    rig.reader().set_config(config);
    ASSERT_EQ(link.OpenSerial(kCom, 115200), 1);
    link.SetSerialTimeouts(100, 200, 200, 100, 100);

    std::atomic<bool> done{false};
    std::mutex record;
    std::vector<std::pair<Interval, std::string>> swipes; // when, and the bytes it sent
    std::thread swiper([&] {
        std::mt19937 random(830);
        int card = 0;
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40 + random() % 400));
            t830sim::Swipe tracks;
            tracks[0] = t830sim::Track::present("B" + std::to_string(100000 + card++) + "^CARD");
            Interval when{Clock::now(), {}};
            t830sim::SwipeOutcome outcome = rig.reader().swipe(tracks);
            // The reader's own thread puts the bytes on the line a moment after swipe() returns:
            // a card counts as between commands only if that moment is too.
            when.end = Clock::now() + kLineDelay;
            std::lock_guard<std::mutex> lock(record);
            swipes.emplace_back(when, std::string(outcome.bytes.begin(), outcome.bytes.end()));
        }
    });

    std::vector<Interval> commands;
    std::vector<bool> answered;
    std::mt19937 random(17);
    int failures = 0;
    for (int i = 0; i < 500; ++i) {
        Interval when{Clock::now(), {}};
        CString version;
        const int ok = link.GetFirmwareVersion(Serial, version);
        when.end = Clock::now();
        commands.push_back(when);
        answered.push_back(ok != 0);
        if (ok)
            ASSERT_EQ(version.str(), u"T830P-SIM 1.00") << "command " << i << " took other bytes";
        else
            ++failures;
        // Mostly short gaps, so that cards keep meeting commands, and some long enough for a
        // card to fall between two of them.
        const int gap = random() % 4 == 0 ? 150 + random() % 150 : random() % 60;
        std::this_thread::sleep_for(std::chrono::milliseconds(gap));
    }
    done = true;
    swiper.join();
    Sleep(1000); // the last card's read ends 100 ms after its last byte

    const std::u16string received = rig.received();
    for (char16_t ch : received)
        ASSERT_NE(ch, 0x1C) << "an answer reached the card text";
    int whole = 0, overlapping = 0, overlappingKept = 0;
    for (const auto& [when, bytes] : swipes) {
        bool overlapped = false, mayBeDropped = false;
        for (size_t i = 0; i < commands.size(); ++i) {
            if (!when.overlaps(commands[i]))
                continue;
            overlapped = true;
            mayBeDropped = mayBeDropped || !answered[i] || (i > 0 && !answered[i - 1]);
        }
        const std::u16string expected(bytes.begin(), bytes.end());
        const bool kept = received.find(expected) != std::u16string::npos;
        if (overlapped) {
            ++overlapping;
            overlappingKept += kept ? 1 : 0;
            if (!mayBeDropped) {
                EXPECT_TRUE(kept) << "lost or split a card that met a command: " << bytes;
            }
            continue;
        }
        ++whole;
        EXPECT_NE(received.find(expected), std::u16string::npos) << "lost a card: " << bytes;
    }
    EXPECT_GT(whole, 0) << "no card fell between commands; the test proved nothing";
    EXPECT_GT(overlapping, 0) << "no card met a command; the test proved nothing";
    std::cout << "cards between commands: " << whole
              << ", cards that met a command: " << overlapping
              << ", of them kept whole: " << overlappingKept << ", failed commands: " << failures
              << std::endl;
    RecordProperty("failed_commands", failures);
    RecordProperty("cards_between_commands", whole);
    RecordProperty("cards_meeting_commands", overlapping);
    RecordProperty("cards_meeting_commands_kept", overlappingKept);
}

} // namespace
