// The command catalogue and the error statuses, over either endpoint, from a plain client.
#include "tests/sim/sim_test_support.h"

#include <gtest/gtest.h>

using namespace simtest;
using t830sim::Config;
using t830sim::Endpoint;

namespace {

// Checks the reader's request handling byte for byte, over the serial and the HID endpoint alike.
// Frames come from the shared request() and answer() helpers, which the first test pins to literal
// bytes. The parameterised tests send them through a fresh rig and compare both the answer and the
// reader's own state. The record here is the configuration expected before any change and after a
// reset: read mode, output interface, three bytes per track, then three track enables.
const Bytes kFactoryRecord = {0xFF, 0x01, '%', '?', 3, ';', '?', 3, '+', '?', 3, 1, 1, 1};

// googletest builds a new fixture for each test and endpoint, so a configuration changed in one
// test does not reach the next.
class CommandTest : public ::testing::TestWithParam<Endpoint> {
protected:
    // A fatal failure in SetUp() keeps the test body from running, so no test talks to a rig that
    // did not start.
    void SetUp() override { ASSERT_EQ(rig_.start(), ""); }
    Bytes exchange(const Bytes& frame) { return rig_.exchange(GetParam(), frame); }

    Rig rig_;
};

TEST(RequestFrame, HelperBuildsTheFramesTheHostSends) {
    // The published bytes of three requests, so that a mistake in the helper cannot hide one
    // in the reader.
    EXPECT_EQ(request(0x25, 0x21), (Bytes{0x1B, 0x00, 0x02, 0x25, 0x21, 0x1D}));
    EXPECT_EQ(request(0x10, 0x16, {0x01}), (Bytes{0x1B, 0x00, 0x03, 0x10, 0x16, 0x01, 0x1F}));
    EXPECT_EQ(request(0x10, 0x1A, {0x2C, 0x01, 0xFF}),
              (Bytes{0x1B, 0x00, 0x05, 0x10, 0x1A, 0x2C, 0x01, 0xFF, 0xC6}));
}

TEST_P(CommandTest, CatalogueCommandsAnswerAndChangeTheConfiguration) {
    // Two tagged items: 2A with nine bytes, three per track, and 2B with three enables. The
    // configuration answers below return the twelve values without the tags and lengths.
    const Bytes format = {0x2A, 0x09, '%', '?', 3, ';', '?', 1, '+', '?', 2, 0x2B, 0x03, 1, 0, 1};
    struct Step {
        const char* what;
        Bytes request;
        Bytes answer;
    };
    // The order matters: the steps share one reader, and each configuration answer reflects the
    // commands before it. Keyboard output (2) and auto read (1) give a record starting 1, 2; UART
    // (1) and command read (0) later turn that into 0, 1 while the track bytes stay.
    const Step steps[] = {
        {"version", request(0x25, 0x21), answer(0, text_bytes("T830P-SIM 1.00"))},
        {"factory configuration", request(0x10, 0x19), answer(0, kFactoryRecord)},
        {"factory data error output", request(0x10, 0x1B), answer(0, {0xFF})},
        {"output USB HID", request(0x10, 0x16, {0}), answer(0)},
        {"output USB keyboard", request(0x10, 0x16, {2}), answer(0)},
        {"auto read", request(0x10, 0x18, {1}), answer(0)},
        {"package format", request(0x10, 0x17, format), answer(0)},
        {"data error output no", request(0x10, 0x1A, {0x2C, 0x01, 0x01}), answer(0)},
        {"configuration as set", request(0x10, 0x19),
         answer(0, {1, 2, '%', '?', 3, ';', '?', 1, '+', '?', 2, 1, 0, 1})},
        {"data error output as set", request(0x10, 0x1B), answer(0, {0x01})},
        {"command read", request(0x10, 0x18, {0}), answer(0)},
        {"output UART", request(0x10, 0x16, {1}), answer(0)},
        {"data error output yes", request(0x10, 0x1A, {0x2C, 0x01, 0xFF}), answer(0)},
        {"configuration again", request(0x10, 0x19),
         answer(0, {0, 1, '%', '?', 3, ';', '?', 1, '+', '?', 2, 1, 0, 1})},
        {"reset", request(0x10, 0x21), answer(0)},
        {"configuration after reset", request(0x10, 0x19), answer(0, kFactoryRecord)},
        {"data error output after reset", request(0x10, 0x1B), answer(0, {0xFF})},
    };
    for (const Step& step : steps)
        EXPECT_EQ(exchange(step.request), step.answer) << step.what;
    // Compares the whole configuration from inside the process as well, so a field that the record
    // does not carry must also be back at its default.
    EXPECT_EQ(rig_.reader->config(), Config{});
}

TEST_P(CommandTest, BadRequestsGetTheirStatusAndChangeNothing) {
    Bytes bad_check = request(0x25, 0x21);
    // Inverts the check byte, 1D to E2, and leaves the rest valid, so only the check can be the
    // reason for the refusal.
    bad_check.back() ^= 0xFF;
    Bytes no_command = {0x1B, 0x00, 0x01, 0x25};
    // The check is right for the one-byte body, so the expected status is 03 for the length and
    // not 02 for the check.
    no_command.push_back(0x1B ^ 0x01 ^ 0x25);
    // Differs from the factory values on purpose of the last assertion: if a refused format were
    // stored even in part, the configuration would no longer match.
    const Bytes good_format = {0x2A, 0x09, 1, 2, 3, 4, 5, 3, 7, 8, 0, 0x2B, 0x03, 0, 1, 0};
    // Changes one payload byte in a copy and lets request() compute the check again, so the frame
    // gets past the check and fails on that byte. Offsets count from the 2A tag: 7 is the third
    // byte of the second track and 14 is the second enable.
    auto format_with = [&](size_t at, uint8_t value) {
        Bytes payload = good_format;
        payload[at] = value;
        return request(0x10, 0x17, payload);
    };
    struct Case {
        const char* what;
        Bytes frame;
        uint8_t status;
    };
    // Statuses group by cause: 01 unknown command, 02 check, 03 length, 04 value. The frame
    // declaring 0x0400 bytes stops after its length, so the reader has to answer without waiting
    // for a body.
    const Case cases[] = {
        {"unknown command", request(0x10, 0x99), 0x01},
        {"unknown command group", request(0x00, 0x00), 0x01},
        {"bad check byte", bad_check, 0x02},
        {"no command bytes", no_command, 0x03},
        {"version with a parameter", request(0x25, 0x21, {0}), 0x03},
        {"output interface without its parameter", request(0x10, 0x16), 0x03},
        {"package format one byte short",
         request(0x10, 0x17, Bytes(good_format.begin(), good_format.end() - 1)), 0x03},
        {"length beyond what the reader takes", {0x1B, 0x04, 0x00}, 0x03},
        {"output interface 3", request(0x10, 0x16, {3}), 0x04},
        {"read mode 2", request(0x10, 0x18, {2}), 0x04},
        {"read mode 255", request(0x10, 0x18, {0xFF}), 0x04},
        {"baud rate code 6", request(0x25, 0x12, {6}), 0x04},
        {"data error output 0", request(0x10, 0x1A, {0x2C, 0x01, 0x00}), 0x04},
        {"data error output with another tag", request(0x10, 0x1A, {0x2D, 0x01, 0x01}), 0x04},
        {"track format item of 8 bytes", format_with(1, 8), 0x04},
        {"enable item with another tag", format_with(11, 0x2C), 0x04},
        {"suffix code 4", format_with(7, 4), 0x04},
        {"track enable 2", format_with(14, 2), 0x04},
    };
    // Taken once before the loop, so one comparison afterwards covers all the cases together.
    const Config before = rig_.reader->config();
    for (const Case& c : cases)
        EXPECT_EQ(exchange(c.frame), answer(c.status)) << c.what;
    EXPECT_EQ(rig_.reader->config(), before);
    // Still in step after all of that.
    EXPECT_EQ(exchange(request(0x10, 0x1B)), answer(0, {0xFF}));
}

TEST_P(CommandTest, EveryRequestIsLoggedWithItsEndpoint) {
    ASSERT_EQ(exchange(request(0x25, 0x21)), answer(0, text_bytes("T830P-SIM 1.00")));
    ASSERT_EQ(exchange(request(0x10, 0x18, {1})), answer(0));
    ASSERT_TRUE(rig_.reader->wait_for_frames(2, kWait));
    const auto frames = rig_.reader->frames_received();
    // Fatal, because the lines below index the first two entries. It also shows that starting the
    // rig logs no frame of its own.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, request(0x25, 0x21));
    EXPECT_EQ(frames[1].bytes, request(0x10, 0x18, {1}));
    for (const auto& f : frames) {
        EXPECT_EQ(f.endpoint, GetParam());
        // The index names the HID device that took the frame, 0 for the rig's first one; a serial
        // frame carries -1.
        EXPECT_EQ(f.hid_index, GetParam() == Endpoint::Hid ? 0 : -1);
    }
}

// Runs every CommandTest once per endpoint, with endpoint_name supplying the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Endpoints, CommandTest, ::testing::Values(Endpoint::Serial, Endpoint::Hid),
                         endpoint_name);

} // namespace
