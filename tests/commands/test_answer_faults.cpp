// Answers that arrive in pieces, late, short or among card bytes: a command takes only its own
// whole answer, and the card text gets only card bytes.
#include "tests/commands/connected.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using commandtest::Connected;
using t830sim::Bytes;
using t830sim::Fault;
using t830sim::FaultKind;

namespace {

using std::chrono::milliseconds;

constexpr char16_t kVersion[] = u"T830P-SIM 1.00";

// Every out-parameter of Get Configuration, starting from values no answer gives.
struct ConfigurationValues {
    int readMode = -1, outputInterface = -1, s1 = -1, s2 = -1, s3 = -1, e1 = -1, e2 = -1, e3 = -1;
    CString t1s{_T("a")}, t1e{_T("b")}, t2s{_T("c")}, t2e{_T("d")}, t3s{_T("e")}, t3e{_T("f")};

    int read(Connected& c) {
        return c.rig.link->GetConfiguration(c.kind, readMode, outputInterface, t1s, t1e, s1, t2s,
                                            t2e, s2, t3s, t3e, s3, e1, e2, e3);
    }
    std::u16string summary() const {
        std::u16string text = t1s.str() + t1e.str() + t2s.str() + t2e.str() + t3s.str() + t3e.str();
        for (int v : {readMode, outputInterface, s1, s2, s3, e1, e2, e3}) {
            const std::string number = std::to_string(v);
            text += u" " + std::u16string(number.begin(), number.end());
        }
        return text;
    }
};

// What the virtual reader holds at power-on.
const std::u16string kDefaultConfiguration = u"%?;?+? 255 1 3 3 3 1 1 1";
const std::u16string kUntouched = ConfigurationValues{}.summary();

Fault fault_of(FaultKind kind) {
    Fault f;
    f.kind = kind;
    return f;
}

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A good answer frame: type, length (status and data), status 0, data.
Bytes answer_frame(const Bytes& data) {
    const size_t n = data.size() + 1;
    return concat(
        {{0x1C, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF), 0x00}, data});
}

// The reader stays silent; once the next request has arrived, `bytes` go out as its answer
// (one input report over HID). Runs the command meanwhile and returns its result.
template <typename Command> int answer_by_hand(Connected& c, const Bytes& bytes, Command command) {
    c.rig.reader().set_fault(fault_of(FaultKind::Silent));
    const size_t before = c.rig.reader().frames_received().size();
    std::thread answerer([&] {
        if (!c.rig.reader().wait_for_frames(before + 1, milliseconds(5000)))
            return;
        if (c.kind == Serial)
            c.rig.reader().send_serial_bytes(bytes);
        else
            c.rig.reader().send_input_report(bytes);
    });
    const int result = command();
    answerer.join();
    c.rig.reader().set_fault({});
    return result;
}

class AnswerFaults : public ::testing::TestWithParam<LinkKind> {};

TEST(SerialAnswerFaults, AnAnswerInPiecesIsReadWhole) {
    for (int pause : {100, 400, 900}) {
        SCOPED_TRACE(pause);
        Connected c(Serial);
        Fault split = fault_of(FaultKind::SplitAnswer);
        split.pause = milliseconds(pause);
        c.rig.reader().set_fault(split);
        ConfigurationValues values;
        EXPECT_EQ(values.read(c), 1);
        EXPECT_EQ(values.summary(), kDefaultConfiguration);
        // The split header alone must not pass for an answer, nor its pieces for card text.
        split.split_at = 2;
        c.rig.reader().set_fault(split);
        ConfigurationValues again;
        EXPECT_EQ(again.read(c), 1);
        EXPECT_EQ(again.summary(), kDefaultConfiguration);
        Sleep(300);
        EXPECT_EQ(c.rig.received(), u"");
    }
}

// Answers without the data a command reads fail, and the command's values stay as they were.
TEST_P(AnswerFaults, ShortAnswersFailAndTouchNothing) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool serial_only;
    };
    Bytes thirteen(13, 0x01);
    const Case cases[] = {
        {"status only", {0x1C, 0x00, 0x01, 0x00}, false},
        {"header only", {0x1C, 0x00, 0x01}, false},
        {"13 data bytes declared as 13", concat({{0x1C, 0x00, 0x0E, 0x00}, thirteen}), false},
        // Over HID the report's padding would make up the missing byte.
        {"13 data bytes declared as 14", concat({{0x1C, 0x00, 0x0F, 0x00}, thirteen}), true},
    };
    for (const Case& k : cases) {
        Connected c(GetParam());
        if (k.serial_only && c.kind != Serial)
            continue;
        SCOPED_TRACE(k.name);
        ConfigurationValues values;
        EXPECT_EQ(answer_by_hand(c, k.bytes, [&] { return values.read(c); }), 0);
        EXPECT_EQ(values.summary(), kUntouched);
        c.expect_reader_resumed();
    }
}

TEST_P(AnswerFaults, AnAnswerDeclaringMoreThanArrivesFails) {
    Connected c(GetParam());
    CString version(_T("kept"));
    EXPECT_EQ(answer_by_hand(c, {0x1C, 0xFF, 0xFF, 0x00, 0x41, 0x42},
                             [&] { return c.rig.link->GetFirmwareVersion(c.kind, version); }),
              0);
    EXPECT_EQ(version.str(), u"kept");
    Fault oversized = fault_of(FaultKind::OversizedLength);
    oversized.declared_length = 0x0100;
    c.rig.reader().set_fault(oversized);
    ConfigurationValues values;
    EXPECT_EQ(values.read(c), 0);
    EXPECT_EQ(values.summary(), kUntouched);
    // The line is clear for the next command.
    c.rig.reader().set_fault({});
    CString good;
    EXPECT_EQ(c.rig.link->GetFirmwareVersion(c.kind, good), 1);
    EXPECT_EQ(good.str(), kVersion);
    c.expect_reader_resumed();
}

// An answer slower than the command's wait is not taken by the next command, nor shown as a card.
TEST_P(AnswerFaults, ALateAnswerIsTakenInTimeOrNeverAfter) {
    Connected c(GetParam());
    Fault late = fault_of(FaultKind::LateAnswer);
    late.delay = milliseconds(1000);
    c.rig.reader().set_fault(late);
    ConfigurationValues values;
    EXPECT_EQ(values.read(c), 1);
    EXPECT_EQ(values.summary(), kDefaultConfiguration);

    late.delay = milliseconds(11000);
    c.rig.reader().set_fault(late);
    ConfigurationValues missed;
    EXPECT_EQ(missed.read(c), 0);
    EXPECT_EQ(missed.summary(), kUntouched);
    c.rig.reader().set_fault({});
    CString version;
    EXPECT_EQ(c.rig.link->GetFirmwareVersion(c.kind, version), 1);
    EXPECT_EQ(version.str(), kVersion);
    Sleep(1500);
    EXPECT_EQ(c.rig.received(), u"");
    c.expect_reader_resumed();
}

TEST(SerialAnswerFaults, BytesPastTheDeclaredLengthAreCardText) {
    Connected c(Serial);
    CString version;
    const Bytes bytes = concat({answer_frame(text_bytes("AB")), text_bytes("CD")});
    EXPECT_EQ(
        answer_by_hand(c, bytes, [&] { return c.rig.link->GetFirmwareVersion(Serial, version); }),
        1);
    EXPECT_EQ(version.str(), u"AB");
    EXPECT_EQ(c.rig.received(), u"CD");
}

// Card bytes in the same read as an answer are the card's; the answer is the command's.
TEST(SerialAnswerFaults, CardBytesAroundTheAnswerGoToTheCardText) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::u16string version, card;
    };
    const Bytes answer = answer_frame(text_bytes("V 2.5"));
    const Case cases[] = {
        {"before", concat({text_bytes("%B1^X?\r\n"), answer}), u"V 2.5", u"%B1^X?\r\n"},
        {"after", concat({answer, text_bytes(";22?\r\n")}), u"V 2.5", u";22?\r\n"},
        {"around", concat({text_bytes("%B1?"), answer, text_bytes(";2?")}), u"V 2.5", u"%B1?;2?"},
        // A late answer ahead of this one is dropped: the last answer is the command's.
        {"late answer first", concat({answer_frame(text_bytes("OLD")), answer}), u"V 2.5", u""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connected c(Serial);
        CString version;
        EXPECT_EQ(answer_by_hand(c, k.bytes,
                                 [&] { return c.rig.link->GetFirmwareVersion(Serial, version); }),
                  1);
        EXPECT_EQ(version.str(), k.version);
        EXPECT_EQ(c.rig.received(), k.card);
        if (!k.card.empty()) {
            EXPECT_TRUE(c.rig.wait_for_card_messages(1, 2000));
        }
    }

    Connected c(Serial);
    Fault unsolicited = fault_of(FaultKind::Unsolicited);
    unsolicited.bytes = text_bytes("%B4000^UNSOLICITED?\r\n");
    c.rig.reader().set_fault(unsolicited);
    CString version;
    EXPECT_EQ(c.rig.link->GetFirmwareVersion(Serial, version), 1);
    EXPECT_EQ(version.str(), kVersion);
    EXPECT_EQ(c.rig.received(), u"%B4000^UNSOLICITED?\r\n");
}

// Over HID the reader's own card frames come ahead of the answer in auto read mode.
TEST(HidAnswerFaults, CardFramesBeforeTheAnswerAreSkipped) {
    Connected c(Hid);
    c.rig.reader().set_fault(fault_of(FaultKind::Unsolicited));
    CString version;
    EXPECT_EQ(c.rig.link->GetFirmwareVersion(Hid, version), 1);
    EXPECT_EQ(version.str(), kVersion);
    ConfigurationValues values;
    EXPECT_EQ(values.read(c), 1);
    EXPECT_EQ(values.summary(), kDefaultConfiguration);
    int errorOutput = -1;
    EXPECT_EQ(c.rig.link->GetDataErrorOutput(Hid, errorOutput), 1);
    EXPECT_EQ(errorOutput, 255);
    c.expect_reader_resumed();
}

INSTANTIATE_TEST_SUITE_P(BothTransports, AnswerFaults, ::testing::Values(Serial, Hid),
                         [](const auto& info) {
                             return std::string(info.param == Serial ? "Serial" : "Hid");
                         });

} // namespace
