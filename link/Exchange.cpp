// The command exchange: one request and its answer over either transport, with the
// background reader paused.
#include "link/ReaderLink.h"

#include "protocol/Frames.h"

namespace {
constexpr DWORD ANSWER_DELAY_MS = 200;
// How long a command waits for the serial reader to give up the port before it fails.
constexpr DWORD EXCHANGE_LOCK_WAIT_MS = 5000;
} // namespace

void CReaderLink::LoadCommandText(const char* templateText, const int* parameter) {
    ::LoadCommandText(m_CommandBuffer, templateText, parameter);
}

void CReaderLink::BuildFrame(FrameMode payloadMode) {
    // Whatever writes a frame reports failure for a frame of length 0.
    m_nFrameLength = BuildFrameInPlace(m_CommandBuffer, payloadMode);
}

int CReaderLink::RunExchange(LinkKind kind, FrameMode mode,
                             const std::function<void(const BYTE*, int)>& takeData) {
    m_bBackgroundRead = 0;
    int result = 0;
    if (kind == Hid)
        result = RunHidExchange(mode, takeData);
    else if (kind == Serial)
        result = RunSerialExchange(mode, takeData);
    m_bBackgroundRead = 1;
    return result;
}

int CReaderLink::RunHidExchange(FrameMode mode,
                                const std::function<void(const BYTE*, int)>& takeData) {
    SetHidBackgroundReading(0);
    int result = 0;
    // A frame of length 0 carries no status at all: an answer needs at least its status byte.
    if (WriteHidFrame(mode) && ReadHidAnswer() && m_nAnswerLength >= 1 &&
        m_AnswerBuffer[0] == 0) {
        takeData(m_AnswerBuffer + 1, m_nAnswerLength - 1);
        result = 1;
    }
    SetHidBackgroundReading(1);
    return result;
}

int CReaderLink::RunSerialExchange(FrameMode mode,
                                   const std::function<void(const BYTE*, int)>& takeData) {
    HANDLE port = m_hDevice;
    // The reader may be inside a read that began before the pause flag was cleared: keep
    // aborting it until it lets go of the port, so that the answer can only be ours.
    std::unique_lock<std::mutex> exchange(m_ExchangeLock, std::defer_lock);
    const DWORD start = GetTickCount();
    while (!exchange.try_lock()) {
        PurgeComm(port, PURGE_RXABORT);
        if (GetTickCount() - start > EXCHANGE_LOCK_WAIT_MS)
            return 0;
        Sleep(5);
    }
    // Card bytes already queued are the reader's, not stale noise: keep them before the purge
    // clears the line for the answer.
    DrainQueuedCardText(port);
    PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (!WriteSerialFrame(mode))
        return 0;
    Sleep(ANSWER_DELAY_MS);
    // Four bytes at least: type, length and status.
    if (!ReadSerialAnswer() || m_nAnswerLength < 4 || m_AnswerBuffer[0] != ANSWER_TYPE ||
        m_AnswerBuffer[3] != 0)
        return 0;
    takeData(m_AnswerBuffer + 4, m_AnswerBuffer[2] - 1);
    return 1;
}
