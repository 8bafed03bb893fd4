#include "link/ReaderLink.h"

#include "link/SerialLine.h"
#include "protocol/Answers.h"

#include <cstring>

namespace {
// The longest answer a read of the answer buffer can hold whole.
constexpr int MAX_SERIAL_ANSWER = LINK_BUFFER_SIZE - ANSWER_HEADER_SIZE;
// How long an open waits for the reader of an earlier port to end, and a close with event waits
// for its own reader; a reader that is let go ends within milliseconds.
constexpr DWORD SERIAL_READER_END_WAIT_MS = 5000;
// The serial reader's pause between reads.
constexpr DWORD SERIAL_READER_PAUSE_MS = 50;
} // namespace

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
    WCHAR name[16];
    if (swprintf_s(name, _T("\\\\.\\COM%d"), portNumber) < 0)
        return 0;
    return OpenSerialDevice(name, baudRate);
}

int CReaderLink::OpenSerialDevice(LPCWSTR deviceName, int baudRate) {
    // An open link is closed first by its owner; opening over it would orphan the handle.
    if (m_hDevice != INVALID_HANDLE_VALUE)
        return 0;
    // The reader of an earlier port must be gone before a new handle is stored, or it would
    // see a valid handle and never end. It may be blocked sending WM_CARD_DATA to this thread.
    if (!WaitForSerialReaderEnd(SERIAL_READER_END_WAIT_MS))
        return 0;
    CloseForgottenEvents();
    // Only a close sets it, and the reader it woke has ended.
    ResetEvent(m_hSerialReaderStop);

    std::memset(m_AnswerBuffer, 0, sizeof(m_AnswerBuffer));
    HANDLE port = OpenSerialLine(deviceName);
    m_hDevice = port;
    if (!m_bEventWaits)
        Sleep(10);
    if (port == INVALID_HANDLE_VALUE)
        return 0;

    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    BOOL ok = GetCommState(port, &dcb);
    if (!m_bEventWaits)
        Sleep(10);
    if (ok)
        ok = SetLineFormat(port, dcb, static_cast<DWORD>(baudRate));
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

LinkFailure CReaderLink::WriteSerialFrame(const BYTE* frame, int length) {
    HANDLE port = m_hDevice;
    if (port == INVALID_HANDLE_VALUE)
        return LinkFailure::NotOpen;
    if (length <= 0)
        return LinkFailure::WriteFailed;
    if (m_bStopRequested)
        return LinkFailure::Stopped;
    if (WriteToLine(port, g_LinkOverlapped.hEvent, frame, static_cast<DWORD>(length),
                    m_bStopRequested))
        return LinkFailure::None;
    return FailureOfIoError(GetLastError(), LinkFailure::WriteFailed);
}

int CReaderLink::ReadSerialAnswer(bool* gone) {
    std::memset(m_AnswerBuffer, 0, sizeof(m_AnswerBuffer));
    const DWORD n =
        ReadSerialInto(m_hDevice, m_AnswerBuffer, sizeof(m_AnswerBuffer), m_dwAnswerWaitMs, gone);
    if (n == 0)
        return 0;
    m_nAnswerLength = static_cast<int>(n);
    return 1;
}

DWORD CReaderLink::ReadSerialInto(HANDLE port, BYTE* at, DWORD room, DWORD waitMs, bool* gone) {
    if (gone != nullptr)
        *gone = false;
    auto failed = [gone](DWORD error) {
        if (gone != nullptr)
            *gone = FailureOfIoError(error, LinkFailure::None) == LinkFailure::Vanished;
        return DWORD{0};
    };
    HANDLE event = g_LinkOverlapped.hEvent;
    if (event != nullptr)
        ResetEvent(event);
    DWORD n = 0;
    if (ReadFile(port, at, room, &n, &g_LinkOverlapped))
        return n;
    if (GetLastError() != ERROR_IO_PENDING)
        return failed(GetLastError());
    // A stop requested before this read began cancelled nothing of it.
    if (m_bStopRequested || !WaitLinkEvent(m_hDevice, port, waitMs)) {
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
        if (error != ERROR_OPERATION_ABORTED)
            return failed(error);
    }
    return n;
}

LinkFailure CReaderLink::CompleteSerialAnswer(HANDLE port, DWORD readStart) {
    bool gone = false;
    // An answer in pieces: its header tells how much is still to come.
    const DWORD count = ReadUntil(
        [&](BYTE* at, DWORD room, DWORD waitMs, DWORD& moved) {
            if (m_bStopRequested || m_hDevice != port)
                return false;
            moved = ReadSerialInto(port, at, room, waitMs, &gone);
            return !gone;
        },
        m_AnswerBuffer, LINK_BUFFER_SIZE, static_cast<DWORD>(m_nAnswerLength), readStart,
        m_dwAnswerWaitMs,
        [](const BYTE* bytes, DWORD received) {
            return !SplitReceivedBytes(bytes, static_cast<int>(received), MAX_SERIAL_ANSWER)
                        .EndsInsideAnswer;
        });
    const ReceivedBytes split =
        SplitReceivedBytes(m_AnswerBuffer, static_cast<int>(count), MAX_SERIAL_ANSWER);
    // Bytes around the answer are card data the reader sent by itself; a second answer
    // before the last is a late one. An answer still unfinished is neither card data nor ours.
    if (!split.Other.empty()) {
        AppendBytesToReceived(split.Other.data(), static_cast<int>(split.Other.size()));
        // Shown once the command's handler has returned, as a card arriving then would be.
        PostMessageW(m_hNotifyWnd, WM_CARD_DATA, 0, 0);
    }
    if (split.Answers.empty()) {
        std::memset(m_AnswerBuffer, 0, sizeof(m_AnswerBuffer));
        m_nAnswerLength = 0;
        // Bytes came, but no whole answer among them: the start of one that never ended, or
        // bytes of no answer at all (a wrong type, a length past any answer, line noise).
        return gone               ? LinkFailure::Vanished
               : m_bStopRequested ? LinkFailure::Stopped
                                  : LinkFailure::Malformed;
    }
    const AnswerFrame& answer = split.Answers.back();
    const int length = answer.End - answer.Start;
    std::memmove(m_AnswerBuffer, m_AnswerBuffer + answer.Start, static_cast<std::size_t>(length));
    std::memset(m_AnswerBuffer + length, 0, static_cast<std::size_t>(LINK_BUFFER_SIZE - length));
    m_nAnswerLength = length;
    return LinkFailure::None;
}

void CReaderLink::SettleSerialLine(HANDLE port) {
    SettleComPort(port, m_bStopRequested);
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
    // Shown once the command's handler has returned, as a card arriving then would be.
    if (AppendCardBytesToReceived(queued, static_cast<int>(n)))
        PostMessageW(m_hNotifyWnd, WM_CARD_DATA, 0, 0);
}

int CReaderLink::CloseSerial() {
    ForgetOverlappedEvent();
    HANDLE port = m_hDevice;
    if (port == INVALID_HANDLE_VALUE)
        return 0;
    BOOL closed = CloseHandle(port);
    if (!m_bEventWaits)
        Sleep(100);
    m_hDevice = INVALID_HANDLE_VALUE;
    // The reader sees the closed link as soon as this wakes it from its pause.
    SetEvent(m_hSerialReaderStop);
    if (m_bEventWaits)
        WaitForSerialReaderEnd(SERIAL_READER_END_WAIT_MS);
    return closed ? 1 : 0;
}

UINT CReaderLink::SerialReaderThread(LPVOID param) {
    CReaderLink* link = static_cast<CReaderLink*>(param);
    PrepareReaderOverlapped();
    link->m_bBackgroundRead = 1;
    SetEvent(link->m_hSerialReaderStarted);

    while (link->m_hDevice != INVALID_HANDLE_VALUE) {
        BOOL received = FALSE;
        {
            std::lock_guard<std::mutex> exchange(link->m_ExchangeLock);
            if (link->m_bBackgroundRead && link->ReadSerialAnswer())
                received = link->AppendAnswerToReceived();
        }
        // A command waiting for the port takes it now rather than at its next try.
        SetEvent(link->m_hExchangeReleased);
        // Sent without the exchange lock: the dialog may run a command meanwhile.
        if (received)
            SendMessageW(link->m_hNotifyWnd, WM_CARD_DATA, 0, 0);
        // The pause between reads, which a close cuts short.
        if (WaitForSingleObject(link->m_hSerialReaderStop, SERIAL_READER_PAUSE_MS) == WAIT_OBJECT_0)
            break;
    }
    // No wait of this thread can be pending any more: events forgotten so far can go.
    link->CloseForgottenEvents();
    SetEvent(link->m_hSerialReaderIdle);
    return 0;
}

BOOL CReaderLink::AppendAnswerToReceived() {
    return AppendCardBytesToReceived(
        m_AnswerBuffer, m_nAnswerLength < LINK_BUFFER_SIZE ? m_nAnswerLength : LINK_BUFFER_SIZE);
}

BOOL CReaderLink::AppendCardBytesToReceived(const BYTE* bytes, int count) {
    if (count <= 0)
        return FALSE;
    const ReceivedBytes split = SplitReceivedBytes(bytes, count, MAX_SERIAL_ANSWER);
    if (split.Answers.empty()) {
        AppendBytesToReceived(bytes, count);
        return TRUE;
    }
    // What is left once the late answers are dropped, an unfinished one at the end included:
    // outside a command nothing will complete it.
    std::vector<BYTE> card = split.Other;
    if (split.EndsInsideAnswer)
        card.insert(card.end(), bytes + split.IncompleteStart, bytes + count);
    if (card.empty())
        return FALSE;
    AppendBytesToReceived(card.data(), static_cast<int>(card.size()));
    return TRUE;
}

void CReaderLink::AppendBytesToReceived(const BYTE* bytes, int count) {
    const CString text = BytesAsText(bytes, count);
    std::lock_guard<std::mutex> lock(m_ReceivedLock);
    m_strReceived += text;
}

void CReaderLink::PostCardText(LinkKind kind) {
    if (kind != Serial)
        return;
    AppendAnswerToReceived();
    SendMessageW(m_hNotifyWnd, WM_CARD_DATA, 0, 0);
}
