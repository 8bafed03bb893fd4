#include "link/ReaderLink.h"

#include <cstring>

OVERLAPPED g_LinkOverlapped{};

LinkFailure FailureOfIoError(DWORD error, LinkFailure otherwise) {
    switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED: // EIO, EPIPE, a hang-up, a peer that closed
    case ERROR_FILE_NOT_FOUND:       // ENODEV, ENXIO on a handle that was open
    case ERROR_HANDLE_EOF:
        return LinkFailure::Vanished;
    default:
        return otherwise;
    }
}

CString ByteAsText(BYTE value) {
    return value == 0 ? CString() : CString(static_cast<WCHAR>(value));
}

CString BytesAsText(const BYTE* bytes, int count) {
    CString text;
    for (int i = 0; i < count; ++i)
        text += ByteAsText(bytes[i]);
    return text;
}

CReaderLink::CReaderLink()
    : m_Caps{}, m_pInterfaceDetail(nullptr), m_bDeviceFound(0), m_hDevice(INVALID_HANDLE_VALUE),
      m_hHidRead(INVALID_HANDLE_VALUE), m_hNotifyWnd(nullptr),
      m_bBackgroundRead(0), m_OutputReport{}, m_InputReport{}, m_nFrameLength(0), m_CommandBuffer{},
      m_nAnswerLength(0), m_AnswerBuffer{}, m_pReaderThread(nullptr),
      m_StopEvent(FALSE, FALSE, nullptr, nullptr),
      m_hSerialReaderIdle(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_hSerialReaderStarted(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hExchangeReleased(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hSerialReaderStop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_hStopRequested(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (m_hSerialReaderIdle == nullptr || m_hSerialReaderStarted == nullptr ||
        m_hExchangeReleased == nullptr || m_hSerialReaderStop == nullptr ||
        m_hStopRequested == nullptr)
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
    CloseHandle(m_hExchangeReleased);
    CloseHandle(m_hSerialReaderStop);
    CloseHandle(m_hStopRequested);
}

void CReaderLink::RequestStop() {
    // The flag first: a read started after the cancels below sees it before it waits.
    m_bStopRequested = true;
    SetEvent(m_hStopRequested);
    for (HANDLE handle : {m_hDevice.load(), m_hHidRead.load()})
        if (handle != INVALID_HANDLE_VALUE)
            CancelIoEx(handle, nullptr);
}

void CReaderLink::EmptyReceivedText() {
    std::lock_guard<std::mutex> lock(m_ReceivedLock);
    m_strReceived.Empty();
}

CString CReaderLink::CopyReceivedText() {
    std::lock_guard<std::mutex> lock(m_ReceivedLock);
    return m_strReceived;
}

CString CReaderLink::TakeReceivedText() {
    std::lock_guard<std::mutex> lock(m_ReceivedLock);
    CString text = m_strReceived;
    m_strReceived.Empty();
    return text;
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
    // One wait, no polling: a close that forgets the event nulls it before it sets it, so a
    // wait either finds no event or is woken by the set; and every close aborts the pending
    // operation, which sets the operation's event too.
    HANDLE event = g_LinkOverlapped.hEvent;
    if (event == nullptr || handleField.load() != handle)
        return FALSE;
    return WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0 ? TRUE : FALSE;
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
