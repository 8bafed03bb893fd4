#include "link/ReaderLink.h"

#include <cstring>

int CReaderLink::SetSerialTimeouts(DWORD readInterval, DWORD readTotalConstant,
                                   DWORD readTotalMultiplier, DWORD writeTotalConstant,
                                   DWORD writeTotalMultiplier) {
    HANDLE port = m_hDevice;
    if (port == INVALID_HANDLE_VALUE)
        return 0;
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(port, &timeouts))
        return 0;
    timeouts.ReadIntervalTimeout = readInterval;
    timeouts.ReadTotalTimeoutConstant = readTotalConstant;
    timeouts.ReadTotalTimeoutMultiplier = readTotalMultiplier;
    timeouts.WriteTotalTimeoutConstant = writeTotalConstant;
    timeouts.WriteTotalTimeoutMultiplier = writeTotalMultiplier;
    return SetCommTimeouts(port, &timeouts) ? 1 : 0;
}

int CReaderLink::OpenSerial(int portNumber, int baudRate) {
    if (portNumber == 0)
        return 0;
    // An open link is closed first by its owner; opening over it would orphan the handle.
    if (m_hDevice != INVALID_HANDLE_VALUE)
        return 0;
    // The reader of an earlier port must be gone before a new handle is stored, or it would
    // see a valid handle and never end. It may be blocked sending WM_CARD_DATA to this thread.
    if (!WaitForSerialReaderEnd(5000))
        return 0;
    CloseForgottenEvents();

    std::memset(m_AnswerBuffer, 0, sizeof(m_AnswerBuffer));
    WCHAR name[16];
    if (swprintf_s(name, _T("\\\\.\\COM%d"), portNumber) < 0)
        return 0;
    HANDLE port = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    m_hDevice = port;
    Sleep(10);
    if (port == INVALID_HANDLE_VALUE)
        return 0;

    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    BOOL ok = GetCommState(port, &dcb);
    Sleep(10);
    if (ok) {
        dcb.DCBlength = sizeof(DCB);
        dcb.BaudRate = static_cast<DWORD>(baudRate);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        ok = SetCommState(port, &dcb);
    }
    if (ok)
        ok = SetSerialTimeouts(1, 2, 2, 1, 1);
    if (!ok) {
        CloseHandle(port);
        m_hDevice = INVALID_HANDLE_VALUE;
        return 0;
    }
    PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);

    // The serial reader's thread object deletes itself; its end is tracked by the idle event,
    // never through m_pReaderThread, which holds only a HID reader.
    ResetEvent(m_hSerialReaderIdle);
    CWinThread* reader = AfxBeginThread(SerialReaderThread, this);
    if (reader == nullptr)
        SetEvent(m_hSerialReaderIdle);
    else
        // Once open, the reader's event exists and its pause flag is up, so a command that
        // clears the flag right away is not overruled by a reader that starts late.
        WaitForSingleObject(m_hSerialReaderStarted, 5000);
    return 1;
}

int CReaderLink::WriteSerialFrame(FrameMode payloadMode) {
    BuildFrame(payloadMode);
    if (m_nFrameLength <= 0)
        return 0;
    HANDLE port = m_hDevice;
    DWORD written = 0;
    if (WriteFile(port, m_CommandBuffer, static_cast<DWORD>(m_nFrameLength), &written,
                  &g_LinkOverlapped))
        return 1;
    if (GetLastError() != ERROR_IO_PENDING)
        return 0;
    WaitForSingleObject(port, 50);
    return GetOverlappedResult(port, &g_LinkOverlapped, &written, TRUE) ? 1 : 0;
}

int CReaderLink::ReadSerialAnswer() {
    HANDLE event = g_LinkOverlapped.hEvent;
    if (event != nullptr)
        ResetEvent(event);
    std::memset(m_AnswerBuffer, 0, sizeof(m_AnswerBuffer));
    HANDLE port = m_hDevice;
    DWORD n = 0;
    if (ReadFile(port, m_AnswerBuffer, sizeof(m_AnswerBuffer), &n, &g_LinkOverlapped)) {
        if (n == 0)
            return 0;
        m_nAnswerLength = static_cast<int>(n);
        return 1;
    }
    if (GetLastError() != ERROR_IO_PENDING)
        return 0;
    if (!WaitLinkEvent(m_hDevice, port, 10000)) {
        // Never leave the read pending on the shared record: the next read would reuse it.
        EndPendingOperation(port);
        return 0;
    }
    if (!GetOverlappedResult(port, &g_LinkOverlapped, &n, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            EndPendingOperation(port);
        // A read a command aborted keeps what it had already taken: card bytes that arrived
        // before the command are kept, not lost.
        if (error != ERROR_OPERATION_ABORTED || n == 0)
            return 0;
    }
    if (n == 0)
        return 0;
    m_nAnswerLength = static_cast<int>(n);
    return 1;
}

void CReaderLink::DrainQueuedCardText(HANDLE port) {
    COMMTIMEOUTS saved{};
    if (!GetCommTimeouts(port, &saved))
        return;
    // Interval MAXDWORD with no totals: the read returns at once with what is queued.
    COMMTIMEOUTS immediate = saved;
    immediate.ReadIntervalTimeout = MAXDWORD;
    immediate.ReadTotalTimeoutMultiplier = 0;
    immediate.ReadTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(port, &immediate))
        return;
    BYTE queued[LINK_BUFFER_SIZE];
    OVERLAPPED overlapped{};
    DWORD n = 0;
    if (!ReadFile(port, queued, sizeof(queued), &n, &overlapped)) {
        n = 0;
        if (GetLastError() == ERROR_IO_PENDING && !GetOverlappedResult(port, &overlapped, &n, TRUE))
            n = 0;
    }
    SetCommTimeouts(port, &saved);
    if (n == 0)
        return;
    AppendBytesToReceived(queued, static_cast<int>(n));
    // Shown once the command's handler has returned, as a card arriving then would be.
    PostMessageW(m_hNotifyWnd, WM_CARD_DATA, 0, 0);
}

int CReaderLink::CloseSerial() {
    ForgetOverlappedEvent();
    HANDLE port = m_hDevice;
    if (port == INVALID_HANDLE_VALUE)
        return 0;
    BOOL closed = CloseHandle(port);
    Sleep(100);
    m_hDevice = INVALID_HANDLE_VALUE;
    return closed ? 1 : 0;
}

UINT CReaderLink::SerialReaderThread(LPVOID param) {
    CReaderLink* link = static_cast<CReaderLink*>(param);
    PrepareReaderOverlapped();
    link->m_bBackgroundRead = 1;
    SetEvent(link->m_hSerialReaderStarted);

    while (link->m_hDevice != INVALID_HANDLE_VALUE) {
        bool received = false;
        {
            std::lock_guard<std::mutex> exchange(link->m_ExchangeLock);
            if (link->m_bBackgroundRead && link->ReadSerialAnswer()) {
                link->AppendAnswerToReceived();
                received = true;
            }
        }
        // Sent without the exchange lock: the dialog may run a command meanwhile.
        if (received)
            SendMessageW(link->m_hNotifyWnd, WM_CARD_DATA, 0, 0);
        Sleep(50);
    }
    // No wait of this thread can be pending any more: events forgotten so far can go.
    link->CloseForgottenEvents();
    SetEvent(link->m_hSerialReaderIdle);
    return 0;
}

void CReaderLink::AppendAnswerToReceived() {
    AppendBytesToReceived(m_AnswerBuffer,
                          m_nAnswerLength < LINK_BUFFER_SIZE ? m_nAnswerLength : LINK_BUFFER_SIZE);
}

void CReaderLink::AppendBytesToReceived(const BYTE* bytes, int count) {
    // One character per byte with the same value; a zero byte adds nothing.
    CString text;
    for (int i = 0; i < count; ++i)
        text.AppendFormat(_T("%c"), bytes[i]);
    std::lock_guard<std::mutex> lock(m_ReceivedLock);
    m_strReceived += text;
}

void CReaderLink::PostCardText(LinkKind kind) {
    if (kind != Serial)
        return;
    AppendAnswerToReceived();
    SendMessageW(m_hNotifyWnd, WM_CARD_DATA, 0, 0);
}
