/*
 * Checks Win32-style event handles and the CEvent class on top of them: how long a wait lasts,
 * which waits use up a signal, and when a handle stops being valid. A wait with a timeout of 0
 * serves as a probe of the event's state, but on an auto-reset event a successful probe also
 * clears the signal, so the order of the waits is part of each check. Failed calls are told by
 * their return value, in places together with GetLastError. Handle leaks are found by comparing
 * the count of open handles before and after.
 */
#include "platform/win32/win32.h"
#include "platform/afx/afx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 119.9 ms counts as 119 and a check for at least 120 needs
// the full time. The steady clock isn't moved by changes to the system time.
long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(Events, WaitTimesOutOnAnUnsignalledEventAndNotBeforeItsTime) {
    // The second argument chooses manual reset and the third the initial state, here not
    // signalled.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(event, INVALID_HANDLE_VALUE);
    auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 120), WAIT_TIMEOUT);
    EXPECT_GE(elapsed_ms(start), 120);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST(Events, ManualResetStaysSignalledAutoResetReleasesOneWait) {
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    // The wait just before took the only signal, so this one finds the event clear.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(automatic));
    // A signal lost here would make the test hang, not fail.
    EXPECT_EQ(WaitForSingleObject(automatic, INFINITE), WAIT_OBJECT_0);
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST(Events, AnotherThreadEndsAnInfiniteWait) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Timed from before the setter starts, whose 50 ms may begin at once.
    auto start = Clock::now();
    std::thread setter([event] {
        Sleep(50);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_GE(elapsed_ms(start), 50);
    // The wait can return while the setter is still inside SetEvent, so the thread has to end
    // before the handle is closed.
    setter.join();
    CloseHandle(event);
}

TEST(Events, ClosedAndUnknownHandlesFailWithInvalidHandle) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_FALSE(SetEvent(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A new object never takes the value of a closed one.
    HANDLE next = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(next, event);
    CloseHandle(next);
}

TEST(Events, CEventIsAutoResetAndUnsignalledAndFreesItsHandle) {
    // The count is compared with this starting value and not with zero, since other handles may be
    // open in the process.
    std::size_t before = win32::open_handle_count();
    {
        // The inner block ends the object's life, so its destructor has run before the last count
        // is taken.
        CEvent stop;
        EXPECT_EQ(win32::open_handle_count(), before + 1);
        EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_TIMEOUT);
        stop.SetEvent();
        EXPECT_EQ(WaitForSingleObject(stop.m_hObject, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_TIMEOUT);
        stop.SetEvent();
        stop.ResetEvent();
        EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_TIMEOUT);
    }
    EXPECT_EQ(win32::open_handle_count(), before);
}

TEST(Events, NamedEventsAreRefused) {
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, _T("Global\\x")), nullptr);
    // A constructor can't return a null handle, so the refusal arrives as an exception.
    EXPECT_THROW(CEvent(FALSE, FALSE, _T("shared")), CResourceException);
}

} // namespace
