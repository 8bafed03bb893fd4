#include "link/ReaderLink.h"

#include <cstring>

OVERLAPPED g_LinkOverlapped{};

CReaderLink::CReaderLink()
    : m_Caps{}, m_pInterfaceDetail(nullptr), m_bDeviceFound(0), m_hDevice(INVALID_HANDLE_VALUE),
      m_hHidRead(INVALID_HANDLE_VALUE), m_hNotifyWnd(nullptr), m_bBackgroundRead(0),
      m_OutputReport{}, m_InputReport{}, m_nFrameLength(0), m_CommandBuffer{},
      m_nAnswerLength(0), m_AnswerBuffer{}, m_pReaderThread(nullptr),
      m_StopEvent(FALSE, FALSE, nullptr, nullptr),
      m_hSerialReaderIdle(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_hSerialReaderStarted(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (m_hSerialReaderIdle == nullptr || m_hSerialReaderStarted == nullptr)
        AfxThrowResourceException();
}

// The record goes only once no reader thread can touch it: a HID reader is joined by
// CloseHid, a serial reader ends once its port is closed and is waited for here.
CReaderLink::~CReaderLink() {
    if (m_pReaderThread != nullptr || m_hHidRead != INVALID_HANDLE_VALUE)
        CloseHid();
    CloseSerial();
    WaitForSerialReaderEnd(INFINITE);
    CloseForgottenEvents();
    CloseHandle(m_hSerialReaderIdle);
    CloseHandle(m_hSerialReaderStarted);
}

void CReaderLink::EmptyReceivedText() {
    std::lock_guard<std::mutex> lock(m_ReceivedLock);
    m_strReceived.Empty();
}

CString CReaderLink::CopyReceivedText() {
    std::lock_guard<std::mutex> lock(m_ReceivedLock);
    return m_strReceived;
}

BOOL CReaderLink::WaitForSerialReaderEnd(DWORD milliseconds) {
    return WaitServingMessages(m_hSerialReaderIdle, milliseconds) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

void CReaderLink::ForgetOverlappedEvent() {
    HANDLE event = g_LinkOverlapped.hEvent.exchange(nullptr);
    if (event == nullptr)
        return;
    SetEvent(event);
    std::lock_guard<std::mutex> lock(m_ForgottenLock);
    m_ForgottenEvents.push_back(event);
}

void CReaderLink::CloseForgottenEvents() {
    std::vector<HANDLE> events;
    {
        std::lock_guard<std::mutex> lock(m_ForgottenLock);
        events.swap(m_ForgottenEvents);
    }
    for (HANDLE event : events)
        CloseHandle(event);
}

BOOL CReaderLink::WaitLinkEvent(const std::atomic<HANDLE>& handleField, HANDLE handle,
                                DWORD milliseconds) {
    // Short slices: a close can forget the event between our reset and our wait, and must
    // still end the wait at once rather than after the full time-out.
    const DWORD slice = 20;
    const DWORD start = GetTickCount();
    for (;;) {
        HANDLE event = g_LinkOverlapped.hEvent;
        if (event == nullptr)
            return FALSE;
        const DWORD spent = GetTickCount() - start;
        if (spent >= milliseconds)
            return FALSE;
        const DWORD left = milliseconds - spent;
        if (WaitForSingleObject(event, left < slice ? left : slice) == WAIT_OBJECT_0)
            return TRUE;
        if (handleField.load() != handle)
            return FALSE;
    }
}

void CReaderLink::EndPendingOperation(HANDLE handle) {
    DWORD n = 0;
    CancelIoEx(handle, &g_LinkOverlapped);
    // Once this returns the operation has ended and will never touch its buffer again; on a
    // handle closed meanwhile, the close has already ended it.
    GetOverlappedResult(handle, &g_LinkOverlapped, &n, TRUE);
}

void CReaderLink::PrepareReaderOverlapped() {
    HANDLE event = g_LinkOverlapped.hEvent;
    if (event != nullptr) {
        ResetEvent(event);
    } else {
        HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE expected = nullptr;
        if (!g_LinkOverlapped.hEvent.compare_exchange_strong(expected, created))
            CloseHandle(created);
    }
    g_LinkOverlapped.Internal = 0;
    g_LinkOverlapped.InternalHigh = 0;
    g_LinkOverlapped.Offset = 0;
    g_LinkOverlapped.OffsetHigh = 0;
}
