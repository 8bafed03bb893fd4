/*
 * Checks the life of an overlapped operation on a COM port: how it starts, stays pending,
 * completes, is aborted or fails. Most tests start a ReadFile that cannot finish yet, let the pty
 * send bytes, hang up or stay silent, and then compare the four places that report the outcome:
 * return value, last error, OVERLAPPED record and signalled object. The fixture sets the timeouts
 * to zero, so a read stays pending until its full count has come or something ends it. Later tests
 * cover queued and simultaneous operations, a blocked synchronous read and bad arguments.
 */
#include "serial_fixture.h"

#include <atomic>
#include <cstring>
#include <functional>

namespace serial_test {
namespace {

class Overlapped : public PortTest {
protected:
    void SetUp() override {
        // The base class comes first because it provides port_, which the timeouts are set on.
        PortTest::SetUp();
        set_timeouts(port_, 0, 0, 0); // reads wait for their full count
        // Manual reset, so that looking at the event with signalled() does not clear it and a test
        // can check it repeatedly.
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        CloseHandle(event_);
        PortTest::TearDown();
    }
    // A wait of zero milliseconds only asks for the state and never blocks.
    bool signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
    // Leaves the file handle signalled, as any completed operation does.
    void complete_a_write() {
        OVERLAPPED ov{};
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(port_, "w", 1, &n, &ov));
        // Takes the byte off the pty, so that it cannot turn up in a later receive.
        ASSERT_EQ(pty_.receive(1, 2000), "w");
        ASSERT_TRUE(signalled(port_));
    }

    HANDLE event_ = nullptr;
};

TEST_F(Overlapped, PendingReadCompletesIntoTheCallersBufferAndSignals) {
    // The file handle and the event are both made signalled first. Without that, finding them
    // unsignalled after ReadFile would not prove that the read reset them.
    complete_a_write();
    SetEvent(event_);
    char buffer[5] = {};
    OVERLAPPED ov{};
    ov.hEvent = event_;
    // A value no read of five bytes can produce, so the zero checked below must have been written
    // by ReadFile.
    DWORD n = 99;
    ASSERT_FALSE(ReadFile(port_, buffer, 5, &n, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(signalled(event_)) << "the read did not reset its event";
    EXPECT_FALSE(signalled(port_)) << "the read did not reset the file handle";
    EXPECT_EQ(ov.Internal.load(), ERROR_IO_PENDING);
    EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
    // FALSE asks without waiting, so a pending operation is reported as incomplete instead of
    // blocking the test.
    EXPECT_FALSE(GetOverlappedResult(port_, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    // Three of the five bytes must not complete the read, since with all timeouts zero only the
    // full count does.
    pty_.send("hel");
    Sleep(100);
    EXPECT_FALSE(signalled(event_));
    pty_.send("lo");
    ASSERT_EQ(WaitForSingleObject(event_, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ov.Internal.load(), 0u);
    // The count covers both deliveries, 3 + 2 = 5, not just the last one.
    EXPECT_EQ(ov.InternalHigh.load(), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_TRUE(signalled(port_));
    EXPECT_TRUE(GetOverlappedResult(port_, &ov, &n, FALSE));
    EXPECT_EQ(n, 5u);
}

TEST_F(Overlapped, WithoutAnEventCompletionSignalsTheFileHandle) {
    char buffer[4] = {};
    OVERLAPPED ov{};
    ASSERT_FALSE(ReadFile(port_, buffer, 4, nullptr, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Feeder feeder(pty_);
    const auto start = Clock::now();
    feeder.start({{200, "abcd"}});
    // With no event in the record, the file handle is the object that completion signals. This is
    // clear only while a single operation is running on the handle.
    EXPECT_EQ(WaitForSingleObject(port_, 10000), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(port_, &ov, &n, TRUE));
    EXPECT_GE(elapsed_ms(start), 200);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");

    // Waiting in GetOverlappedResult itself, on the handle.
    ASSERT_FALSE(ReadFile(port_, buffer, 2, nullptr, &ov));
    // Timed from before the feeder starts, whose 200 ms may begin at once.
    const auto again = Clock::now();
    feeder.start({{200, "xy"}});
    // TRUE makes the call itself wait, and the elapsed time below shows that it did not return
    // before the bytes were sent.
    EXPECT_TRUE(GetOverlappedResult(port_, &ov, &n, TRUE));
    EXPECT_GE(elapsed_ms(again), 200);
    EXPECT_EQ(std::string(buffer, n), "xy");
}

TEST_F(Overlapped, ImmediateCompletionFillsTheRecordAndSignals) {
    pty_.send("now");
    // The bytes must have reached the port before ReadFile, which returns at once with these
    // timeouts and would otherwise find nothing.
    Sleep(200);
    set_timeouts(port_, MAXDWORD, 0, 0);
    char buffer[8] = {};
    OVERLAPPED ov{};
    ov.hEvent = event_;
    DWORD n = 0;
    // Asks for 8 bytes and succeeds with the 3 that are there. Even without a pending phase the
    // record and the event must be filled in, as callers may look only at those.
    ASSERT_TRUE(ReadFile(port_, buffer, 8, &n, &ov));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(buffer, 3), "now");
    EXPECT_EQ(ov.Internal.load(), 0u);
    EXPECT_EQ(ov.InternalHigh.load(), 3u);
    EXPECT_TRUE(signalled(event_));
    EXPECT_TRUE(signalled(port_));
}

TEST_F(Overlapped, ImmediateFailureLeavesTheEventResetAndUnsignalled) {
    pty_.close_master();
    // Set beforehand, so that an unsignalled event afterwards shows that the failing call reset
    // it.
    SetEvent(event_);
    char buffer[8];
    OVERLAPPED ov{};
    ov.hEvent = event_;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(port_, buffer, 8, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // An operation that fails at once never becomes pending and signals nothing, so a caller must
    // not wait for its event.
    EXPECT_FALSE(signalled(event_));
    SetEvent(event_);
    EXPECT_FALSE(WriteFile(port_, "x", 1, &n, &ov));
    // Which error a write gives after a hang-up is left open; it must just not claim to be
    // pending.
    EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(signalled(event_));
}

// Each way of ending a pending read ends it before the call returns: status set, event
// signalled, and the buffer and record are never touched again (freed here at once, so
// AddressSanitizer would catch a late write into them).
TEST_F(Overlapped, PurgeCancelAndCloseEndAPendingReadForGood) {
    const struct {
        const char* name;
        std::function<BOOL(HANDLE, OVERLAPPED*)> end;
        // Whether ending the read also closes the port, after which the handle can no longer be
        // asked for the result.
        bool closes;
    } rows[] = {
        {"PurgeComm RXABORT", [](HANDLE h, OVERLAPPED*) { return PurgeComm(h, PURGE_RXABORT); },
         false},
        {"PurgeComm all", [](HANDLE h, OVERLAPPED*) { return PurgeComm(h, 0x0F); }, false},
        {"CancelIoEx with the record", [](HANDLE h, OVERLAPPED* ov) { return CancelIoEx(h, ov); },
         false},
        {"CancelIoEx with null", [](HANDLE h, OVERLAPPED*) { return CancelIoEx(h, nullptr); },
         false},
        {"CancelIo", [](HANDLE h, OVERLAPPED*) { return CancelIo(h); }, false},
        {"CloseHandle", [](HANDLE h, OVERLAPPED*) { return CloseHandle(h); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A row that closes the port leaves it invalid, so a row after it gets a new handle, whose
        // timeouts have to be set again.
        if (port_ == INVALID_HANDLE_VALUE) {
            port_ = open_port(42);
            ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
            set_timeouts(port_, 0, 0, 0);
        }
        char* buffer = new char[10];
        auto* ov = new OVERLAPPED{};
        ov->hEvent = event_;
        // Ten bytes are asked for and two will come, so the read is still pending, but partly
        // filled, when it is ended.
        ASSERT_FALSE(ReadFile(port_, buffer, 10, nullptr, ov));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        pty_.send("ab");
        Sleep(300); // the engine takes the two bytes into the buffer meanwhile

        const auto start = Clock::now();
        EXPECT_TRUE(row.end(port_, ov)) << GetLastError();
        // Checked with a zero wait straight after the call: the read must already be over by then,
        // not end shortly afterwards.
        EXPECT_TRUE(signalled(event_));
        EXPECT_EQ(ov->Internal.load(), ERROR_OPERATION_ABORTED);
        // An aborted read still reports the bytes it had taken, so they are not lost to the
        // caller.
        EXPECT_EQ(ov->InternalHigh.load(), 2u);
        EXPECT_EQ(std::string(buffer, 2), "ab");
        if (!row.closes) {
            DWORD n = 0;
            // Waiting is allowed here but must not block, as the read has already ended. The
            // result is a failure that nevertheless delivers the count of 2.
            EXPECT_FALSE(GetOverlappedResult(port_, ov, &n, TRUE));
            EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
            EXPECT_EQ(n, 2u);
        }
        EXPECT_LT(elapsed_ms(start), 3000);
        delete[] buffer;
        delete ov;
        // The event is manual reset and would stay signalled into the next row.
        ResetEvent(event_);

        // Sent after the buffer is gone: the ended read must not take these bytes, and on a port
        // that is still open they must reach the next read whole.
        pty_.send("later");
        Sleep(300);
        if (row.closes) {
            port_ = INVALID_HANDLE_VALUE;
            pty_.receive(100, 100);
        } else {
            EXPECT_EQ(read_available(port_), "later");
        }
    }
}

TEST_F(Overlapped, ReadAndWriteRunSideBySideAndPurgeEndsOnlyItsDirection) {
    char in[1] = {};
    OVERLAPPED read_ov{};
    // One byte is asked for and none sent, which keeps this read pending throughout the write and
    // its purge.
    ASSERT_FALSE(ReadFile(port_, in, 1, nullptr, &read_ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    // Far more than the pty holds while nobody reads, so the write is certain to be under way when
    // it is purged.
    std::string out(1024 * 1024, 'o');
    OVERLAPPED write_ov{};
    ASSERT_FALSE(WriteFile(port_, out.data(), static_cast<DWORD>(out.size()), nullptr, &write_ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Sleep(200);

    ASSERT_TRUE(PurgeComm(port_, PURGE_TXABORT));
    EXPECT_EQ(write_ov.Internal.load(), ERROR_OPERATION_ABORTED);
    // The count lies strictly between nothing and all: the pty took a part before the purge, and
    // that part is reported.
    EXPECT_GT(write_ov.InternalHigh.load(), 0u);
    EXPECT_LT(write_ov.InternalHigh.load(), out.size());
    // The read must outlive a purge of the other direction and still complete with the byte sent
    // next.
    EXPECT_EQ(read_ov.Internal.load(), ERROR_IO_PENDING);

    pty_.send("r");
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(port_, &read_ov, &n, TRUE));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(in[0], 'r');
}

TEST_F(Overlapped, QueuedReadsCompleteInTheOrderTheyStarted) {
    char first[3], second[3];
    OVERLAPPED ov1{}, ov2{};
    ASSERT_FALSE(ReadFile(port_, first, 3, nullptr, &ov1));
    ASSERT_FALSE(ReadFile(port_, second, 3, nullptr, &ov2));
    // Exactly fills the first read. If the reads shared the bytes or ran in the wrong order, "abc"
    // would end up elsewhere.
    pty_.send("abc");
    Sleep(100);
    pty_.send("def");
    DWORD n1 = 0, n2 = 0;
    // The later read is waited for first: once it has completed, the earlier one must have
    // completed too.
    ASSERT_TRUE(GetOverlappedResult(port_, &ov2, &n2, TRUE));
    ASSERT_TRUE(GetOverlappedResult(port_, &ov1, &n1, TRUE));
    EXPECT_EQ(std::string(first, n1), "abc");
    EXPECT_EQ(std::string(second, n2), "def");
}

TEST_F(Overlapped, SynchronousReadBlockedInAnotherThreadEndsWhenTheHandleCloses) {
    CloseHandle(port_);
    // Flags of 0 open the port for synchronous use, where ReadFile without a record blocks its
    // thread.
    port_ = open_port(42, 0);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    set_timeouts(port_, 0, 0, 0);

    pty_.send("sync");
    char buffer[4];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(port_, buffer, 4, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "sync");

    // Both start with values that would fail the checks below, so a pass means that the thread has
    // stored its own results.
    std::atomic<BOOL> result{TRUE};
    std::atomic<DWORD> error{0};
    // The thread uses this copy because port_ is reassigned below while the thread may still be
    // running.
    HANDLE port = port_;
    std::thread reader([&] {
        char b[8];
        DWORD got = 0;
        result = ReadFile(port, b, 8, &got, nullptr);
        // The last error is kept per thread, so it has to be fetched here and not after the join.
        error = GetLastError();
    });
    // Gives the reader time to block inside ReadFile, so that the close meets a read in progress.
    Sleep(200);
    EXPECT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    reader.join();
    EXPECT_FALSE(result.load());
    EXPECT_EQ(error.load(), ERROR_OPERATION_ABORTED);
    // Closed for real: the port opens again at once.
    port_ = open_port(42);
    EXPECT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
}

TEST_F(Overlapped, HangUpFailsAPendingReadAtOnceAndEveryReadAfterIt) {
    char buffer[10];
    OVERLAPPED ov{};
    ov.hEvent = event_;
    ASSERT_FALSE(ReadFile(port_, buffer, 10, nullptr, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Sleep(100);
    pty_.close_master();
    ASSERT_EQ(WaitForSingleObject(event_, 5000), WAIT_OBJECT_0);
    // A hang-up has its own error, distinct from the aborted status that a purge, cancel or close
    // leaves.
    EXPECT_EQ(ov.Internal.load(), ERROR_DEVICE_NOT_CONNECTED);
    // Repeated to show that the loss is permanent: later reads fail at once and do not become
    // pending.
    for (int i = 0; i < 3; ++i) {
        OVERLAPPED again{};
        EXPECT_FALSE(ReadFile(port_, buffer, 10, nullptr, &again));
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    }
}

TEST_F(Overlapped, BadArgumentsFailWithAClearError) {
    HANDLE read_only = INVALID_HANDLE_VALUE;
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
    // Opened for reading only, so that the write row has a valid handle that lacks the right to
    // write.
    read_only = open_port(42, FILE_FLAG_OVERLAPPED, 0, GENERIC_READ);
    ASSERT_NE(read_only, INVALID_HANDLE_VALUE);
    char buffer[4];
    DWORD n = 0;
    DCB dcb{};
    COMMTIMEOUTS t{};
    OVERLAPPED ov{};
    OVERLAPPED wrong_event{};
    // A valid handle of the wrong kind: the record must name an event, not a file.
    wrong_event.hEvent = read_only;
    OVERLAPPED stale_event{};
    stale_event.hEvent = reinterpret_cast<HANDLE>(0x7ffffff0);

    const struct {
        const char* name;
        // The calls capture by reference, so the rows share one buffer, count and record. That
        // works because no row is expected to leave an operation pending.
        std::function<BOOL()> call;
        DWORD error;
    } rows[] = {
        {"ReadFile on an event", [&] { return ReadFile(event_, buffer, 4, &n, &ov); },
         ERROR_INVALID_HANDLE},
        {"ReadFile on INVALID_HANDLE_VALUE",
         [&] { return ReadFile(INVALID_HANDLE_VALUE, buffer, 4, &n, &ov); }, ERROR_INVALID_HANDLE},
        {"ReadFile into null", [&] { return ReadFile(read_only, nullptr, 4, &n, &ov); },
         ERROR_INVALID_PARAMETER},
        {"ReadFile with a file handle as event",
         [&] { return ReadFile(read_only, buffer, 4, &n, &wrong_event); }, ERROR_INVALID_HANDLE},
        {"ReadFile with a closed event",
         [&] { return ReadFile(read_only, buffer, 4, &n, &stale_event); }, ERROR_INVALID_HANDLE},
        {"WriteFile without write access", [&] { return WriteFile(read_only, "x", 1, &n, &ov); },
         ERROR_ACCESS_DENIED},
        {"GetOverlappedResult without a record",
         [&] { return GetOverlappedResult(read_only, nullptr, &n, FALSE); },
         ERROR_INVALID_PARAMETER},
        {"GetCommState into null", [&] { return GetCommState(read_only, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"SetCommState from null", [&] { return SetCommState(read_only, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"SetCommTimeouts from null", [&] { return SetCommTimeouts(read_only, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"GetCommState on an event", [&] { return GetCommState(event_, &dcb); },
         ERROR_INVALID_HANDLE},
        {"GetCommTimeouts on an event", [&] { return GetCommTimeouts(event_, &t); },
         ERROR_INVALID_HANDLE},
        {"PurgeComm with unknown flags", [&] { return PurgeComm(read_only, 0x10); },
         ERROR_INVALID_PARAMETER},
        {"PurgeComm on an event", [&] { return PurgeComm(event_, PURGE_RXABORT); },
         ERROR_INVALID_HANDLE},
        {"SetupComm on an event", [&] { return SetupComm(event_, 4096, 4096); },
         ERROR_INVALID_HANDLE},
        {"CancelIoEx with nothing pending", [&] { return CancelIoEx(read_only, &ov); },
         ERROR_NOT_FOUND},
        {"CancelIo on an event", [&] { return CancelIo(event_); }, ERROR_INVALID_HANDLE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared so that an error left by the row before cannot pass for this row's.
        SetLastError(0);
        EXPECT_FALSE(row.call());
        EXPECT_EQ(GetLastError(), row.error);
    }
    // The counterpart to the failing row on an event: the same call succeeds on a real port, even
    // a read-only one.
    EXPECT_TRUE(SetupComm(read_only, 4096, 4096));
    EXPECT_TRUE(CloseHandle(read_only));
    // A closed handle must be recognised as such, both by a second close and by a call that would
    // use the port.
    EXPECT_FALSE(CloseHandle(read_only));
    EXPECT_FALSE(GetCommState(read_only, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
} // namespace serial_test
