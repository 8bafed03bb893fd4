/*
 * Runs the link's commands against a virtual reader and compares the exact frame each one sends,
 * the values it brings back and the state it leaves the link in. The Commands tests run once over
 * serial and once over HID, with a fresh connection for each test; the baud rate and package
 * format tests use serial alone. Faults set on the reader make answers bad, short or absent, and
 * then a command must return 0, leave its out-parameters alone and let background reading go on.
 * The last test calls the text-to-bytes helper directly, with no reader.
 */
#include "tests/commands/connected.h"

#include "protocol/PackageFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

using commandtest::Connected;
using t830sim::Bytes;

namespace {

class Commands : public ::testing::TestWithParam<LinkKind> {};

TEST_P(Commands, EachOperationSendsItsFrameAndReturnsItsValues) {
    Connected c(GetParam());
    CReaderLink& link = *c.rig.link;

    // The version is appended to the text already in the string, unlike the sentinels of
    // GetConfiguration below.
    CString version(_T("FW "));
    EXPECT_EQ(link.GetFirmwareVersion(c.kind, version), 1);
    EXPECT_EQ(version.str(), u"FW T830P-SIM 1.00");
    // A frame is 0x1B, a two-byte length, two command bytes, any data and a check byte. The length
    // leaves out the check, which is the XOR of all bytes before it: 1B^00^02^25^21 = 1D.
    // last_frame() gives the newest frame only, so it has to be read before the next command.
    EXPECT_EQ(c.last_frame(), (Bytes{0x1B, 0x00, 0x02, 0x25, 0x21, 0x1D}));
    c.expect_reader_resumed();

    EXPECT_EQ(link.SetOutputInterface(c.kind, 2), 1);
    EXPECT_EQ(c.last_frame(), (Bytes{0x1B, 0x00, 0x03, 0x10, 0x16, 0x02, 0x1C}));
    EXPECT_EQ(c.rig.reader().config().output_interface, 2);
    EXPECT_EQ(link.SetReadMode(c.kind, 1), 1);
    EXPECT_EQ(c.last_frame(), (Bytes{0x1B, 0x00, 0x03, 0x10, 0x18, 0x01, 0x11}));
    EXPECT_EQ(c.rig.reader().config().read_mode, 1);
    EXPECT_EQ(link.SetDataErrorOutput(c.kind, 1), 1);
    // The value goes out as 2C 01 01, a tag, a count and one byte, which makes the length 5: two
    // command bytes and these three.
    EXPECT_EQ(c.last_frame(), (Bytes{0x1B, 0x00, 0x05, 0x10, 0x1A, 0x2C, 0x01, 0x01, 0x38}));
    int errorOutput = -7;
    EXPECT_EQ(link.GetDataErrorOutput(c.kind, errorOutput), 1);
    EXPECT_EQ(c.last_frame(), (Bytes{0x1B, 0x00, 0x02, 0x10, 0x1B, 0x12}));
    EXPECT_EQ(errorOutput, 1);

    // By now output interface, read mode and error output have all been changed. The 255 and 1
    // read back below show that the reset undid the first two, so it must come before
    // GetConfiguration.
    EXPECT_EQ(link.ResetConfiguration(c.kind), 1);
    EXPECT_EQ(c.last_frame(), (Bytes{0x1B, 0x00, 0x02, 0x10, 0x21, 0x28}));

    int readMode = -1, outputInterface = -1, s1 = -1, s2 = -1, s3 = -1, e1 = -1, e2 = -1, e3 = -1;
    CString t1s(_T("x")), t1e, t2s, t2e, t3s, t3e;
    EXPECT_EQ(link.GetConfiguration(c.kind, readMode, outputInterface, t1s, t1e, s1, t2s, t2e, s2,
                                    t3s, t3e, s3, e1, e2, e3),
              1);
    EXPECT_EQ(c.last_frame(), (Bytes{0x1B, 0x00, 0x02, 0x10, 0x19, 0x10}));
    EXPECT_EQ(readMode, 255); // "not set" stays 255
    EXPECT_EQ(outputInterface, 1);
    EXPECT_EQ(t1s.str(), u"%"); // replaced, not appended to
    EXPECT_EQ(t1e.str(), u"?");
    EXPECT_EQ(t2s.str(), u";");
    EXPECT_EQ(t3s.str(), u"+");
    EXPECT_EQ(t3e.str(), u"?");
    // Folds the three suffix codes into one number: 3 * 100 + 3 * 10 + 3 = 333.
    EXPECT_EQ(s1 * 100 + s2 * 10 + s3, 333);
    EXPECT_EQ(e1 + e2 + e3, 3);
    c.expect_reader_resumed();
}

TEST_P(Commands, RefusedOrUnreadableAnswersFailAndTouchNothing) {
    Connected c(GetParam());
    CReaderLink& link = *c.rig.link;
    std::vector<t830sim::Fault> faults(2);
    faults[0].kind = t830sim::FaultKind::ErrorStatus;
    faults[1].kind = t830sim::FaultKind::WrongFrameType;
    // Over HID a 0x2C frame is the reader's own card frame, never the answer.
    faults[1].frame_type = 0x2C;
    // Both faults run on the same connection, so the second round also shows that the link still
    // works through a command after a failed one.
    for (const auto& fault : faults) {
        SCOPED_TRACE(t830sim::fault_kind_name(fault.kind));
        c.rig.reader().set_fault(fault);
        CString version(_T("kept"));
        int value = 42;
        EXPECT_EQ(link.GetFirmwareVersion(c.kind, version), 0);
        EXPECT_EQ(link.GetDataErrorOutput(c.kind, value), 0);
        EXPECT_EQ(version.str(), u"kept");
        EXPECT_EQ(value, 42);
        c.expect_reader_resumed();
    }
    // The reader answers normally again, so the 0 below comes from the kind and not from a fault.
    c.rig.reader().set_fault({});
    // A kind that names no transport sends nothing.
    const size_t frames = c.rig.reader().frames_received().size();
    link.m_bBackgroundRead = 1;
    EXPECT_EQ(link.SetReadMode(static_cast<LinkKind>(2), 1), 0);
    EXPECT_EQ(link.m_bBackgroundRead, 1);
    // Gives a frame sent by mistake time to arrive before the count is compared.
    Sleep(200);
    EXPECT_EQ(c.rig.reader().frames_received().size(), frames);
}

// Serial declares one byte that never comes. HID has to declare zero instead, because the padding
// of its fixed-size report would supply the missing byte as a status of 0.
TEST_P(Commands, AnswerTooShortToHoldAStatusFails) {
    Connected c(GetParam());
    t830sim::Fault fault;
    fault.kind = t830sim::FaultKind::Garbage;
    // Serial: type and length only. HID: a 0x1C frame declaring no status byte.
    fault.bytes = c.kind == Serial ? Bytes{0x1C, 0x00, 0x01} : Bytes{0x1C, 0x00, 0x00};
    c.rig.reader().set_fault(fault);
    EXPECT_EQ(c.rig.link->ResetConfiguration(c.kind), 0);
    c.expect_reader_resumed();
}

TEST_P(Commands, SilentOrUnpluggedReaderFailsWithoutHanging) {
    Connected c(GetParam());
    CReaderLink& link = *c.rig.link;
    t830sim::Fault silent;
    silent.kind = t830sim::FaultKind::Silent;
    c.rig.reader().set_fault(silent);
    CString version(_T("kept"));
    EXPECT_EQ(link.GetFirmwareVersion(c.kind, version), 0);
    EXPECT_EQ(version.str(), u"kept");
    c.expect_reader_resumed();

    // The fault is cleared first, so the second failure is due to the unplugged reader alone.
    c.rig.reader().set_fault({});
    c.rig.reader().unplug();
    EXPECT_EQ(link.GetFirmwareVersion(c.kind, version), 0);
    EXPECT_EQ(version.str(), u"kept");
    // Only the flag is checked here: expect_reader_resumed() would also demand an open HID read
    // handle, which an unplugged reader can't be expected to give.
    EXPECT_EQ(link.m_bBackgroundRead, 1);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, Commands, ::testing::Values(Serial, Hid),
                         [](const auto& info) {
                             return std::string(info.param == Serial ? "Serial" : "Hid");
                         });

TEST(SerialOnlyCommands, BaudRateSendsTheLowEightBits) {
    Connected c(Serial);
    // 261 is 0x105, so the data byte is 0x05.
    EXPECT_EQ(c.rig.link->SetReaderBaudRate(261), 1);
    EXPECT_EQ(c.last_frame(), (Bytes{0x1B, 0x00, 0x03, 0x25, 0x12, 0x05, 0x2A}));
}

TEST(PackageFormat, FramesComeOutByteForByte) {
    Connected c(Serial);
    CReaderLink& link = *c.rig.link;
    // The length 0x12 is 18: two command bytes, 2A 09 with its nine bytes of sentinels and
    // suffixes, and 2B 03 with its three track switches. The payloads below start after 2A 09 and
    // end with the check byte.
    const Bytes header{0x1B, 0x00, 0x12, 0x10, 0x17, 0x2A, 0x09};
    struct Case {
        const char* name;
        std::function<int()> call;
        Bytes payload_and_check; // after the header
    };
    const CString pct(_T("%")), q(_T("?")), semi(_T(";")), plus(_T("+")), none;
    const Case cases[] = {
        {"defaults",
         [&] { return link.SetPackageFormat(Serial, pct, q, 3, semi, q, 3, plus, q, 3, 1, 1, 1); },
         {0x25, 0x3F, 0x03, 0x3B, 0x3F, 0x03, 0x2B, 0x3F, 0x03, 0x2B, 0x03, 0x01, 0x01, 0x01,
          0x0D}},
        {"no suffixes",
         [&] { return link.SetPackageFormat(Serial, pct, q, 0, semi, q, 0, plus, q, 0, 1, 1, 1); },
         {0x25, 0x3F, 0x00, 0x3B, 0x3F, 0x00, 0x2B, 0x3F, 0x00, 0x2B, 0x03, 0x01, 0x01, 0x01,
          0x0E}},
        {"suffixes 3 1 2, track 2 off",
         [&] { return link.SetPackageFormat(Serial, pct, q, 3, semi, q, 1, plus, q, 2, 1, 0, 1); },
         {0x25, 0x3F, 0x03, 0x3B, 0x3F, 0x01, 0x2B, 0x3F, 0x02, 0x2B, 0x03, 0x01, 0x00, 0x01,
          0x0F}},
        {"all empty",
         [&] {
             // Empty texts still fill their places with zero bytes, so the frame keeps its length
             // and the later fields don't shift.
             return link.SetPackageFormat(Serial, none, none, 0, none, none, 0, none, none, 0, 0, 0,
                                          0);
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2B, 0x03, 0, 0, 0, 0x05}},
        {"sentinels empty",
         [&] {
             return link.SetPackageFormat(Serial, none, none, 3, none, none, 3, none, none, 3, 1, 1,
                                          1);
         },
         {0, 0, 0x03, 0, 0, 0x03, 0, 0, 0x03, 0x2B, 0x03, 0x01, 0x01, 0x01, 0x07}},
        // A character above U+00FF gives its low 8 bits; a longer text gives its first character.
        {"wide and long sentinels",
         [&] {
             // U+0125 gives 0x25, which is '%', and "?!" gives '?', so the frame and its check
             // 0x0D equal those of the defaults.
             return link.SetPackageFormat(Serial, CString(_T("\u0125")), CString(_T("?!")), 3, semi,
                                          q, 3, plus, q, 3, 1, 1, 1);
         },
         {0x25, 0x3F, 0x03, 0x3B, 0x3F, 0x03, 0x2B, 0x3F, 0x03, 0x2B, 0x03, 0x01, 0x01, 0x01,
          0x0D}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.call(), 1);
        Bytes expected = header;
        expected.insert(expected.end(), k.payload_and_check.begin(), k.payload_and_check.end());
        EXPECT_EQ(c.last_frame(), expected);
        // Three bytes of start and length, the 18 counted ones and the check make 22, whatever the
        // texts hold.
        EXPECT_EQ(link.m_nFrameLength, 22);
    }
}

TEST(PackageFormat, CopyTextToBytesGivesOneByteEvenForEmptyText) {
    BYTE out[32];
    int count = -1;
    CopyTextToBytes(CString(), out, count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out[0], 0);
    CopyTextToBytes(CString(_T("%\u0125")), out, count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[0], 0x25);
    EXPECT_EQ(out[1], 0x25);
    // Forty characters are cut to 31, one less than the 32-byte buffer, so callers must give at
    // least that much room.
    CopyTextToBytes(CString(u'x', 40), out, count);
    EXPECT_EQ(count, 31);
}

} // namespace
