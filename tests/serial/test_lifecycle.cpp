#include "serial_fixture.h"

#include <atomic>

namespace serial_test {
namespace {

class Lifecycle : public SerialTest {};

TEST_F(Lifecycle, OpenCloseCyclesLeaveNoDescriptorHandleOrThreadBehind) {
    Pty pty;
    link_port(42, pty.slave_path());
    // Sanitizers start a thread of their own with the first thread of the process.
    std::thread([] {}).join();
    const std::size_t fds = count_entries("/proc/self/fd");
    const std::size_t threads = count_entries("/proc/self/task");
    const std::size_t handles = win32::open_handle_count();

    for (int i = 0; i < 200; ++i) {
        HANDLE port = open_port(42);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << "cycle " << i << ": " << GetLastError();
        COMMTIMEOUTS t{0, 0, 0, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(port, &t));
        // A pending read and a pending write, so that every cycle runs the I/O machinery.
        char buffer[16];
        OVERLAPPED read_ov{}, write_ov{};
        ASSERT_FALSE(ReadFile(port, buffer, sizeof buffer, nullptr, &read_ov));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_TRUE(WriteFile(port, "c", 1, nullptr, &write_ov));
        ASSERT_TRUE(CloseHandle(port));
        ASSERT_EQ(read_ov.Internal.load(), ERROR_OPERATION_ABORTED);
    }
    EXPECT_EQ(count_entries("/proc/self/fd"), fds);
    EXPECT_EQ(count_entries("/proc/self/task"), threads);
    EXPECT_EQ(win32::open_handle_count(), handles);
}

// Calls racing with CloseHandle on other threads end cleanly: each returns, none touches a
// descriptor that has been closed (and may have been reused), and the port is free afterwards.
TEST_F(Lifecycle, CloseRacingWithCallsOnOtherThreadsEndsThemAll) {
    Pty pty;
    link_port(42, pty.slave_path());
    for (int round = 0; round < 20; ++round) {
        HANDLE port = open_port(42);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
        COMMTIMEOUTS t{0, 0, 0, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(port, &t));
        std::atomic<bool> go{false};
        std::vector<std::thread> users;
        for (int k = 0; k < 3; ++k) {
            users.emplace_back([&, k] {
                // Its event tells when an operation has ended, even one that the close ended
                // after the handle stopped answering GetOverlappedResult: only then may the
                // record and the buffer go.
                HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
                while (!go.load())
                    std::this_thread::yield();
                for (int j = 0; j < 50; ++j) {
                    char buffer[8];
                    OVERLAPPED ov{};
                    ov.hEvent = done;
                    BOOL started = FALSE;
                    if (k == 0) {
                        started = ReadFile(port, buffer, 8, nullptr, &ov);
                    } else if (k == 1) {
                        started = WriteFile(port, "abc", 3, nullptr, &ov);
                    } else {
                        PurgeComm(port, 0x0F);
                        DCB dcb{};
                        if (GetCommState(port, &dcb))
                            SetCommState(port, &dcb);
                        continue;
                    }
                    if (!started && GetLastError() == ERROR_IO_PENDING)
                        WaitForSingleObject(done, INFINITE);
                }
                CloseHandle(done);
            });
        }
        go = true;
        Sleep(5);
        EXPECT_TRUE(CloseHandle(port));
        for (std::thread& user : users)
            user.join();
        pty.receive(1 << 20, 50);
    }
    HANDLE again = open_port(42);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(again);
}

} // namespace
} // namespace serial_test
