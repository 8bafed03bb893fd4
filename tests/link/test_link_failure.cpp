// The cause the link records for a failed command, over each transport, driven through the
// virtual reader's faults: the command returns what it always did, and the record says why.
#include "tests/link/link_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <vector>

// Names the cause in a failure message.
void PrintTo(LinkFailure cause, std::ostream* out) {
    // The table is indexed by the enumerator's value, so it must follow the order of LinkFailure;
    // a cause added there needs its name here at the same position.
    static const char* const names[] = {"None",    "NotOpen",   "WriteFailed", "NoAnswer",
                                        "Refused", "Malformed", "Vanished"};
    *out << names[static_cast<int>(cause)];
}

using linktest::LinkRig;
using swtest::Wire;
using t830sim::Fault;
using t830sim::FaultKind;

namespace {

// Both the rig and OpenSerial take this number, so that the link opens the port the virtual reader
// is behind.
constexpr int kCom = 3;
// Short, so that the silent rows show the wait set on the link is the one used.
constexpr DWORD kAnswerWaitMs = 1000;

enum class Ask { Version, Configuration };

// The rows fill these fields by position, so a field added in the middle shifts the values after
// it. Status is 0 except where the reader refuses, as in 0x42 for the second refusal.
struct Case {
    const char* name;
    std::function<void(t830sim::VirtualReader&)> arrange; // after the fault is cleared
    Ask ask;
    int result;
    LinkFailure cause;
    BYTE status;
};

Fault fault_of(FaultKind kind) {
    Fault fault;
    fault.kind = kind;
    fault.times = 1;
    return fault;
}

// The fault is captured by value, because the row runs long after the temporary passed in here is
// gone.
std::function<void(t830sim::VirtualReader&)> with(Fault fault) {
    return [fault](t830sim::VirtualReader& reader) { reader.set_fault(fault); };
}

Fault refusal(BYTE status) {
    Fault fault = fault_of(FaultKind::ErrorStatus);
    fault.status = status;
    return fault;
}

// Whether a cut answer is a failure depends on the command: with 3 bytes kept Configuration is
// Malformed, while with 0 kept Version still returns 1.
Fault short_answer(std::size_t kept) {
    Fault fault = fault_of(FaultKind::ShortAnswer);
    fault.data_kept = kept;
    return fault;
}

// Rows in order on one link; the ones that unplug the reader come last.
std::vector<Case> cases() {
    auto nothing = [](t830sim::VirtualReader&) {};
    return {
        {"a good answer", nothing, Ask::Version, 1, LinkFailure::None, 0},
        {"silent", with(fault_of(FaultKind::Silent)), Ask::Version, 0, LinkFailure::NoAnswer, 0},
        {"a good answer after a failure", nothing, Ask::Configuration, 1, LinkFailure::None, 0},
        {"refused 0x03", with(refusal(0x03)), Ask::Version, 0, LinkFailure::Refused, 0x03},
        {"refused 0x42", with(refusal(0x42)), Ask::Configuration, 0, LinkFailure::Refused, 0x42},
        {"wrong frame type", with(fault_of(FaultKind::WrongFrameType)), Ask::Version, 0,
         LinkFailure::Malformed, 0},
        {"garbage", with(fault_of(FaultKind::Garbage)), Ask::Version, 0, LinkFailure::Malformed, 0},
        {"length past any answer", with(fault_of(FaultKind::OversizedLength)), Ask::Version, 0,
         LinkFailure::Malformed, 0},
        {"a record too short to decode", with(short_answer(3)), Ask::Configuration, 0,
         LinkFailure::Malformed, 0},
        {"a version with no text is still a version", with(short_answer(0)), Ask::Version, 1,
         LinkFailure::None, 0},
        {"unplugged while the answer is awaited",
         [](t830sim::VirtualReader& reader) {
             // Silence keeps the command waiting, so the unplugging falls inside the wait and not
             // after an answer.
             reader.set_fault(fault_of(FaultKind::Silent));
             // Nothing plugs the reader back in, and the next row relies on that: it arranges
             // nothing and still expects Vanished.
             reader.set_observer([&reader](const t830sim::Event& event) {
                 if (event.kind == t830sim::Event::Kind::Request)
                     reader.unplug();
             });
         },
         Ask::Version, 0, LinkFailure::Vanished, 0},
        {"unplugged before the command", nothing, Ask::Configuration, 0, LinkFailure::Vanished, 0},
    };
}

// Returns the command's own result; the texts and numbers it fills in are dropped, since the table
// checks the result and the record.
int ask(CReaderLink& link, LinkKind kind, Ask what) {
    if (what == Ask::Version) {
        CString version;
        return link.GetFirmwareVersion(kind, version);
    }
    int readMode = -1, output = -1, suffix[3] = {}, enable[3] = {};
    CString start[3], end[3];
    return link.GetConfiguration(kind, readMode, output, start[0], end[0], suffix[0], start[1],
                                 end[1], suffix[1], start[2], end[2], suffix[2], enable[0],
                                 enable[1], enable[2]);
}

// Needs an open link whose answer wait has not been changed yet, as the first check expects the
// default. The rows share that link, so each also shows that a command replaces the record of the
// one before: None has to follow the silent row's NoAnswer.
void run_cases(LinkRig& rig, LinkKind kind) {
    CReaderLink& link = *rig.link;
    EXPECT_EQ(link.AnswerWait(), LINK_ANSWER_WAIT_MS) << "the dialog's wait unless set";
    link.SetAnswerWait(kAnswerWaitMs);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Clears what the last row set before this row arranges its own fault; the other order
        // would wipe the new one.
        rig.reader().set_fault({});
        c.arrange(rig.reader());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(link, kind, c.ask), c.result);
        // Taken before the checks, so it covers the command alone. A silent row should take about
        // 1000 ms, and the 5 s limit leaves room for a slow machine.
        const auto spent = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(link.LastFailure(), c.cause);
        EXPECT_EQ(link.LastFailureStatus(), c.status);
        if (c.cause == LinkFailure::NoAnswer) {
            EXPECT_TRUE(link.LastCommandUnanswered());
            // Well under the 10 s default: the wait set on the link bounds it.
            EXPECT_LT(spent, std::chrono::seconds(5));
        }
        if (c.cause == LinkFailure::Refused) {
            EXPECT_FALSE(link.LastCommandUnanswered()) << "a refusal is an answer";
        }
    }
    // The unplugging row's observer is still set and holds a reference to the reader; it is
    // dropped before the caller closes the link.
    rig.reader().set_observer(nullptr);
}

TEST(LinkFailure, EachCauseOverTheSerialLineIsRecorded) {
    SW_NEEDS_VIRTUAL_READER(Wire::Serial, "fault modes and unplugging");
    // A second link that is never opened, since the rig's own link is open for the whole table and
    // could not give NotOpen.
    CReaderLink closed;
    CString version;
    EXPECT_EQ(closed.GetFirmwareVersion(Serial, version), 0);
    EXPECT_EQ(closed.LastFailure(), LinkFailure::NotOpen);

    LinkRig rig({.com = kCom});
    ASSERT_EQ(rig.link->OpenSerial(kCom, 115200), 1);
    // The serial port has time-outs of its own, so they get the same 1000 ms that run_cases sets
    // on the link; the HID test has no such step.
    rig.link->SetSerialTimeouts(1, kAnswerWaitMs, 0, 1, 1);
    run_cases(rig, Serial);
    rig.link->CloseSerial();
}

TEST(LinkFailure, EachCauseOverUsbHidIsRecorded) {
    SW_NEEDS_VIRTUAL_READER(Wire::Hid, "fault modes and unplugging");
    CReaderLink closed;
    CString version;
    EXPECT_EQ(closed.GetFirmwareVersion(Hid, version), 0);
    EXPECT_EQ(closed.LastFailure(), LinkFailure::NotOpen);

    LinkRig rig({.hid = {t830sim::HidDeviceOptions{}}});
    ASSERT_EQ(rig.link->OpenHid(0x0131), 1);
    run_cases(rig, Hid);
    rig.link->CloseHid();
}

} // namespace
