#include "platform/afx/afx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <thread>

namespace {

int thread_count() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++n;
        closedir(dir);
    }
    return n;
}

// A sanitizer may start a helper thread of its own with the first thread a test creates; one
// thread started and joined first makes the count a stable baseline.
int baseline_threads() {
    std::thread([] {}).join();
    return thread_count();
}

// Waits, with a generous bound, until the process runs `expected` threads.
bool settles_at(int expected) {
    for (int i = 0; i < 500; ++i) {
        if (thread_count() == expected)
            return true;
        Sleep(10);
    }
    return false;
}

struct Work {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
};

UINT CountRun(LPVOID param) {
    auto* work = static_cast<Work*>(param);
    ++work->runs;
    while (!work->release)
        Sleep(1);
    return 7;
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResumeAndIsJoinedThroughItsHandle) {
    Work work;
    CWinThread* thread =
        AfxBeginThread(CountRun, &work, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    Sleep(50);
    EXPECT_EQ(work.runs, 0);
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 0), WAIT_TIMEOUT);

    EXPECT_EQ(thread->ResumeThread(), 1u);
    work.release = true;
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(work.runs, 1);
    DWORD code = 0;
    EXPECT_TRUE(thread->GetExitCodeThread(&code));
    EXPECT_EQ(code, 7u);
    delete thread;
}

TEST(Threads, AutoDeleteThreadFreesItselfAndItsHandle) {
    const int threads_before = baseline_threads();
    const std::size_t handles_before = win32::open_handle_count();
    Work work;
    work.release = true;
    CWinThread* thread = AfxBeginThread(CountRun, &work);
    ASSERT_NE(thread, nullptr);
    // The object is gone once the procedure returns (ASan would report a leak or a double
    // free otherwise); the handle table and the task list prove it ended.
    for (int i = 0; i < 1000 && win32::open_handle_count() != handles_before; ++i)
        Sleep(10);
    EXPECT_EQ(win32::open_handle_count(), handles_before);
    EXPECT_TRUE(settles_at(threads_before));
    EXPECT_EQ(work.runs, 1);
}

TEST(Threads, DeletingANeverResumedThreadEndsItWithoutRunning) {
    const int threads_before = baseline_threads();
    Work work;
    CWinThread* thread =
        AfxBeginThread(CountRun, &work, THREAD_PRIORITY_NORMAL, 64 * 1024, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    delete thread;
    EXPECT_EQ(work.runs, 0);
    EXPECT_TRUE(settles_at(threads_before));
}

} // namespace
