#include "LinkTestSupport.h"

#include "platform/win32/comm.h"
#include "platform/win32/file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using linktest::Bench;

namespace {

constexpr int kCom = 3;

long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - since)
                                 .count());
}

// What Connect does after a successful open.
void set_connect_timeouts(CReaderLink& link) { link.SetSerialTimeouts(100, 200, 200, 100, 100); }

TEST(SerialLink, OpensAtEachRateAndExchangesAFrame) {
    for (unsigned rate : {9600u, 19200u, 28800u, 38400u, 57600u, 115200u}) {
        SCOPED_TRACE(rate);
        Bench bench(kCom, rate);
        ASSERT_EQ(bench.link->OpenSerial(kCom, static_cast<int>(rate)), 1);
        set_connect_timeouts(*bench.link);
        CString version(_T("v:"));
        EXPECT_EQ(bench.link->GetFirmwareVersion(Serial, version), 1);
        EXPECT_EQ(version.str(), u"v:T830P-SIM 1.00");
        EXPECT_EQ(bench.link->CloseSerial(), 1);
        EXPECT_TRUE(bench.link->WaitForSerialReaderEnd(10000));
    }
}

TEST(SerialLink, WrongRateGetsNoAnswerAndTheReadEndsAfterItsWaitWithAZeroedBuffer) {
    Bench bench(kCom, 9600);
    ASSERT_EQ(bench.link->OpenSerial(kCom, 19200), 1);
    set_connect_timeouts(*bench.link);
    std::memset(bench.link->m_AnswerBuffer, 0x77, sizeof(bench.link->m_AnswerBuffer));
    CString version;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bench.link->GetFirmwareVersion(Serial, version), 0);
    EXPECT_GE(elapsed_ms(start), 10000);
    EXPECT_TRUE(version.IsEmpty());
    for (BYTE b : bench.link->m_AnswerBuffer)
        ASSERT_EQ(b, 0);
    EXPECT_TRUE(bench.reader->wait_for_noise(1, std::chrono::milliseconds(5000)));
    EXPECT_TRUE(bench.reader->frames_received().empty());
}

TEST(SerialLink, RefusedOpensLeaveTheLinkClosed) {
    Bench bench(kCom, 115200);
    CReaderLink& link = *bench.link;

    EXPECT_EQ(link.OpenSerial(0, 9600), 0);
    EXPECT_EQ(link.m_hDevice.load(), INVALID_HANDLE_VALUE);

    // A COM number whose link leads nowhere.
    std::filesystem::create_symlink("/nonexistent/tty", bench.map_dir + "/dosdevices/com7");
    EXPECT_EQ(link.OpenSerial(7, 9600), 0);
    EXPECT_EQ(link.m_hDevice.load(), INVALID_HANDLE_VALUE);

    // Held by another open.
    HANDLE other = CreateFileW(_T("\\\\.\\COM3"), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(link.OpenSerial(kCom, 115200), 0);
    EXPECT_EQ(link.m_hDevice.load(), INVALID_HANDLE_VALUE);
    CloseHandle(other);

    // A rate of 0 is refused, and the port is closed again so a second try can open it.
    EXPECT_EQ(link.OpenSerial(kCom, 0), 0);
    EXPECT_EQ(link.m_hDevice.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(link.OpenSerial(kCom, 115200), 1);
    // An open link is not opened over.
    EXPECT_EQ(link.OpenSerial(kCom, 115200), 0);
    EXPECT_EQ(link.CloseSerial(), 1);
}

TEST(SerialLink, CloseTwiceReturnsOneThenZeroAndTheReaderEnds) {
    Bench bench(kCom, 115200);
    ASSERT_EQ(bench.link->OpenSerial(kCom, 115200), 1);
    EXPECT_NE(g_LinkOverlapped.hEvent.load(), nullptr);
    EXPECT_EQ(bench.link->CloseSerial(), 1);
    EXPECT_EQ(g_LinkOverlapped.hEvent.load(), nullptr);
    EXPECT_EQ(bench.link->CloseSerial(), 0);
    EXPECT_TRUE(bench.link->WaitForSerialReaderEnd(10000));
}

TEST(SerialLink, AnswerInTwoBurstsIsReadWhole) {
    Bench bench(kCom, 115200);
    ASSERT_EQ(bench.link->OpenSerial(kCom, 115200), 1);
    set_connect_timeouts(*bench.link);
    t830sim::Fault fault;
    fault.kind = t830sim::FaultKind::SplitAnswer;
    fault.split_at = 6; // type, length, status and two characters
    fault.pause = std::chrono::milliseconds(400);
    bench.reader->set_fault(fault);
    CString version;
    EXPECT_EQ(bench.link->GetFirmwareVersion(Serial, version), 1);
    EXPECT_EQ(version.str(), u"T830P-SIM 1.00");
    EXPECT_EQ(bench.link->m_nAnswerLength, 18);
    Sleep(300);
    EXPECT_TRUE(bench.received().empty());
}

TEST(SerialLink, CardBytesBecomeTextWithOneMessagePerRead) {
    Bench bench(kCom, 115200);
    ASSERT_EQ(bench.link->OpenSerial(kCom, 115200), 1);
    set_connect_timeouts(*bench.link);
    ASSERT_TRUE(bench.reader->send_serial_bytes({0x31, 0x32, 0x00, 0x33}));
    ASSERT_TRUE(bench.wait_for_card_messages(1, 10000));
    EXPECT_EQ(bench.received(), u"123");
    Sleep(300);
    EXPECT_EQ(bench.card_messages, 1);

    ASSERT_TRUE(bench.reader->send_serial_bytes({0xE9}));
    ASSERT_TRUE(bench.wait_for_card_messages(2, 10000));
    EXPECT_EQ(bench.received(), u"123\u00e9");
}

TEST(SerialLink, EmptyAnswerStillNotifiesAndOnlySerialPosts) {
    Bench bench(kCom, 115200);
    CReaderLink& link = *bench.link;
    link.m_nAnswerLength = 0;
    link.PostCardText(Serial);
    EXPECT_EQ(bench.card_messages, 1);
    EXPECT_TRUE(bench.received().empty());
    link.m_AnswerBuffer[0] = 0x41;
    link.m_nAnswerLength = 1;
    link.PostCardText(Hid);
    EXPECT_EQ(bench.card_messages, 1);
    EXPECT_TRUE(bench.received().empty());
    // A null window goes nowhere; the text stays for the next message.
    link.m_hNotifyWnd = nullptr;
    link.PostCardText(Serial);
    EXPECT_EQ(bench.received(), u"A");
}

TEST(SerialLink, PausedReaderStartsNoRead) {
    Bench bench(kCom, 115200);
    CReaderLink& link = *bench.link;
    ASSERT_EQ(link.OpenSerial(kCom, 115200), 1);
    set_connect_timeouts(link);
    link.m_bBackgroundRead = 0;
    // A read the reader began before the flag was cleared is aborted, as a command does.
    for (int i = 0; i < 10; ++i) {
        PurgeComm(link.m_hDevice, PURGE_RXABORT);
        Sleep(10);
    }
    ASSERT_TRUE(bench.reader->send_serial_bytes({'4', '2'}));
    Sleep(500);
    EXPECT_EQ(bench.card_messages, 0);
    EXPECT_TRUE(bench.received().empty());
    link.m_bBackgroundRead = 1;
    ASSERT_TRUE(bench.wait_for_card_messages(1, 10000));
    EXPECT_EQ(bench.received(), u"42");
}

TEST(SerialLink, OpenCloseCyclesLeaveNoFdThreadOrHandleBehind) {
    Bench bench(kCom, 115200);
    CReaderLink& link = *bench.link;
    // One cycle first, so that lazily made things (the sanitizer's thread) are counted.
    ASSERT_EQ(link.OpenSerial(kCom, 115200), 1);
    link.CloseSerial();
    ASSERT_TRUE(link.WaitForSerialReaderEnd(10000));
    const int fds = linktest::open_fd_count();
    const int threads = linktest::baseline_threads();
    const std::size_t handles = win32::open_handle_count();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(link.OpenSerial(kCom, 115200), 1) << "cycle " << i;
        ASSERT_EQ(link.CloseSerial(), 1);
    }
    ASSERT_TRUE(link.WaitForSerialReaderEnd(10000));
    EXPECT_EQ(linktest::open_fd_count(), fds);
    EXPECT_TRUE(linktest::threads_settle_at(threads, 10000));
    EXPECT_EQ(win32::open_handle_count(), handles);
}

} // namespace
