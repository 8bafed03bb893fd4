// Card swipes: where the data goes in each mode and how the tracks are packaged.
#include "tests/sim/sim_test_support.h"

#include <gtest/gtest.h>

using namespace simtest;
using t830sim::Config;
using t830sim::Swipe;
using t830sim::SwipeOutcome;
using t830sim::Track;

namespace {

const Bytes kVersionAnswer = answer(0, text_bytes("T830P-SIM 1.00"));

// Each test gets a rig of its own, but the cases inside one test share it. They therefore set a
// complete Config each time and leave both endpoints drained for the next case.
class SwipeTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a reader that did not start.
    void SetUp() override { ASSERT_EQ(rig_.start(), ""); }

    // The next thing either endpoint delivers is the answer to a fresh request, so nothing
    // else was sent before it.
    void expect_nothing_pending(const char* what) {
        // The check uses up its own answers, so it can be repeated after every case. A leftover
        // byte or report would be read in place of the version answer and fail the comparison.
        EXPECT_EQ(rig_.serial->exchange(request(0x25, 0x21)), kVersionAnswer) << what << ", serial";
        EXPECT_EQ(rig_.hid->exchange(request(0x25, 0x21)), kVersionAnswer) << what << ", HID";
    }

    Rig rig_;
};

TEST_F(SwipeTest, DataGoesWhereReadModeAndOutputInterfaceSay) {
    using Route = SwipeOutcome::Route;
    struct Case {
        const char* what;
        uint8_t read_mode;
        uint8_t output;
        Route route;
    };
    // Only read mode 1 sends a swipe by itself, and then the output interface picks the route.
    // With 0 or 255 the output interface makes no difference.
    const Case cases[] = {
        {"auto read, UART", 1, 1, Route::Serial},
        {"auto read, USB HID", 1, 0, Route::Hid},
        {"auto read, USB keyboard", 1, 2, Route::Keyboard},
        {"command read, UART", 0, 1, Route::NotSent},
        {"command read, USB HID", 0, 0, Route::NotSent},
        {"read mode not set, UART", 255, 1, Route::NotSent},
    };
    // The third track is blank and adds nothing to the output, not even its sentinels.
    const Swipe card = {Track::present("B4111111111111111^DOE/JOHN^2512101"),
                        Track::present("4111111111111111=2512101"), Track{}};
    const Bytes tracks = text_bytes("%B4111111111111111^DOE/JOHN^2512101?\r\n"
                                    ";4111111111111111=2512101?\r\n");
    for (const Case& c : cases) {
        // A fresh Config per case, so no setting carries over from the one before.
        Config config;
        config.read_mode = c.read_mode;
        config.output_interface = c.output;
        rig_.reader->set_config(config);
        const SwipeOutcome outcome = rig_.reader->swipe(card);
        EXPECT_EQ(outcome.route, c.route) << c.what;
        // The outcome holds the packaged tracks even when the route is NotSent, so this is checked
        // for every case.
        EXPECT_EQ(outcome.bytes, tracks) << c.what;
        if (c.route == Route::Serial) {
            EXPECT_EQ(rig_.serial->read_exact(tracks.size()), tracks) << c.what;
        } else if (c.route == Route::Hid) {
            // Over HID the tracks travel inside an answer frame marked 2C, while the serial line
            // carries them bare.
            EXPECT_EQ(rig_.hid->read_answer(), answer(0, tracks, 0x2C)) << c.what;
        }
        // For the keyboard and NotSent routes this is the proof that neither endpoint got the
        // data. For the other two it shows that nothing was sent twice or to both.
        expect_nothing_pending(c.what);
    }
}

TEST_F(SwipeTest, TracksArePackagedBySentinelsSuffixesEnablesAndErrorOutput) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*adjust)(Config&);
        Swipe swipe;
        const char* sent;
    };
    const Case cases[] = {
        {"factory format",
         [](Config&) {},
         {Track::present("A"), Track::present("B"), Track::present("C")},
         "%A?\r\n;B?\r\n+C?\r\n"},
        {"suffix codes 0, 1 and 2",
         [](Config& c) {
             // Code 0 adds nothing, 1 a carriage return and 2 a line feed. The factory format,
             // seen in the first case, ends each track with both.
             c.tracks[0].suffix = 0;
             c.tracks[1].suffix = 1;
             c.tracks[2].suffix = 2;
         },
         {Track::present("A"), Track::present("B"), Track::present("C")},
         "%A?;B?\r+C?\n"},
        {"no sentinels on track 1",
         [](Config& c) { c.tracks[0].start_sentinel = c.tracks[0].end_sentinel = 0; },
         {Track::present("A"), Track{}, Track{}},
         "A\r\n"},
        {"other sentinels",
         [](Config& c) {
             // The 0 selects no suffix and the final 1 keeps the track enabled, which gives "<B>"
             // with nothing after it.
             c.tracks[1] = {'<', '>', 0, 1};
         },
         {Track{}, Track::present("B"), Track{}},
         "<B>"},
        {"track 2 disabled",
         [](Config& c) { c.tracks[1].enabled = 0; },
         {Track::present("A"), Track::present("B"), Track::present("C")},
         "%A?\r\n+C?\r\n"},
        {"unreadable track sent with errors output",
         [](Config&) {},
         {Track::present("A"), Track{}, Track::unreadable()},
         "%A?\r\n+E?\r\n"},
        {"unreadable track left out",
         [](Config& c) { c.data_error_output = 1; },
         {Track::present("A"), Track{}, Track::unreadable()},
         "%A?\r\n"},
    };
    for (const Case& c : cases) {
        Config config;
        config.read_mode = 1;
        // Runs after read_mode is set, so each case states only how it departs from the factory
        // format with auto read.
        c.adjust(config);
        rig_.reader->set_config(config);
        const Bytes sent = text_bytes(c.sent);
        EXPECT_EQ(rig_.reader->swipe(c.swipe).bytes, sent) << c.what;
        // Reads exactly the expected length; anything sent beyond it is caught by the check that
        // follows.
        EXPECT_EQ(rig_.serial->read_exact(sent.size()), sent) << c.what;
        expect_nothing_pending(c.what);
    }
}

TEST_F(SwipeTest, ASwipeWithNothingToOutputSendsNothing) {
    Config config;
    config.read_mode = 1;
    // With the default setting the unreadable track would be sent as an E between track 2's
    // sentinels, and the swipe would not be empty.
    config.data_error_output = 1;
    rig_.reader->set_config(config);
    const SwipeOutcome outcome = rig_.reader->swipe({Track{}, Track::unreadable(), Track{}});
    EXPECT_EQ(outcome.route, SwipeOutcome::Route::NotSent);
    EXPECT_TRUE(outcome.bytes.empty());
    // A swipe that is not sent has to say why.
    EXPECT_FALSE(outcome.reason.empty());
    expect_nothing_pending("no track");
}

} // namespace
