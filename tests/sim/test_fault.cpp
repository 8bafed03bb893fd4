// Each fault mode as the client on either endpoint sees it; unplugging and plugging back in.
#include "tests/sim/sim_test_support.h"

#include <gtest/gtest.h>

using namespace simtest;
using t830sim::Endpoint;
using t830sim::Fault;
using t830sim::FaultKind;
using t830sim::Options;
using t830sim::VirtualReader;
using Clock = std::chrono::steady_clock;

namespace {

// Sets a fault on a running reader, sends it a request and checks what reaches the client, then
// often sends another to see that the two are still in step. Most faults run over both endpoints
// through FaultTest, which passes each call to the rig with the current endpoint. Split answers
// and unplugging start their own readers, because their timing, options or clients differ. The
// expected bytes are built from these requests and answers.
const Bytes kVersionRequest = request(0x25, 0x21);
const Bytes kVersionAnswer = answer(0, text_bytes("T830P-SIM 1.00"));
// A second request with a different answer, so a late or leftover version answer cannot pass for
// the reply to it.
const Bytes kErrorOutputRequest = request(0x10, 0x1B);
const Bytes kErrorOutputAnswer = answer(0, {0xFF});

// Sets only the kind; the other fields keep their defaults, and several tests rely on those.
Fault fault_of(FaultKind kind) {
    Fault fault;
    fault.kind = kind;
    return fault;
}

// Each test gets a new rig, so neither a fault nor a configuration carries over to the next.
class FaultTest : public ::testing::TestWithParam<Endpoint> {
protected:
    void SetUp() override { ASSERT_EQ(rig_.start(), ""); }

    bool serial() const { return GetParam() == Endpoint::Serial; }
    bool write(const Bytes& frame) { return rig_.write(GetParam(), frame); }
    Bytes read_answer() { return rig_.read_answer(GetParam()); }
    Bytes exchange(const Bytes& frame) { return rig_.exchange(GetParam(), frame); }

    Rig rig_;
};

TEST_P(FaultTest, SilentReaderAnswersNothingButStillActs) {
    Fault fault = fault_of(FaultKind::Silent);
    // Limits the fault to one request. Without a limit it stays until it is replaced, as the tests
    // with several exchanges show.
    fault.times = 1;
    rig_.reader->set_fault(fault);
    // Sent with write() and not exchange(), since no answer is coming.
    ASSERT_TRUE(write(request(0x10, 0x18, {1})));
    // Makes sure that the reader has received the first request before the second one is sent.
    ASSERT_TRUE(rig_.reader->wait_for_frames(1, kWait));
    // The fault has cleared itself: the next answer is the first one to arrive.
    EXPECT_EQ(exchange(kErrorOutputRequest), kErrorOutputAnswer);
    // The mode did change, so the command was carried out and only its answer was withheld.
    EXPECT_EQ(rig_.reader->config().read_mode, 1);
    EXPECT_EQ(rig_.reader->fault().kind, FaultKind::None);
}

TEST_P(FaultTest, ErrorStatusRefusesTheCommand) {
    rig_.reader->set_fault(fault_of(FaultKind::ErrorStatus));
    // Status 05 is the default of this fault; the second half of the test sets its own.
    EXPECT_EQ(exchange(request(0x10, 0x18, {1})), answer(0x05));
    Fault fault = fault_of(FaultKind::ErrorStatus);
    fault.status = 0x42;
    rig_.reader->set_fault(fault);
    EXPECT_EQ(exchange(kVersionRequest), answer(0x42));
    // Still the factory value: the refused request for mode 1 had no effect.
    EXPECT_EQ(rig_.reader->config().read_mode, 255);
}

TEST_P(FaultTest, WrongFrameTypeReplacesOnlyTheTypeByte) {
    rig_.reader->set_fault(fault_of(FaultKind::WrongFrameType));
    Bytes expected = kVersionAnswer;
    // Only the first byte differs from the normal answer. The check byte stays as it was and is
    // not computed again for the new type.
    expected[0] = 0x0C;
    EXPECT_EQ(exchange(kVersionRequest), expected);
    Fault fault = fault_of(FaultKind::WrongFrameType);
    fault.frame_type = 0x2C;
    rig_.reader->set_fault(fault);
    expected[0] = 0x2C;
    EXPECT_EQ(exchange(kVersionRequest), expected);
}

TEST_P(FaultTest, LateAnswerComesAfterTheDelay) {
    Fault fault = fault_of(FaultKind::LateAnswer);
    fault.delay = 300ms;
    rig_.reader->set_fault(fault);
    // Taken before the request goes out, so time spent in the client can only add to the measured
    // span and cannot make the answer look early.
    const auto begin = Clock::now();
    EXPECT_EQ(exchange(kVersionRequest), kVersionAnswer);
    EXPECT_GE(Clock::now() - begin, 300ms);
}

TEST_P(FaultTest, GarbageComesInsteadOfTheAnswer) {
    rig_.reader->set_fault(fault_of(FaultKind::Garbage));
    ASSERT_TRUE(write(kVersionRequest));
    const Bytes garbage = {0xA5, 0x5A, 0xFF, 0x00, 0x13, 0x37, 0x42, 0x99};
    if (serial()) {
        EXPECT_EQ(rig_.serial->read_exact(garbage.size()), garbage);
    } else {
        Bytes report = garbage;
        // A HID report has a fixed size, so the eight bytes arrive followed by zeros up to 64.
        report.resize(64);
        EXPECT_EQ(rig_.hid->read_report(), report);
    }
    // The fault has no limit here and would also spoil the next answer, so it is cleared before
    // the check that the stream is clean.
    rig_.reader->set_fault({});
    EXPECT_EQ(exchange(kErrorOutputRequest), kErrorOutputAnswer);
}

TEST_P(FaultTest, OversizedLengthDeclaresMoreThanIsSent) {
    Fault fault = fault_of(FaultKind::OversizedLength);
    fault.times = 1;
    rig_.reader->set_fault(fault);
    ASSERT_TRUE(write(kVersionRequest));
    Bytes expected = kVersionAnswer;
    // The length field claims 65535 bytes, while the number of bytes sent and the check byte stay
    // those of the normal answer.
    expected[1] = expected[2] = 0xFF;
    if (serial()) {
        EXPECT_EQ(rig_.serial->read_exact(expected.size()), expected);
    } else {
        expected.resize(64);
        EXPECT_EQ(rig_.hid->read_report(), expected);
    }
    // With times set to 1 the next answer is normal, and no more bytes follow from the oversized
    // one.
    EXPECT_EQ(exchange(kErrorOutputRequest), kErrorOutputAnswer);
}

TEST_P(FaultTest, UnsolicitedCardDataArrivesAheadOfTheAnswer) {
    rig_.reader->set_fault(fault_of(FaultKind::Unsolicited));
    // Sent when the fault brings no bytes of its own.
    const Bytes card = text_bytes("%B4111111111111111^SIM/TEST CARD^2512101?\r\n"
                                  ";4111111111111111=2512101?\r\n");
    ASSERT_TRUE(write(kVersionRequest));
    // Serial delivers the card text bare, so exactly its length is read. Over HID it comes in a
    // frame of type 2C, which read_answer() takes as a whole.
    if (serial())
        EXPECT_EQ(rig_.serial->read_exact(card.size()), card);
    else
        EXPECT_EQ(rig_.hid->read_answer(), answer(0, card, 0x2C));
    // The version answer follows unchanged, so the card data comes in addition to it and does not
    // replace it.
    EXPECT_EQ(read_answer(), kVersionAnswer);

    Fault own = fault_of(FaultKind::Unsolicited);
    own.bytes = text_bytes(";123?\r");
    rig_.reader->set_fault(own);
    ASSERT_TRUE(write(kVersionRequest));
    if (serial())
        EXPECT_EQ(rig_.serial->read_exact(own.bytes.size()), own.bytes);
    else
        EXPECT_EQ(rig_.hid->read_answer(), answer(0, own.bytes, 0x2C));
    EXPECT_EQ(read_answer(), kVersionAnswer);
}

TEST_P(FaultTest, ShortAnswerKeepsSomeDataAndALengthThatFitsIt) {
    Fault fault = fault_of(FaultKind::ShortAnswer);
    fault.data_kept = 4;
    rig_.reader->set_fault(fault);
    // Of the 14 characters in the version only "T830" remains. Length and check match the
    // shortened data, so the frame itself is well formed.
    EXPECT_EQ(exchange(kVersionRequest), answer(0, text_bytes("T830")));
    // By default no data is kept, so the one-byte answer shrinks to a bare status.
    rig_.reader->set_fault(fault_of(FaultKind::ShortAnswer));
    EXPECT_EQ(exchange(kErrorOutputRequest), answer(0));
    // Asked to keep more than there is, the answer goes out whole.
    fault.data_kept = 200;
    rig_.reader->set_fault(fault);
    EXPECT_EQ(exchange(kVersionRequest), kVersionAnswer);
}

TEST(SplitAnswer, SerialAnswerComesInTwoBurstsAPauseApart) {
    TempDir dir;
    Options options;
    options.device_map = dir.path("map");
    options.com_number = 1;
    VirtualReader reader(options);
    ASSERT_EQ(reader.start(), "");
    SerialClient client(reader.com_path(), 9600);
    Fault fault;
    fault.kind = FaultKind::SplitAnswer;
    fault.pause = 500ms;
    fault.split_at = 3;
    reader.set_fault(fault);
    // The pause starts when the reader sends the first burst, which the client sees only later,
    // so it is timed from before the request: the first burst comes at once, within the pause,
    // and the rest may come late but never early.
    const auto requested = Clock::now();
    ASSERT_TRUE(client.write_bytes(kVersionRequest));
    // Exactly split_at bytes are read, so the first burst is seen separately from the rest.
    EXPECT_EQ(client.read_exact(3), Bytes(kVersionAnswer.begin(), kVersionAnswer.begin() + 3));
    EXPECT_LT(Clock::now() - requested, 500ms) << "the first burst waited for the pause";
    // Together the bursts must form the normal answer: splitting neither loses nor repeats a byte.
    EXPECT_EQ(client.read_exact(kVersionAnswer.size() - 3),
              Bytes(kVersionAnswer.begin() + 3, kVersionAnswer.end()));
    EXPECT_GE(Clock::now() - requested, 500ms);
}

TEST(SplitAnswer, HidReportsOfOneAnswerComeAPauseApart) {
    TempDir dir;
    Options options;
    options.device_map = dir.path("map");
    options.hid_devices = {{}};
    // At 64 bytes a report, two hold 128, so 130 characters plus the framing need a third.
    options.firmware_version = std::string(130, 'V'); // three reports
    VirtualReader reader(options);
    ASSERT_EQ(reader.start(), "");
    HidClient client(reader.hid_node_path());
    Fault fault;
    fault.kind = FaultKind::SplitAnswer;
    fault.pause = 300ms;
    reader.set_fault(fault);
    // Timed from before the request, as the first pause starts only once the first report has
    // gone out.
    const auto requested = Clock::now();
    ASSERT_TRUE(client.write_frame(kVersionRequest));
    ASSERT_TRUE(client.read_report());
    EXPECT_LT(Clock::now() - requested, 300ms) << "the first report waited for a pause";
    ASSERT_TRUE(client.read_report());
    ASSERT_TRUE(client.read_report());
    // Three reports have two gaps of 300 ms between them, hence 600 ms as the lower bound.
    EXPECT_GE(Clock::now() - requested, 600ms); // two pauses
}

// The SplitAnswer and Unplug tests are plain TESTs and are not repeated by this.
INSTANTIATE_TEST_SUITE_P(Endpoints, FaultTest, ::testing::Values(Endpoint::Serial, Endpoint::Hid),
                         endpoint_name);

TEST(Unplug, HangsUpRemovesTheDevicesAndPlugBringsThemBack) {
    TempDir dir;
    Options options;
    options.device_map = dir.path("map");
    options.com_number = 4;
    options.hid_devices = {{}};
    VirtualReader reader(options);
    ASSERT_EQ(reader.start(), "");
    // The paths are saved while the reader is plugged in, to look for them after the unplugging
    // and to compare them with the new ones.
    const std::string com = reader.com_path();
    const std::string node = reader.hid_node_path();
    const std::string sys = reader.hid_sys_path();
    // Both clients stay open across unplug(), so the test sees what a program that is using the
    // device would see.
    SerialClient serial(com, 9600);
    HidClient hid(node);
    ASSERT_TRUE(serial.is_open());
    ASSERT_TRUE(hid.is_open());

    reader.unplug();
    // A client learns of the loss on its open descriptor: a hang-up on the serial side, end of
    // file on the HID side.
    EXPECT_TRUE(serial.hung_up());
    EXPECT_TRUE(hid.at_eof());
    EXPECT_FALSE(path_exists(com));
    EXPECT_FALSE(path_exists(node));
    EXPECT_FALSE(path_exists(sys));
    t830sim::Config config;
    config.read_mode = 1;
    // The configuration can be set while unplugged. In read mode 1 the swipe must still be
    // refused, with the unplugging as the reason.
    reader.set_config(config);
    EXPECT_NE(reader.swipe(t830sim::test_card()).reason.find("unplugged"), std::string::npos);

    ASSERT_EQ(reader.plug(), "");
    // The same COM number and HID node come back, so a program can reopen the paths it already
    // knows.
    EXPECT_EQ(reader.com_path(), com);
    EXPECT_EQ(reader.hid_node_path(), node);
    // New clients are needed, because the old descriptors belong to the devices that went away.
    SerialClient serial_again(com, 9600);
    HidClient hid_again(node);
    EXPECT_EQ(serial_again.exchange(kVersionRequest), kVersionAnswer);
    EXPECT_EQ(hid_again.exchange(kVersionRequest), kVersionAnswer);
}

} // namespace
