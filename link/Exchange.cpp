// The command exchange: one request and its answer over either transport, with the
// background reader paused. The exchange builds the request frame and hands its bytes to the
// transport, which only writes bytes and reads answers.
#include "link/ReaderLink.h"

#include "protocol/Answers.h"
#include "protocol/Frames.h"

#include <cstring>
#include <utility>

namespace {
constexpr DWORD ANSWER_DELAY_MS = 200;
// How long a command waits for the serial reader to give up the port before it fails.
constexpr DWORD EXCHANGE_LOCK_WAIT_MS = 5000;
// A read the serial reader starts just after an abort is aborted again after this long.
constexpr DWORD EXCHANGE_RETRY_MS = 5;
// After a command left without answer, how long another answer may follow the first one.
constexpr DWORD HID_FOLLOWING_ANSWER_MS = 200;
} // namespace

void CReaderLink::LoadCommandText(const char* templateText, const int* parameter) {
    ::LoadCommandText(m_CommandBuffer, templateText, parameter);
}

void CReaderLink::BuildFrame(FrameMode payloadMode) {
    // Whatever writes a frame reports failure for a frame of length 0.
    m_nFrameLength = BuildFrameInPlace(m_CommandBuffer, payloadMode);
}

void CReaderLink::NoteFailure(LinkFailure cause, BYTE status) {
    m_LastFailure = cause;
    m_nFailureStatus = cause == LinkFailure::Refused ? status : 0;
}

int CReaderLink::RunExchange(LinkKind kind, FrameMode mode, const TakeData& takeData) {
    NoteFailure(LinkFailure::None);
    m_bBackgroundRead = 0;
    int result = 0;
    if (kind == Hid)
        result = RunHidExchange(mode, takeData);
    else if (kind == Serial)
        result = RunSerialExchange(mode, takeData);
    else
        NoteFailure(LinkFailure::NotOpen);
    m_bBackgroundRead = 1;
    return result;
}

void CReaderLink::KeepHeardAnswer(std::vector<BYTE> request, BYTE status, std::vector<BYTE> data) {
    m_HeardRequest = std::move(request);
    m_nHeardStatus = status;
    m_HeardData = std::move(data);
}

// A complete answer that does not make the command good: refused, or without what it reads.
int CReaderLink::TakeAnswer(BYTE status, const BYTE* data, int count, const TakeData& takeData) {
    if (status != 0) {
        NoteFailure(LinkFailure::Refused, status);
        return 0;
    }
    if (!takeData(data, count)) {
        NoteFailure(LinkFailure::Malformed);
        return 0;
    }
    return 1;
}

int CReaderLink::ReadHidCommandAnswer(DWORD reportWaitMs, DWORD totalMs) {
    // A 0x2C frame is the reader's own card frame in auto read mode, not the answer: it is put
    // together and dropped, and the answer is awaited after it.
    const DWORD start = GetTickCount();
    LinkFailure failure = ReadHidAnswer(reportWaitMs);
    while (failure == LinkFailure::None && m_nHidAnswerType == ANSWER_TYPE_HID_LONG &&
           GetTickCount() - start < totalMs)
        failure = ReadHidAnswer(reportWaitMs);
    if (failure != LinkFailure::None) {
        NoteFailure(failure);
        return 0;
    }
    if (m_nHidAnswerType == ANSWER_TYPE_HID_LONG) {
        NoteFailure(LinkFailure::NoAnswer);
        return 0;
    }
    return 1;
}

int CReaderLink::RunHidExchange(FrameMode mode, const TakeData& takeData) {
    SetHidBackgroundReading(0);
    // The last command's answer may still come after the settling, just ahead of this one's:
    // as over the serial line, the last answer that follows at once is this command's.
    const bool lastWentUnanswered = m_bSettleLine;
    if (lastWentUnanswered)
        SettleHidReports();
    int result = 0;
    int answered = 0;
    BuildFrame(mode);
    const LinkFailure written = WriteHidFrame(m_CommandBuffer, m_nFrameLength);
    if (written != LinkFailure::None) {
        NoteFailure(written);
    } else {
        const DWORD wait = m_dwAnswerWaitMs;
        answered = ReadHidCommandAnswer(wait, wait);
        while (answered && lastWentUnanswered) {
            BYTE kept[LINK_BUFFER_SIZE];
            std::memcpy(kept, m_AnswerBuffer, sizeof(kept));
            const int keptLength = m_nAnswerLength;
            const BYTE keptType = m_nHidAnswerType;
            if (ReadHidCommandAnswer(HID_FOLLOWING_ANSWER_MS, HID_FOLLOWING_ANSWER_MS))
                continue;
            // No answer follows: the one kept is this command's, whatever the look-out met.
            NoteFailure(LinkFailure::None);
            std::memcpy(m_AnswerBuffer, kept, sizeof(kept));
            m_nAnswerLength = keptLength;
            m_nHidAnswerType = keptType;
            break;
        }
    }
    m_bSettleLine = !answered;
    // A frame of length 0 carries no status at all: an answer needs at least its status byte.
    // A 0x0C frame keeps its header in the buffer, so its first byte is never a status of 0.
    if (answered && (m_nAnswerLength < 1 || m_nHidAnswerType != ANSWER_TYPE))
        NoteFailure(LinkFailure::Malformed);
    else if (answered)
        result = TakeAnswer(m_AnswerBuffer[0], m_AnswerBuffer + 1, m_nAnswerLength - 1, takeData);
    SetHidBackgroundReading(1);
    return result;
}

BOOL CReaderLink::TakeExchangeFromReader(HANDLE port, std::unique_lock<std::mutex>& exchange) {
    // The reader may be inside a read that began before the pause flag was cleared: abort it,
    // and abort again a read that starts just after, until the reader lets go of the port, so
    // that the answer can only be ours. The reader says when it lets go.
    const DWORD start = GetTickCount();
    while (!exchange.try_lock()) {
        PurgeComm(port, PURGE_RXABORT);
        if (GetTickCount() - start > EXCHANGE_LOCK_WAIT_MS || m_bStopRequested)
            return FALSE;
        WaitForSingleObject(m_hExchangeReleased, EXCHANGE_RETRY_MS);
    }
    return TRUE;
}

int CReaderLink::RunSerialExchange(FrameMode mode, const TakeData& takeData) {
    HANDLE port = m_hDevice;
    std::unique_lock<std::mutex> exchange(m_ExchangeLock, std::defer_lock);
    if (!TakeExchangeFromReader(port, exchange)) {
        NoteFailure(LinkFailure::WriteFailed);
        return 0;
    }
    if (m_bSettleLine)
        SettleSerialLine(port);
    // Card bytes already queued are the reader's, not stale noise: keep them, and leave the
    // input queue unflushed after: the drain has just emptied it, so a flush could only drop a
    // card that began to arrive since. What arrives from now on is read with the answer, which
    // tells card bytes from answers.
    DrainQueuedCardText(port);
    PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR);
    BuildFrame(mode);
    std::vector<BYTE> heardRequest = std::move(m_HeardRequest);
    m_HeardRequest.clear();
    if (!heardRequest.empty() &&
        heardRequest == std::vector<BYTE>(m_CommandBuffer, m_CommandBuffer + m_nFrameLength)) {
        m_bSettleLine = false;
        return TakeAnswer(m_nHeardStatus, m_HeardData.data(), static_cast<int>(m_HeardData.size()),
                          takeData);
    }
    const LinkFailure written = WriteSerialFrame(m_CommandBuffer, m_nFrameLength);
    if (written != LinkFailure::None) {
        NoteFailure(written);
        return 0;
    }
    // The dialog's fixed wait, cut short only by a stop request; the tools read at once.
    if (!m_bAnswerAtOnce)
        WaitForSingleObject(m_hStopRequested, ANSWER_DELAY_MS);
    const DWORD readStart = GetTickCount();
    bool gone = false;
    const int read = ReadSerialAnswer(&gone);
    if (!read)
        NoteFailure(gone               ? LinkFailure::Vanished
                    : m_bStopRequested ? LinkFailure::Stopped
                                       : LinkFailure::NoAnswer);
    int answered = 0;
    if (read) {
        const LinkFailure completed = CompleteSerialAnswer(port, readStart);
        answered = completed == LinkFailure::None;
        if (!answered)
            NoteFailure(completed);
    }
    m_bSettleLine = !answered;
    if (!answered)
        return 0;
    // The answer now starts the buffer: type, length, status, data.
    AnswerFrame answer;
    if (ScanAnswerAt(m_AnswerBuffer, m_nAnswerLength, 0, LINK_BUFFER_SIZE - ANSWER_HEADER_SIZE,
                     answer) != AnswerScan::Complete) {
        NoteFailure(LinkFailure::Malformed);
        return 0;
    }
    return TakeAnswer(answer.Status, m_AnswerBuffer + answer.DataStart(), answer.DataCount(),
                      takeData);
}
