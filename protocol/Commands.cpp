#include "link/ReaderLink.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/Frames.h"
#include "protocol/PackageFormat.h"

#include <cstring>

namespace {
constexpr DWORD ANSWER_DELAY_MS = 200;
// How long a command waits for the serial reader to give up the port before it fails.
constexpr DWORD EXCHANGE_LOCK_WAIT_MS = 5000;

CString ByteAsText(BYTE value) {
    CString text;
    text.Format(_T("%c"), value);
    return text;
}
} // namespace

void CReaderLink::ClearCommandText(const char* templateText, const int* parameter) {
    std::memset(m_CommandBuffer, 0, sizeof(m_CommandBuffer));
    const std::size_t length = std::strlen(templateText);
    std::memcpy(m_CommandBuffer, templateText, length + 1);
    if (parameter != nullptr)
        WriteParameterDigits(reinterpret_cast<char*>(m_CommandBuffer) + length, *parameter);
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
    if (!ReadSerialAnswer() || m_nAnswerLength < 4 || m_AnswerBuffer[0] != 0x1C ||
        m_AnswerBuffer[3] != 0)
        return 0;
    takeData(m_AnswerBuffer + 4, m_AnswerBuffer[2] - 1);
    return 1;
}

int CReaderLink::GetFirmwareVersion(LinkKind kind, CString& text) {
    ClearCommandText(CMD_GET_FIRMWARE_VERSION, nullptr);
    return RunExchange(kind, HexText, [&text](const BYTE* data, int count) {
        for (int i = 0; i < count; ++i)
            text.AppendFormat(_T("%c"), data[i]);
    });
}

int CReaderLink::SetOutputInterface(LinkKind kind, int value) {
    ClearCommandText(CMD_SET_OUTPUT_INTERFACE, &value);
    return RunExchange(kind, HexText, [](const BYTE*, int) {});
}

int CReaderLink::SetReadMode(LinkKind kind, int value) {
    ClearCommandText(CMD_SET_READ_MODE, &value);
    return RunExchange(kind, HexText, [](const BYTE*, int) {});
}

int CReaderLink::GetConfiguration(LinkKind kind, int& readMode, int& outputInterface,
                                  CString& t1Start, CString& t1End, int& t1Suffix,
                                  CString& t2Start, CString& t2End, int& t2Suffix,
                                  CString& t3Start, CString& t3End, int& t3Suffix, int& t1Enable,
                                  int& t2Enable, int& t3Enable) {
    ClearCommandText(CMD_GET_CONFIGURATION, nullptr);
    return RunExchange(kind, HexText, [&](const BYTE* data, int) {
        readMode = data[0];
        outputInterface = data[1];
        t1Start = ByteAsText(data[2]);
        t1End = ByteAsText(data[3]);
        t1Suffix = data[4];
        t2Start = ByteAsText(data[5]);
        t2End = ByteAsText(data[6]);
        t2Suffix = data[7];
        t3Start = ByteAsText(data[8]);
        t3End = ByteAsText(data[9]);
        t3Suffix = data[10];
        t1Enable = data[11];
        t2Enable = data[12];
        t3Enable = data[13];
    });
}

int CReaderLink::ResetConfiguration(LinkKind kind) {
    ClearCommandText(CMD_RESET_CONFIGURATION, nullptr);
    return RunExchange(kind, HexText, [](const BYTE*, int) {});
}

int CReaderLink::SetReaderBaudRate(int value) {
    ClearCommandText(CMD_SET_READER_BAUD_RATE, &value);
    return RunExchange(Serial, HexText, [](const BYTE*, int) {});
}

int CReaderLink::SetDataErrorOutput(LinkKind kind, int value) {
    ClearCommandText(CMD_SET_DATA_ERROR_OUTPUT, &value);
    return RunExchange(kind, HexText, [](const BYTE*, int) {});
}

int CReaderLink::GetDataErrorOutput(LinkKind kind, int& value) {
    ClearCommandText(CMD_GET_DATA_ERROR_OUTPUT, nullptr);
    return RunExchange(kind, HexText, [&value](const BYTE* data, int) { value = data[0]; });
}
