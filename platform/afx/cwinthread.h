// Worker threads of the framework: CWinThread and AfxBeginThread.
#pragma once

#include "platform/win32/types.h"

#include <condition_variable>
#include <memory>
#include <mutex>

typedef UINT (*AFX_THREADPROC)(LPVOID);

constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STILL_ACTIVE = 259;

class CWinThread {
public:
    CWinThread(AFX_THREADPROC proc, LPVOID param);
    // Joins a thread the owner deletes; a thread that was never resumed ends without running.
    virtual ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    BOOL CreateThread(DWORD createFlags = 0, UINT stackSize = 0,
                      LPSECURITY_ATTRIBUTES attributes = nullptr);
    // Returns the previous suspend count (1 when this call started the thread), or 0xFFFFFFFF.
    DWORD ResumeThread();
    BOOL SetThreadPriority(int priority);
    int GetThreadPriority() const { return m_nPriority; }
    BOOL GetExitCodeThread(DWORD* exitCode) const;

    // Signalled when the procedure has returned.
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    // With this on, the object deletes itself when the procedure returns; it is read then.
    BOOL m_bAutoDelete = TRUE;

private:
    // The operating system's thread, known only where threads are made.
    struct Native;
    static void* Entry(void* self);

    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pThreadParams;
    int m_nPriority = THREAD_PRIORITY_NORMAL;
    std::unique_ptr<Native> m_pNative;
    bool m_bCreated = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_resumed;
    bool m_bSuspended = false;
    bool m_bAbandoned = false;
    bool m_bFinished = false;
    DWORD m_dwExitCode = STILL_ACTIVE;
};

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD createFlags = 0,
                           LPSECURITY_ATTRIBUTES attributes = nullptr);
