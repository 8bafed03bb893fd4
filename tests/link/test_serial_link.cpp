#include "tests/link/link_rig.h"

#include "platform/win32/comm.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using linktest::LinkRig;
using swtest::Wire;

namespace {

constexpr int kCom = 3;

long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - since)
                                 .count());
}

// The virtual reader's port, or a real reader's when the environment names one.
swtest::RigSetup serial_setup() {
    return {.com = kCom, .real_reader = true};
}

std::u16string port_name(int com) {
    return u"\\\\.\\COM" + win32::utf8_to_utf16(std::to_string(com));
}

// What Connect does after a successful open.
void set_connect_timeouts(CReaderLink& link) {
    link.SetSerialTimeouts(100, 200, 200, 100, 100);
}

TEST(SerialLink, OpensAtEachRateAndExchangesAFrame) {
    SW_NEEDS_VIRTUAL_READER(Wire::Serial, "rate setting and firmware text");
    for (unsigned rate : {9600u, 19200u, 28800u, 38400u, 57600u, 115200u}) {
        SCOPED_TRACE(rate);
        LinkRig rig({.com = kCom, .baud = rate});
        ASSERT_EQ(rig.link->OpenSerial(kCom, static_cast<int>(rate)), 1);
        set_connect_timeouts(*rig.link);
        CString version(_T("v:"));
        EXPECT_EQ(rig.link->GetFirmwareVersion(Serial, version), 1);
        EXPECT_EQ(version.str(), u"v:T830P-SIM 1.00");
        EXPECT_EQ(rig.link->CloseSerial(), 1);
        EXPECT_TRUE(rig.link->WaitForSerialReaderEnd(10000));
    }
}

TEST(SerialLink, WrongRateGetsNoAnswerAndTheReadEndsAfterItsWaitWithAZeroedBuffer) {
    SW_NEEDS_VIRTUAL_READER(Wire::Serial, "log of bytes it could not use");
    LinkRig rig({.com = kCom, .baud = 9600});
    ASSERT_EQ(rig.link->OpenSerial(kCom, 19200), 1);
    set_connect_timeouts(*rig.link);
    std::memset(rig.link->m_AnswerBuffer, 0x77, sizeof(rig.link->m_AnswerBuffer));
    CString version;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.link->GetFirmwareVersion(Serial, version), 0);
    EXPECT_GE(elapsed_ms(start), 10000);
    EXPECT_TRUE(version.IsEmpty());
    for (BYTE b : rig.link->m_AnswerBuffer)
        ASSERT_EQ(b, 0);
    EXPECT_TRUE(rig.reader().wait_for_noise(1, std::chrono::milliseconds(5000)));
    EXPECT_TRUE(rig.reader().frames_received().empty());
}

TEST(SerialLink, RefusedOpensLeaveTheLinkClosed) {
    LinkRig rig(serial_setup());
    const int com = rig.com();
    CReaderLink& link = *rig.link;

    EXPECT_EQ(link.OpenSerial(0, 9600), 0);
    EXPECT_EQ(link.m_hDevice.load(), INVALID_HANDLE_VALUE);

    // A COM number whose link leads nowhere.
    std::filesystem::create_symlink("/nonexistent/tty", rig.map_dir() + "/dosdevices/com7");
    EXPECT_EQ(link.OpenSerial(7, 9600), 0);
    EXPECT_EQ(link.m_hDevice.load(), INVALID_HANDLE_VALUE);

    // Held by another open.
    HANDLE other = CreateFileW(port_name(com).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(link.OpenSerial(com, 115200), 0);
    EXPECT_EQ(link.m_hDevice.load(), INVALID_HANDLE_VALUE);
    CloseHandle(other);

    // A rate of 0 is refused, and the port is closed again so a second try can open it.
    EXPECT_EQ(link.OpenSerial(com, 0), 0);
    EXPECT_EQ(link.m_hDevice.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(link.OpenSerial(com, 115200), 1);
    // An open link is not opened over.
    EXPECT_EQ(link.OpenSerial(com, 115200), 0);
    EXPECT_EQ(link.CloseSerial(), 1);
}

TEST(SerialLink, CloseTwiceReturnsOneThenZeroAndTheReaderEnds) {
    LinkRig rig(serial_setup());
    const int com = rig.com();
    ASSERT_EQ(rig.link->OpenSerial(com, 115200), 1);
    EXPECT_NE(g_LinkOverlapped.hEvent.load(), nullptr);
    EXPECT_EQ(rig.link->CloseSerial(), 1);
    EXPECT_EQ(g_LinkOverlapped.hEvent.load(), nullptr);
    EXPECT_EQ(rig.link->CloseSerial(), 0);
    EXPECT_TRUE(rig.link->WaitForSerialReaderEnd(10000));
}

// With event waits on, as stripewright-cli opens a port, the close returns only once the serial
// reader has ended: whether the reader is in its pause between reads (the dialog's short port
// time-outs), inside a read that would last the whole answer wait (the tool's), or just back
// from a command; and the next open starts a reader that works.
TEST(SerialLink, WithEventWaitsTheCloseReturnsOnceTheReaderHasEnded) {
    LinkRig rig(serial_setup());
    const int com = rig.com();
    CReaderLink& link = *rig.link;
    link.SetEventWaits(true);
    struct Case {
        const char* name;
        bool toolTimeouts;
        bool command;
    };
    for (const Case& c : {Case{"in its pause", false, false}, Case{"inside a read", true, false},
                          Case{"after a command", true, true}, Case{"again", false, true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(link.OpenSerial(com, 115200), 1);
        EXPECT_FALSE(link.WaitForSerialReaderEnd(0)) << "a reader runs while the port is open";
        if (c.toolTimeouts)
            link.SetSerialTimeouts(1, link.AnswerWait(), 0, 1, 1);
        else
            set_connect_timeouts(link);
        if (c.command) {
            CString version;
            EXPECT_EQ(link.GetFirmwareVersion(Serial, version), 1);
        } else {
            // Long enough for the reader to be in a read or its pause, well short of the wait.
            Sleep(120);
        }
        EXPECT_EQ(link.CloseSerial(), 1);
        EXPECT_TRUE(link.WaitForSerialReaderEnd(0)) << "the close returned before its reader ended";
        EXPECT_EQ(link.m_hDevice.load(), INVALID_HANDLE_VALUE);
    }
}

TEST(SerialLink, AnswerInTwoBurstsIsReadWhole) {
    SW_NEEDS_VIRTUAL_READER(Wire::Serial, "fault modes");
    LinkRig rig({.com = kCom});
    ASSERT_EQ(rig.link->OpenSerial(kCom, 115200), 1);
    set_connect_timeouts(*rig.link);
    t830sim::Fault fault;
    fault.kind = t830sim::FaultKind::SplitAnswer;
    fault.split_at = 6; // type, length, status and two characters
    fault.pause = std::chrono::milliseconds(400);
    rig.reader().set_fault(fault);
    CString version;
    EXPECT_EQ(rig.link->GetFirmwareVersion(Serial, version), 1);
    EXPECT_EQ(version.str(), u"T830P-SIM 1.00");
    EXPECT_EQ(rig.link->m_nAnswerLength, 18);
    Sleep(300);
    EXPECT_TRUE(rig.received().empty());
}

TEST(SerialLink, CardBytesBecomeTextWithOneMessagePerRead) {
    SW_NEEDS_VIRTUAL_READER(Wire::Serial, "card byte injection");
    LinkRig rig({.com = kCom});
    ASSERT_EQ(rig.link->OpenSerial(kCom, 115200), 1);
    set_connect_timeouts(*rig.link);
    ASSERT_TRUE(rig.reader().send_serial_bytes({0x31, 0x32, 0x00, 0x33}));
    ASSERT_TRUE(rig.wait_for_card_messages(1, 10000));
    EXPECT_EQ(rig.received(), u"123");
    Sleep(300);
    EXPECT_EQ(rig.card_messages, 1);

    ASSERT_TRUE(rig.reader().send_serial_bytes({0xE9}));
    ASSERT_TRUE(rig.wait_for_card_messages(2, 10000));
    EXPECT_EQ(rig.received(), u"123\u00e9");
}

TEST(SerialLink, EmptyAnswerStillNotifiesAndOnlySerialPosts) {
    LinkRig rig({.com = kCom});
    CReaderLink& link = *rig.link;
    link.m_nAnswerLength = 0;
    link.PostCardText(Serial);
    EXPECT_EQ(rig.card_messages, 1);
    EXPECT_TRUE(rig.received().empty());
    link.m_AnswerBuffer[0] = 0x41;
    link.m_nAnswerLength = 1;
    link.PostCardText(Hid);
    EXPECT_EQ(rig.card_messages, 1);
    EXPECT_TRUE(rig.received().empty());
    // A null window goes nowhere; the text stays for the next message.
    link.m_hNotifyWnd = nullptr;
    link.PostCardText(Serial);
    EXPECT_EQ(rig.received(), u"A");
}

TEST(SerialLink, PausedReaderStartsNoRead) {
    SW_NEEDS_VIRTUAL_READER(Wire::Serial, "card byte injection");
    LinkRig rig({.com = kCom});
    CReaderLink& link = *rig.link;
    ASSERT_EQ(link.OpenSerial(kCom, 115200), 1);
    set_connect_timeouts(link);
    link.m_bBackgroundRead = 0;
    // A read the reader began before the flag was cleared is aborted, as a command does.
    for (int i = 0; i < 10; ++i) {
        PurgeComm(link.m_hDevice, PURGE_RXABORT);
        Sleep(10);
    }
    ASSERT_TRUE(rig.reader().send_serial_bytes({'4', '2'}));
    Sleep(500);
    EXPECT_EQ(rig.card_messages, 0);
    EXPECT_TRUE(rig.received().empty());
    link.m_bBackgroundRead = 1;
    ASSERT_TRUE(rig.wait_for_card_messages(1, 10000));
    EXPECT_EQ(rig.received(), u"42");
}

TEST(SerialLink, OpenCloseCyclesLeaveNoFdThreadOrHandleBehind) {
    LinkRig rig(serial_setup());
    const int com = rig.com();
    CReaderLink& link = *rig.link;
    const int threadsBefore = linktest::baseline_threads();
    const std::size_t handlesBefore = win32::open_handle_count();
    // One cycle first, so that lazily made things (the sanitizer's thread) are counted.
    ASSERT_EQ(link.OpenSerial(com, 115200), 1);
    link.CloseSerial();
    ASSERT_TRUE(link.WaitForSerialReaderEnd(10000));
    // The reader says it has ended a moment before its thread is gone and its handle closed; on
    // a loaded machine that moment can be long. Counted after it, so that the baseline holds
    // only what stays.
    linktest::threads_settle_at(threadsBefore, 2000);
    for (int waited = 0; waited < 2000 && win32::open_handle_count() > handlesBefore; waited += 10)
        Sleep(10);
    const int fds = linktest::open_fd_count();
    const int threads = linktest::baseline_threads();
    const std::size_t handles = win32::open_handle_count();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(link.OpenSerial(com, 115200), 1) << "cycle " << i;
        ASSERT_EQ(link.CloseSerial(), 1);
    }
    ASSERT_TRUE(link.WaitForSerialReaderEnd(10000));
    EXPECT_EQ(linktest::open_fd_count(), fds);
    EXPECT_TRUE(linktest::threads_settle_at(threads, 10000));
    EXPECT_EQ(win32::open_handle_count(), handles);
}

} // namespace
