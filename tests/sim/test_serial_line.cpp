// The serial endpoint: line settings the reader checks, baud-rate changes, byte streams.
#include "tests/sim/sim_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace simtest;
using t830sim::Options;
using t830sim::VirtualReader;

namespace {

const Bytes kVersionRequest = request(0x25, 0x21);
const Bytes kVersionAnswer = answer(0, text_bytes("T830P-SIM 1.00"));

// The reader keeps its map inside `dir`, so each test declares `dir` first and thereby destroys it
// last. A failed start is only recorded, because a function that returns a value cannot use
// ASSERT_EQ.
std::unique_ptr<VirtualReader> start_reader(const TempDir& dir, unsigned rate,
                                            std::chrono::milliseconds frame_timeout = 1000ms) {
    Options options;
    options.device_map = dir.path("map");
    options.com_number = 2;
    options.baud_rate = rate;
    options.frame_timeout = frame_timeout;
    auto reader = std::make_unique<VirtualReader>(options);
    EXPECT_EQ(reader->start(), "");
    return reader;
}

TEST(SerialLine, EachBaudCodeAnswersAtTheOldRateThenListensAtTheNew) {
    TempDir dir;
    auto reader = start_reader(dir, 9600);
    SerialClient client(reader->com_path(), 9600);
    ASSERT_TRUE(client.is_open());
    unsigned rate = 9600;
    // Indexed by the baud code sent to the reader: code 2 selects 28800.
    const unsigned rates[] = {9600, 19200, 28800, 38400, 57600, 115200};
    // Code 0 comes last because the reader starts at 9600; sent first, it would change nothing. In
    // this order each step is a real change of rate.
    for (uint8_t code : {1, 2, 3, 4, 5, 0}) {
        ASSERT_EQ(client.exchange(request(0x25, 0x12, {code})), answer(0)) << "code " << +code;
        EXPECT_EQ(reader->config().baud_code, code);
        rate = rates[code];
        // The client may move only after it has read the answer, which still comes at the old
        // rate. The next request then has to go out at the new one.
        ASSERT_TRUE(client.set_line(rate));
        EXPECT_EQ(client.exchange(kVersionRequest), kVersionAnswer) << rate << " bit/s";
    }
}

TEST(SerialLine, HostStillAtTheOldRateAfterASwitchIsNotAnswered) {
    TempDir dir;
    auto reader = start_reader(dir, 9600);
    SerialClient client(reader->com_path(), 9600);
    // Code 5 moves the reader to 115200 while the client stays at 9600.
    ASSERT_EQ(client.exchange(request(0x25, 0x12, {5})), answer(0));
    ASSERT_TRUE(client.write_bytes(kVersionRequest));
    ASSERT_TRUE(reader->wait_for_noise(kVersionRequest.size(), kWait));
    // Had the reader answered the request sent at 9600, that answer would come first.
    ASSERT_TRUE(client.set_line(115200));
    EXPECT_EQ(client.exchange(request(0x10, 0x1B)), answer(0, {0xFF}));
    // The two frames are the baud change and the last request. The one sent at 9600 was counted as
    // noise and never became a frame.
    EXPECT_EQ(reader->frames_received().size(), 2u);
}

TEST(SerialLine, WrongRateOrStopBitsMakeNoise) {
    struct Case {
        unsigned rate;
        unsigned stop_bits;
    };
    // One rate too high, one too low, and the right rate with one stop bit too many.
    for (const Case c : {Case{19200, 1}, Case{4800, 1}, Case{9600, 2}}) {
        TempDir dir;
        auto reader = start_reader(dir, 9600);
        SerialClient client(reader->com_path(), c.rate, c.stop_bits);
        ASSERT_TRUE(client.write_bytes(kVersionRequest));
        // The line is corrected only after all six bytes have been counted as noise, so the wrong
        // settings hold for the whole request.
        EXPECT_TRUE(reader->wait_for_noise(kVersionRequest.size(), kWait)) << c.rate;
        ASSERT_TRUE(client.set_line(9600, 1));
        EXPECT_EQ(client.exchange(request(0x10, 0x1B)), answer(0, {0xFF}))
            << c.rate << " bit/s, " << c.stop_bits << " stop bits";
    }
}

TEST(SerialLine, WhatTheReaderSendsIsGarbledForAHostAtAnotherRate) {
    TempDir dir;
    auto reader = start_reader(dir, 19200);
    SerialClient client(reader->com_path(), 19200);
    ASSERT_EQ(client.exchange(request(0x10, 0x18, {1})), answer(0));
    ASSERT_TRUE(client.set_line(9600));
    reader->swipe({t830sim::Track::present("123"), {}, {}});
    const Bytes clean = text_bytes("%123?\r\n");
    const Bytes got = client.read_exact(clean.size());
    // Garbling changes the bytes but not their number, here 7. Without this check a short read
    // would also differ from the clean text and let the test pass.
    ASSERT_EQ(got.size(), clean.size());
    EXPECT_NE(got, clean);
}

TEST(SerialLine, FrameInPiecesAfterStrayBytesIsAnswered) {
    TempDir dir;
    auto reader = start_reader(dir, 38400);
    SerialClient client(reader->com_path(), 38400);
    // None of the three is 1B, the byte that starts a frame, so the reader can drop them at once.
    ASSERT_TRUE(client.write_bytes({0x00, 0xFF, 0x41}));
    for (uint8_t byte : kVersionRequest) {
        ASSERT_TRUE(client.write_bytes({byte}));
        // Six pauses of 20 ms add up to 120 ms, well inside the default frame timeout of 1000 ms.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(client.read_answer(), kVersionAnswer);
    EXPECT_EQ(reader->noise_bytes(), 3u);
}

TEST(SerialLine, AnIncompleteFrameIsDroppedAfterTheFrameTimeout) {
    TempDir dir;
    auto reader = start_reader(dir, 9600, 200ms);
    SerialClient client(reader->com_path(), 9600);
    // The length 00 03 promises three bytes and a check byte, but only 10 follows. If the reader
    // kept this start, the next request's 1B 00 would complete the three and its 02 would be taken
    // as the check byte, where 13 is due.
    ASSERT_TRUE(client.write_bytes({0x1B, 0x00, 0x03, 0x10}));
    ASSERT_TRUE(reader->wait_for_noise(4, kWait));
    // Kept, these four bytes would have swallowed the next request into a bad frame.
    EXPECT_EQ(client.exchange(kVersionRequest), kVersionAnswer);
}

TEST(SerialLine, HostSettingsSurviveItsCloseAndReopen) {
    TempDir dir;
    auto reader = start_reader(dir, 9600);
    {
        SerialClient first(reader->com_path(), 9600);
        ASSERT_EQ(first.exchange(request(0x25, 0x12, {2})), answer(0));
        ASSERT_TRUE(first.set_line(28800));
    }
    // The first client is closed by now. This one opens the port without setting the line, so it
    // is heard only if the 28800 set before the close is still in force.
    SerialClient again(reader->com_path(), SerialClient::kKeepSettings);
    EXPECT_EQ(again.exchange(kVersionRequest), kVersionAnswer);
}

TEST(SerialLine, PacedOutputTakesTheLinesTime) {
    TempDir dir;
    auto reader = start_reader(dir, 9600);
    SerialClient client(reader->com_path(), 9600);
    const Bytes bytes(192, 0x55);
    // The clock runs from before the send until the last byte has been read, so the result does
    // not depend on whether the call itself waits. The limit of 190 ms leaves 10 ms of tolerance.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(reader->send_serial_bytes(bytes, true));
    EXPECT_EQ(client.read_exact(bytes.size()), bytes);
    // 192 bytes of 10 bits at 9600 bit/s take 200 ms on a real line.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 190ms);
}

} // namespace
