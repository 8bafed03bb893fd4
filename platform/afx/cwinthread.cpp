/*
 * Runs a worker procedure on a POSIX thread, adding a suspended start, an exit code and
 * self-deletion. CreateThread makes an event to serve as the thread's handle and starts Entry,
 * which waits on m_resumed until ResumeThread clears m_bSuspended, then calls the procedure,
 * stores its code and signals the event. m_mutex guards the suspend flags and the exit code. The
 * object is deleted by its own thread or by its owner, as m_bAutoDelete says once the procedure
 * has returned.
 */
#include "platform/afx/cwinthread.h"

#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/sync.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>

namespace {
std::atomic<DWORD> g_next_thread_id{1};
// Sanitizers need room on the stack; a smaller request than this is raised to it.
constexpr std::size_t kMinimumStack = 256 * 1024;
} // namespace

struct CWinThread::Native {
    pthread_t thread{};
};

CWinThread::CWinThread(AFX_THREADPROC proc, LPVOID param)
    : m_pfnThreadProc(proc), m_pThreadParams(param), m_pNative(std::make_unique<Native>()) {}

CWinThread::~CWinThread() {
    // A self-deleting thread runs this destructor itself and cannot join itself; Entry has already
    // detached it.
    if (m_bCreated && !pthread_equal(m_pNative->thread, pthread_self())) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bSuspended) {
                // A thread still waiting in Entry is woken to return without calling the
                // procedure; without this the join below would never end.
                m_bAbandoned = true;
                m_bSuspended = false;
            }
        }
        m_resumed.notify_all();
        pthread_join(m_pNative->thread, nullptr);
    }
    if (m_hThread != nullptr)
        CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD createFlags, UINT stackSize, LPSECURITY_ATTRIBUTES) {
    if (m_bCreated || m_pfnThreadProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Manual reset, so once the thread has ended every later wait on the handle succeeds, not just
    // the first.
    m_hThread = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_hThread == nullptr)
        return FALSE;
    m_nThreadID = g_next_thread_id++;
    // Must be set before pthread_create, since Entry tests it as soon as it runs.
    m_bSuspended = (createFlags & CREATE_SUSPENDED) != 0;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Zero keeps the system's default stack size; a request of 65536 bytes becomes 262144.
    if (stackSize != 0)
        pthread_attr_setstacksize(&attr, std::max<std::size_t>(stackSize, kMinimumStack));
    int rc = pthread_create(&m_pNative->thread, &attr, &CWinThread::Entry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        win32::set_last_error_from_errno(rc);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
        return FALSE;
    }
    m_bCreated = true;
    return TRUE;
}

DWORD CWinThread::ResumeThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bCreated) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFF;
    }
    if (!m_bSuspended)
        return 0;
    m_bSuspended = false;
    // Notified under the lock: a self-deleting thread may end and free this object as soon as
    // the lock is released.
    m_resumed.notify_all();
    return 1;
}

BOOL CWinThread::SetThreadPriority(int priority) {
    // Scheduling priorities of ordinary threads are not changeable without privileges on Linux;
    // the value is kept for GetThreadPriority.
    m_nPriority = priority;
    return TRUE;
}

BOOL CWinThread::GetExitCodeThread(DWORD* exitCode) const {
    if (exitCode == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> lock(m_mutex);
    *exitCode = m_dwExitCode;
    return TRUE;
}

void* CWinThread::Entry(void* self) {
    CWinThread* thread = static_cast<CWinThread*>(self);
    {
        std::unique_lock<std::mutex> lock(thread->m_mutex);
        thread->m_resumed.wait(lock, [thread] { return !thread->m_bSuspended; });
        if (thread->m_bAbandoned)
            return nullptr;
    }
    // Called with m_mutex released, so GetExitCodeThread can answer STILL_ACTIVE meanwhile.
    UINT code = thread->m_pfnThreadProc(thread->m_pThreadParams);
    bool autoDelete;
    {
        std::lock_guard<std::mutex> lock(thread->m_mutex);
        thread->m_dwExitCode = code;
        thread->m_bFinished = true;
        autoDelete = thread->m_bAutoDelete != FALSE;
    }
    if (autoDelete) {
        // Nobody joins a self-deleting thread.
        pthread_detach(pthread_self());
        // Signalled before the delete, because the destructor closes this handle.
        SetEvent(thread->m_hThread);
        delete thread;
    } else {
        SetEvent(thread->m_hThread);
    }
    return nullptr;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize,
                           DWORD createFlags, LPSECURITY_ATTRIBUTES attributes) {
    CWinThread* thread = new CWinThread(proc, param);
    // Created suspended whatever the caller asked, so that CreateThread and the priority call are
    // done with the object before a short procedure can end and delete it. With m_bAutoDelete on,
    // the returned pointer is good only until the procedure ends; a caller that needs it longer
    // starts suspended and clears the flag before resuming.
    if (!thread->CreateThread(createFlags | CREATE_SUSPENDED, stackSize, attributes)) {
        delete thread;
        return nullptr;
    }
    thread->SetThreadPriority(priority);
    if ((createFlags & CREATE_SUSPENDED) == 0)
        thread->ResumeThread();
    return thread;
}
