// The HID endpoint as a hidraw client sees it: reports in, reports out, one copy per connection.
#include "tests/sim/sim_test_support.h"

#include <gtest/gtest.h>

using namespace simtest;
using t830sim::Options;
using t830sim::VirtualReader;

namespace {

// On the wire the request is the six bytes 1B 00 02 25 21 1D: a start byte, a two-byte length that
// counts 25 and 21, those two, and a check byte that is the XOR of the five before it.
const Bytes kVersionRequest = request(0x25, 0x21);
const Bytes kVersionAnswer = answer(0, text_bytes("T830P-SIM 1.00"));

Options hid_only(const TempDir& dir) {
    Options options;
    options.device_map = dir.path("map");
    options.hid_devices = {{}};
    return options;
}

// Input reports are fixed at 64 bytes, so a shorter message is expected with zeros after it. A
// longer one would be cut here, so callers pass 64 bytes at most.
Bytes padded(Bytes bytes) {
    bytes.resize(64);
    return bytes;
}

TEST(Hid, EveryConnectionGetsItsOwnCopyOfEachInputReport) {
    TempDir dir;
    VirtualReader reader(hid_only(dir));
    ASSERT_EQ(reader.start(), "");
    HidClient a(reader.hid_node_path());
    HidClient b(reader.hid_node_path());
    ASSERT_TRUE(a.write_frame(kVersionRequest));
    EXPECT_EQ(a.read_report(), padded(kVersionAnswer));
    EXPECT_EQ(b.read_report(), padded(kVersionAnswer));

    // Opened after the first answer went out. Its first read below has to give the new report,
    // which shows that a connection gets no reports from before it was opened.
    HidClient late(reader.hid_node_path());
    ASSERT_TRUE(reader.send_input_report({0x0C, 0x00, 0x01, 0x07}));
    for (HidClient* client : {&a, &b, &late})
        EXPECT_EQ(client->read_report(), padded({0x0C, 0x00, 0x01, 0x07}));
    // One byte more than a report holds is refused, not split or cut.
    EXPECT_FALSE(reader.send_input_report(Bytes(65, 1)));
}

TEST(Hid, RequestSpanningReportsIsPutTogetherByItsLength) {
    TempDir dir;
    VirtualReader reader(hid_only(dir));
    ASSERT_EQ(reader.start(), "");
    HidClient client(reader.hid_node_path());
    // 102 bytes: the check byte travels in the second report. The reader answers "wrong
    // length" only if it found the check byte right there.
    const Bytes long_request = request(0x25, 0x21, Bytes(96, 0x33));
    // 102 bytes are one full report and 38 more, which puts the check byte at offset 37 of the
    // second report.
    ASSERT_EQ(long_request.size(), 102u);
    EXPECT_EQ(client.exchange(long_request), answer(0x03));
    // Flipping one bit makes the check byte wrong whatever its value was. The answer changes from
    // 3 to 2, so the check byte is tested before the length the command expects.
    Bytes corrupted = long_request;
    corrupted.back() ^= 0x01;
    EXPECT_EQ(client.exchange(corrupted), answer(0x02));
    EXPECT_EQ(client.exchange(kVersionRequest), kVersionAnswer);
    // Both refused requests count as frames too, and the first is recorded without the padding of
    // its second report.
    ASSERT_TRUE(reader.wait_for_frames(3, kWait));
    EXPECT_EQ(reader.frames_received()[0].bytes, long_request);
}

TEST(Hid, LongAnswerContinuesInTheFollowingReports) {
    TempDir dir;
    Options options = hid_only(dir);
    // The serial port is there for the last step: the same answer has to arrive on it as one run
    // of bytes, with no padding.
    options.com_number = 1;
    const std::string version(150, 'x');
    options.firmware_version = version;
    VirtualReader reader(options);
    ASSERT_EQ(reader.start(), "");
    HidClient hid(reader.hid_node_path());
    const Bytes expected = answer(0, text_bytes(version));
    ASSERT_TRUE(hid.write_frame(kVersionRequest));
    const auto first = hid.read_report();
    const auto second = hid.read_report();
    const auto third = hid.read_report();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(*first, Bytes(expected.begin(), expected.begin() + 64));
    EXPECT_EQ(*second, Bytes(expected.begin() + 64, expected.begin() + 128));
    EXPECT_EQ(*third, padded(Bytes(expected.begin() + 128, expected.end())));
    SerialClient serial(reader.com_path(), 9600);
    EXPECT_EQ(serial.exchange(kVersionRequest), expected);
}

TEST(Hid, MessagesThatAreNotOutputReportsAreIgnored) {
    TempDir dir;
    VirtualReader reader(hid_only(dir));
    ASSERT_EQ(reader.start(), "");
    HidClient client(reader.hid_node_path());
    // A hidraw write starts with the report number, 0 for a device that does not number its
    // reports. Here the frame's own 1B stands in that place.
    Bytes without_id = padded(kVersionRequest);
    Bytes other_id = Bytes{0x01};
    other_id.insert(other_id.end(), without_id.begin(), without_id.end());
    Bytes too_long = Bytes{0x00};
    too_long.insert(too_long.end(), without_id.begin(), without_id.end());
    too_long.push_back(0);
    ASSERT_TRUE(client.send_raw(without_id));
    ASSERT_TRUE(client.send_raw(other_id));
    ASSERT_TRUE(client.send_raw(too_long));
    // A proper report this time, but with a stray 42 ahead of a complete frame. A frame counts
    // only from the first byte of a report, unlike on the serial line, where stray bytes may come
    // before it.
    ASSERT_TRUE(client.write_report({0x42, 0x1B, 0x00, 0x02, 0x25, 0x21, 0x1D}));
    // The messages are noise in full, padding and report numbers included: 259 bytes.
    ASSERT_TRUE(reader.wait_for_noise(64 + 65 + 66 + 64, kWait));
    EXPECT_EQ(client.exchange(kVersionRequest), kVersionAnswer);
    EXPECT_EQ(reader.frames_received().size(), 1u);
}

} // namespace
