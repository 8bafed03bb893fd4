/*
 * Tests the HID side of CReaderLink at two levels. The MapFixture tests use a small socket device
 * that sends exact reports and records what the link writes, which lets them drive frame writing
 * and answer assembly directly. The HidLink tests run whole commands through a rig, mostly against
 * the virtual reader, and look at faults, unplugging and what is left after closing. The device,
 * the link's reader thread and the test run side by side, so results that arrive late are polled
 * for with a limit.
 */
#include "tests/hid/hid_test_map.h"
#include "tests/link/link_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

using hidtest::Bytes;
using linktest::LinkRig;
using swtest::Wire;

namespace {

// A device on a real socket in a test map that behaves as hidraw does: every connection gets
// each input report, and the output reports of all connections are recorded.
class SocketDevice {
public:
    // The listening socket is made first and the thread last, following the order of the members.
    // thread_ has to stay the last member, since serve() uses all the others as soon as it runs.
    SocketDevice(hidtest::TestMap& map, int number, std::uint16_t product,
                 const Bytes& descriptor = hidtest::vendor_64_descriptor())
        : listen_fd_(map.add_device(number, 0x4E7A, product, descriptor)),
          thread_([this] { serve(); }) {}
    ~SocketDevice() {
        // The thread notices the flag within one poll timeout, 20 ms. Joining before the clients
        // are closed means that serve() cannot use a descriptor after its close.
        stop_ = true;
        thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : clients_)
            close(fd);
    }
    void send_report(const Bytes& report) {
        std::lock_guard<std::mutex> lock(mutex_);
        // MSG_NOSIGNAL turns a send to a closed connection into an error, which is ignored here,
        // instead of a signal that would end the test program.
        for (int fd : clients_)
            send(fd, report.data(), report.size(), MSG_NOSIGNAL);
    }
    std::vector<Bytes> outputs() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy made under the lock, so the caller can look at it while the device goes
        // on recording.
        return outputs_;
    }
    std::size_t connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return clients_.size();
    }
    // Returns once the device has gone twice round its loop with nothing to do: every
    // connection made before the call has been taken, every one closed before it dropped.
    void settle() {
        // One more quiet round would not do: it could come from a poll that had begun before the
        // call. The second one lies wholly within it.
        const unsigned start = quiet_rounds_;
        while (quiet_rounds_ < start + 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    void serve() {
        while (!stop_) {
            // The listening socket is entry 0 and the clients follow from 1. The list is a copy,
            // and the lock is released before the poll so that send_report is not held up for its
            // 20 ms.
            std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (int fd : clients_)
                    fds.push_back({fd, POLLIN, 0});
            }
            const int ready = poll(fds.data(), fds.size(), 20);
            if (ready == 0)
                ++quiet_rounds_;
            // A timeout and a failed poll both start a new round, but only the timeout counts as
            // quiet.
            if (ready <= 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            if (fds[0].revents & POLLIN) {
                // The new client is not in fds, so it is first polled in the next round. Accepting
                // before the closes below also means that it cannot be given the number of a
                // client closed in this round and be erased with it.
                int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    clients_.push_back(fd);
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                Bytes message(256);
                // The lock is held here, so the read must not wait; 256 bytes leave ample room for
                // a 65-byte output report.
                ssize_t n = recv(fds[i].fd, message.data(), message.size(), MSG_DONTWAIT);
                if (n > 0) {
                    message.resize(static_cast<std::size_t>(n));
                    outputs_.push_back(message);
                } else if (n == 0) {
                    // Zero bytes mean that the link closed its end. A negative result keeps the
                    // client for the next round. The loop runs over fds, so erasing from clients_
                    // does not disturb it.
                    close(fds[i].fd);
                    std::erase(clients_, fds[i].fd);
                }
            }
        }
    }

    int listen_fd_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> quiet_rounds_{0};
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<Bytes> outputs_;
    std::thread thread_;
};

// Makes a 64-byte input report without an ID byte: the head, then zeros, or from fill_from on each
// byte equal to its own index. report({0x1C, 0x00, 0x64}, 3) holds 3 to 63 after its header. A
// fill_from of 0 means no filling, so a report that counts from its start uses 1 and has its 0 at
// index 0 anyway.
Bytes report(std::initializer_list<int> head, std::size_t fill_from = 0) {
    Bytes r(64, 0);
    std::size_t i = 0;
    for (int b : head)
        r[i++] = static_cast<std::uint8_t>(b);
    for (std::size_t k = fill_from ? fill_from : i; fill_from && k < 64; ++k)
        r[k] = static_cast<std::uint8_t>(k);
    return r;
}

// Given to a device whose IDs do match, so that the search has to turn it down for its report
// size.
const Bytes& oversized_descriptor() {
    static const Bytes d{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26,
                         0xFF, 0x00, 0x75, 0x08, 0x96, 0x80, 0x00, 0x09, 0x01, 0x81,
                         0x02, 0x96, 0x80, 0x00, 0x09, 0x01, 0x91, 0x02, 0xC0};
    return d;
}

// The map is set before the link exists. Devices are locals of the test body and so are gone by
// the time TearDown destroys the link.
struct MapFixture : ::testing::Test {
    hidtest::TestMap map;
    std::unique_ptr<CReaderLink> link;
    void SetUp() override {
        win32::set_device_map_dir(map.dir());
        link = std::make_unique<CReaderLink>();
    }
    void TearDown() override { link.reset(); }
};

TEST_F(MapFixture, FindsTheReaderByVendorAndProductInEnumerationOrder) {
    // Device 0 has the wrong product, device 1 the right one with unsuitable reports, and devices
    // 2 and 3 both fit. The search must pass over the first two and stop at 2.
    SocketDevice other(map, 0, 0x0999);
    SocketDevice too_long(map, 1, 0x0131, oversized_descriptor());
    SocketDevice first(map, 2, 0x0131);
    SocketDevice second(map, 3, 0x0131);
    EXPECT_EQ(link->OpenHid(0x0511), 0);
    // A failed search leaves no handle behind and the found flag at 0.
    EXPECT_EQ(link->m_hDevice.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(link->m_bDeviceFound, 0);
    ASSERT_EQ(link->OpenHid(0x0131), 1);
    EXPECT_EQ(link->m_bDeviceFound, 1);
    EXPECT_EQ(link->m_strDevicePath.str(), win32::utf8_to_utf16(map.node(2)));
    EXPECT_EQ(link->m_Caps.InputReportByteLength, 65);
    EXPECT_EQ(link->m_Caps.OutputReportByteLength, 65);
    // The buffer for the interface detail is only needed during the search and must be gone after
    // it.
    EXPECT_EQ(link->m_pInterfaceDetail, nullptr);
    EXPECT_NE(link->m_pReaderThread, nullptr);
    link->CloseHid();
}

TEST_F(MapFixture, NoHidInterfaceAtAllFindsNothing) {
    EXPECT_EQ(link->OpenHid(0x0131), 0);
}

TEST_F(MapFixture, FramesGoOutAsSixtyFourByteReports) {
    SocketDevice device(map, 0, 0x0131);
    ASSERT_EQ(link->OpenHid(0x0131), 1);
    // The command is laid down as hex text: ten characters become five bytes, and BuildFrame adds
    // the check byte, giving the six bytes of frame below.
    std::strcpy(reinterpret_cast<char*>(link->m_CommandBuffer), "1B00022521");
    link->BuildFrame(HexText);
    ASSERT_EQ(link->WriteHidFrame(link->m_CommandBuffer, link->m_nFrameLength), LinkFailure::None);
    // 61 payload bytes: 1B, length, two command bytes, 59 parameters, check byte = 65 bytes.
    std::memset(link->m_CommandBuffer, 0, sizeof(link->m_CommandBuffer));
    std::strcpy(reinterpret_cast<char*>(link->m_CommandBuffer), "1B003D1017");
    // In RawPayload mode only the first ten characters are hex text; the parameters follow from
    // index 10 as plain bytes.
    for (int i = 0; i < 59; ++i)
        link->m_CommandBuffer[10 + i] = static_cast<BYTE>(i + 1);
    link->BuildFrame(RawPayload);
    ASSERT_EQ(link->WriteHidFrame(link->m_CommandBuffer, link->m_nFrameLength), LinkFailure::None);
    // The frame is one byte longer than a report's 64, so it takes two reports. With the single
    // one of the first frame that makes the three awaited below.
    ASSERT_EQ(link->m_nFrameLength, 65);
    // The device records on its own thread, so the third report may come after the write has
    // returned; the wait is 2 seconds at most.
    for (int i = 0; i < 200 && device.outputs().size() < 3; ++i)
        Sleep(10);
    const std::vector<Bytes> out = device.outputs();
    ASSERT_EQ(out.size(), 3u);
    Bytes one(65, 0);
    const Bytes frame{0x1B, 0x00, 0x02, 0x25, 0x21, 0x1D};
    std::copy(frame.begin(), frame.end(), one.begin() + 1);
    EXPECT_EQ(out[0], one);
    EXPECT_EQ(out[1][0], 0);
    EXPECT_EQ(Bytes(out[1].begin() + 1, out[1].begin() + 6), (Bytes{0x1B, 0x00, 0x3D, 0x10, 0x17}));
    Bytes last(65, 0);
    // Report one carries frame bytes 0 to 63. Byte 64, the check byte, travels alone in the next,
    // behind the ID byte and padded with zeros.
    last[1] = link->m_CommandBuffer[64];
    EXPECT_EQ(out[2], last);
    link->CloseHid();
}

TEST_F(MapFixture, AnswersAreReassembledByTypeAndLength) {
    SocketDevice device(map, 0, 0x0131);
    ASSERT_EQ(link->OpenHid(0x0131), 1);
    // With the background reader stopped, the test's own calls to ReadHidAnswer are the ones that
    // take the reports.
    ASSERT_EQ(link->SetHidBackgroundReading(0), 1);
    // The write handle and the command's read handle, once the device has taken both and has
    // dropped the reader's handle and any connection the device search made.
    device.settle();
    for (int i = 0; i < 500 && device.connections() != 2; ++i)
        Sleep(10);
    ASSERT_EQ(device.connections(), 2u);
    struct Case {
        const char* name;
        std::vector<Bytes> reports;
        LinkFailure result;
        int length;
        std::vector<std::pair<int, int>> answer_bytes; // index, value
    };
    // A 1C answer is stored without its three header bytes. For length 100 the first report gives
    // 64 - 3 = 61 bytes at 0 to 60, and the second the other 39 at 61 to 99, so index 99 holds 38.
    // A 0C answer keeps its header: 103 bytes, with the second report starting at 64. In the first
    // case the 0x99 lies beyond the declared 5 bytes and must not appear.
    const Case cases[] = {
        {"1C length 5",
         {report({0x1C, 0x00, 0x05, 0x00, 0x41, 0x42, 0x43, 0x44, 0x99})},
         LinkFailure::None,
         5,
         {{0, 0x00}, {1, 0x41}, {4, 0x44}, {5, 0x00}}},
        {"1C length 100",
         {report({0x1C, 0x00, 0x64}, 3), report({}, 1)},
         LinkFailure::None,
         100,
         {{0, 3}, {60, 63}, {61, 0}, {99, 38}, {100, 0}}},
        {"0C length 100",
         {report({0x0C, 0x00, 0x64}, 3), report({}, 1)},
         LinkFailure::None,
         103,
         {{0, 0x0C}, {2, 0x64}, {3, 3}, {63, 63}, {64, 0}, {102, 38}, {103, 0}}},
        {"2C length 0", {report({0x2C, 0x00, 0x00, 0x77})}, LinkFailure::None, 0, {{0, 0x77}}},
        {"bad type", {report({0x1D, 0x00, 0x01, 0x00})}, LinkFailure::Malformed, -1, {}},
        {"declared 65535", {report({0x1C, 0xFF, 0xFF, 0x00}, 4)}, LinkFailure::Malformed, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mark of -1 shows whether the length was set: a malformed answer has to leave it
        // alone, while an empty one sets 0.
        link->m_nAnswerLength = -1;
        // All reports of a case are sent before the read and wait in the connection until
        // ReadHidAnswer collects them.
        for (const Bytes& r : c.reports)
            device.send_report(r);
        EXPECT_EQ(link->ReadHidAnswer(), c.result);
        EXPECT_EQ(link->m_nAnswerLength, c.length);
        for (auto [index, value] : c.answer_bytes)
            EXPECT_EQ(link->m_AnswerBuffer[index], value) << "at " << index;
    }
    link->CloseHid();
}

TEST(HidLink, UnsolicitedFramesAreDrainedAndDropped) {
    SW_NEEDS_VIRTUAL_READER(Wire::Hid, "input report injection");
    LinkRig rig({.hid = {t830sim::HidDeviceOptions{}}});
    CReaderLink& link = *rig.link;
    ASSERT_EQ(link.OpenHid(0x0131), 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(rig.reader().send_input_report({0x2C, 0x00, 0x04, 0x00, '1', '2', '3'}));
    // Gives the background reader time to take the three frames, so the command below starts with
    // none of them waiting.
    Sleep(300);
    CString version;
    EXPECT_EQ(link.GetFirmwareVersion(Hid, version), 1);
    EXPECT_EQ(version.str(), u"T830P-SIM 1.00");
    // The dropped frames must leave no trace: no text in the link and no message to the window.
    EXPECT_TRUE(rig.received().empty());
    EXPECT_EQ(rig.card_messages, 0);
    link.CloseHid();
}

TEST(HidLink, UnpluggedDeviceShowsTheReadHandleMessageAndEndsCleanly) {
    SW_NEEDS_VIRTUAL_READER(Wire::Hid, "unplugging");
    LinkRig rig({.hid = {t830sim::HidDeviceOptions{}}});
    CReaderLink& link = *rig.link;
    ASSERT_EQ(link.OpenHid(0x0131), 1);
    // Recorded boxes belong to the whole process, so they are cleared for the count of 1 to refer
    // to this test.
    win32::clear_recorded_message_boxes();
    rig.reader().unplug();
    // Stopping the background reading fails when the device is gone, and it must say so exactly
    // once.
    EXPECT_EQ(link.SetHidBackgroundReading(0), 0);
    const auto boxes = win32::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Invalid Read Handle! Please check that device is ready.");
    link.CloseHid();
    // Closing after that failure still has to end the reader thread and clear its flag.
    EXPECT_EQ(link.m_pReaderThread, nullptr);
    EXPECT_EQ(link.m_bBackgroundRead, 0);
}

TEST(HidLink, OversizedDeclaredLengthFailsTheCommand) {
    SW_NEEDS_VIRTUAL_READER(Wire::Hid, "fault modes");
    LinkRig rig({.hid = {t830sim::HidDeviceOptions{}}});
    CReaderLink& link = *rig.link;
    ASSERT_EQ(link.OpenHid(0x0131), 1);
    t830sim::Fault fault;
    fault.kind = t830sim::FaultKind::OversizedLength;
    // 0xFFFF is the largest length that two bytes can declare, far beyond what the answer brings.
    fault.declared_length = 0xFFFF;
    rig.reader().set_fault(fault);
    CString version(_T("kept"));
    EXPECT_EQ(link.GetFirmwareVersion(Hid, version), 0);
    // A failed command leaves the caller's text alone, and the reader thread must be there again
    // afterwards.
    EXPECT_EQ(version.str(), u"kept");
    EXPECT_NE(link.m_pReaderThread, nullptr);
    link.CloseHid();
}

TEST(HidLink, StopStartCyclesLeaveNothingBehindAndCloseEndsTheReader) {
    // The virtual reader's device, or a real reader's when the environment names one.
    LinkRig rig({.hid = {t830sim::HidDeviceOptions{}}, .real_reader = true});
    CReaderLink* link = rig.link.get();
    // Counted while closed: the reader's own end of each connection goes when it sees the close.
    const int threads = linktest::baseline_threads();
    const int fds = linktest::open_fd_count();
    const std::size_t handles = win32::open_handle_count();
    ASSERT_EQ(link->OpenHid(rig.hid_product()), 1);
    // Each round ends one reader thread and starts another. A single handle, thread or descriptor
    // lost per round would put the counts below off by 200.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(link->SetHidBackgroundReading(0), 1) << i;
        EXPECT_EQ(link->m_pReaderThread, nullptr);
        ASSERT_EQ(link->SetHidBackgroundReading(1), 1) << i;
        EXPECT_NE(link->m_pReaderThread, nullptr);
    }
    link->CloseHid();
    EXPECT_EQ(link->m_pReaderThread, nullptr);
    EXPECT_EQ(link->m_bBackgroundRead, 0);
    EXPECT_EQ(link->m_hDevice.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(link->m_hHidRead.load(), INVALID_HANDLE_VALUE);
    // The event is a global shared with the reader thread, so closing the link has to clear it as
    // well.
    EXPECT_EQ(g_LinkOverlapped.hEvent.load(), nullptr);
    EXPECT_EQ(win32::open_handle_count(), handles);
    // A joined thread can stay visible in /proc for a moment, so the count is awaited instead of
    // compared once.
    EXPECT_TRUE(linktest::threads_settle_at(threads, 10000));
    for (int i = 0; i < 1000 && linktest::open_fd_count() != fds; ++i)
        Sleep(10);
    EXPECT_EQ(linktest::open_fd_count(), fds);
}

TEST(HidLink, OpeningAnOpenLinkClosesTheOldOneFirst) {
    SW_NEEDS_VIRTUAL_READER(Wire::Hid, "counting the device's connections");
    LinkRig rig({.hid = {t830sim::HidDeviceOptions{}}});
    CReaderLink& link = *rig.link;
    const int threads = linktest::baseline_threads();
    const int fds = linktest::open_fd_count();
    const std::size_t handles = win32::open_handle_count();
    // The reader thread makes the shared event once it runs, which may be after OpenHid returns:
    // handles are counted once it has.
    const auto readerStarted = [] {
        for (int i = 0; i < 1000 && g_LinkOverlapped.hEvent.load() == nullptr; ++i)
            Sleep(10);
        return g_LinkOverlapped.hEvent.load() != nullptr;
    };
    ASSERT_EQ(link.OpenHid(0x0131), 1);
    // Without this wait, the handle count taken next could miss the event and differ from the
    // later one by chance.
    ASSERT_TRUE(readerStarted());
    const std::size_t openHandles = win32::open_handle_count();
    const int openThreads = linktest::thread_count();
    // Opened again with no CloseHid in between: the link itself has to end the first reader thread
    // and release its handles.
    ASSERT_EQ(link.OpenHid(0x0131), 1);
    ASSERT_TRUE(readerStarted());
    // One link's worth of handles and reader threads: the first link's are gone.
    EXPECT_EQ(win32::open_handle_count(), openHandles);
    EXPECT_TRUE(linktest::threads_settle_at(openThreads, 10000));
    CString version;
    // A working command shows that the second connection is usable and not just counted correctly.
    EXPECT_EQ(link.GetFirmwareVersion(Hid, version), 1);
    EXPECT_EQ(version.str(), u"T830P-SIM 1.00");
    link.CloseHid();
    EXPECT_EQ(link.m_pReaderThread, nullptr);
    EXPECT_EQ(win32::open_handle_count(), handles);
    // The device sees every connection of either link end.
    for (int i = 0; i < 500 && rig.reader().hid_client_count() != 0; ++i)
        Sleep(10);
    EXPECT_EQ(rig.reader().hid_client_count(), 0u);
    EXPECT_TRUE(linktest::threads_settle_at(threads, 10000));
    // The virtual reader runs in this process, so its ends of the connections are among the
    // descriptors and go only after it has seen the close.
    for (int i = 0; i < 1000 && linktest::open_fd_count() != fds; ++i)
        Sleep(10);
    EXPECT_EQ(linktest::open_fd_count(), fds);
}

} // namespace
