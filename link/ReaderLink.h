// CReaderLink: the one record through which the program talks to the reader.
#pragma once

#include "platform/afx/afx.h"
#include "protocol/Answers.h"
#include "protocol/PackageFormat.h"
#include "protocol/ReaderFacts.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

// The transport a command uses.
enum LinkKind : int { Hid = 0, Serial = 1 };

// Sent by the serial reader to the dialog when card text has been appended; both parameters 0.
constexpr UINT WM_CARD_DATA = WM_USER + 5;

constexpr int LINK_BUFFER_SIZE = FRAME_BUFFER_SIZE;
constexpr int LINK_REPORT_SIZE = HID_REPORT_SIZE;
// How long the HID reader thread's read, and ReadHidAnswer unless told, waits for one report.
constexpr DWORD HID_REPORT_WAIT_MS = 10000;
// How long a command waits for its answer unless the link is told otherwise (SetAnswerWait).
constexpr DWORD LINK_ANSWER_WAIT_MS = 10000;

// Why the last command failed, as far as the link can tell.
enum class LinkFailure {
    None,        // it did not fail (or no command has run)
    NotOpen,     // no port or interface open over the transport asked for
    WriteFailed, // the request could not be written
    NoAnswer,    // nothing came within the answer wait
    Refused,     // the reader answered with a status other than 0 (LastFailureStatus)
    Malformed,   // something came, but too short, of the wrong type, of a bad length, or with
                 // data the command cannot read
    Vanished,    // the device went away: a read or write found it gone, or the line hung up
    Stopped,     // RequestStop ended the wait, or kept the request from going out
};

// What a read or write that failed with `error` says of the device: gone, or `otherwise`.
LinkFailure FailureOfIoError(DWORD error, LinkFailure otherwise);

// The overlapped record of the serial write and read and of the HID reader thread's reads.
// The pre-command drain of the serial port and a command's HID answer read each use their own.
extern OVERLAPPED g_LinkOverlapped;

// Low 8 bits of each UTF-16 code unit of `text` into `out` (32 bytes); an empty text gives
// one 0x00 byte. At most 31 characters are taken.
void CopyTextToBytes(const CString& text, BYTE* out, int& count);

// A byte from or for the reader as text: the one character U+00vv, nothing for a zero byte.
// Card text, the version text and the sentinels all show their bytes this way.
CString ByteAsText(BYTE value);
// `count` reader bytes as text, each as ByteAsText gives it.
CString BytesAsText(const BYTE* bytes, int count);

class CReaderLink {
public:
    CReaderLink();
    ~CReaderLink();
    CReaderLink(const CReaderLink&) = delete;
    CReaderLink& operator=(const CReaderLink&) = delete;

    // USB HID transport.
    int OpenHid(int productId);
    int SetHidBackgroundReading(int on);
    void CloseHid();
    // Writes `length` frame bytes as 64-byte output reports; None when all went out, else why not.
    LinkFailure WriteHidFrame(const BYTE* frame, int length);
    // Puts one answer together in m_AnswerBuffer, each report waited for at most `reportWaitMs`;
    // None when there is one, else why not.
    LinkFailure ReadHidAnswer(DWORD reportWaitMs = HID_REPORT_WAIT_MS);
    int ReadHidAnswerOverlapped();
    static UINT HidReaderThread(LPVOID link);

    // Serial transport.
    int SetSerialTimeouts(DWORD readInterval, DWORD readTotalConstant, DWORD readTotalMultiplier,
                          DWORD writeTotalConstant, DWORD writeTotalMultiplier);
    int OpenSerial(int portNumber, int baudRate);
    // The same on a device named as CreateFileW takes it: \\.\COMn, or a device path.
    int OpenSerialDevice(LPCWSTR deviceName, int baudRate);
    // None when the frame went out, else why not.
    LinkFailure WriteSerialFrame(const BYTE* frame, int length);
    // The first read of an answer, waited for at most the answer wait; `gone`, when given,
    // tells whether the read found the device gone.
    int ReadSerialAnswer(bool* gone = nullptr);
    // Closes the port; the serial reader thread ends at once (it pauses between reads on an
    // event the close sets). With event waits on, it returns once that thread has ended.
    int CloseSerial();
    static UINT SerialReaderThread(LPVOID link);
    // Whether opening and closing the COM port wait for events only: the open leaves out the
    // dialog's two 10 ms pauses and the close its 100 ms pause after the handle's close, and
    // the close returns once the serial reader thread has ended. Off unless set: the dialog
    // keeps its pauses; stripewright-cli turns it on.
    void SetEventWaits(bool on) { m_bEventWaits = on; }
    // Serial: appends the answer buffer to the received text and tells the dialog. Over USB HID
    // nothing: the reader's own frames are not shown there. (The serial reader thread does the
    // two steps apart, the append under the exchange lock and the message without it.)
    void PostCardText(LinkKind kind);

    // Frames: turns the text in m_CommandBuffer into frame bytes in place, m_nFrameLength of
    // them. The exchange builds the frame and hands the bytes to a transport's write.
    void BuildFrame(FrameMode payloadMode);

    // Commands.
    int GetFirmwareVersion(LinkKind kind, CString& text);
    int SetOutputInterface(LinkKind kind, int value);
    int SetReadMode(LinkKind kind, int value);
    int GetConfiguration(LinkKind kind, int& readMode, int& outputInterface, CString& t1Start,
                         CString& t1End, int& t1Suffix, CString& t2Start, CString& t2End,
                         int& t2Suffix, CString& t3Start, CString& t3End, int& t3Suffix,
                         int& t1Enable, int& t2Enable, int& t3Enable);
    int ResetConfiguration(LinkKind kind);
    int SetReaderBaudRate(int value);
    int SetDataErrorOutput(LinkKind kind, int value);
    int GetDataErrorOutput(LinkKind kind, int& value);
    int SetPackageFormat(LinkKind kind, const CString& t1Start, const CString& t1End, int t1Suffix,
                         const CString& t2Start, const CString& t2End, int t2Suffix,
                         const CString& t3Start, const CString& t3End, int t3Suffix, int t1Enable,
                         int t2Enable, int t3Enable);
    // Commands for the tools, in the reader's own bytes: the firmware version as the answer
    // carries it, the configuration as the protocol decodes it, and the package format as its
    // payload carries it.
    int GetFirmwareVersionBytes(LinkKind kind, std::vector<BYTE>& bytes);
    int GetConfigurationRecord(LinkKind kind, ConfigurationRecord& record);
    int SetPackageFormat(LinkKind kind, const PackageFormatValues& values);

    // The fields, in the record's order. The handles, the notify window and the pause flag are
    // read by a reader thread while the UI thread writes them, hence atomic.
    HIDP_CAPS m_Caps;
    SP_DEVICE_INTERFACE_DETAIL_DATA_W* m_pInterfaceDetail;
    int m_bDeviceFound;
    CString m_strDevicePath;
    std::atomic<HANDLE> m_hDevice;
    std::atomic<HANDLE> m_hHidRead;
    std::atomic<HWND> m_hNotifyWnd;
    std::atomic<int> m_bBackgroundRead;
    BYTE m_OutputReport[LINK_REPORT_SIZE];
    BYTE m_InputReport[LINK_REPORT_SIZE];
    int m_nFrameLength;
    BYTE m_CommandBuffer[LINK_BUFFER_SIZE];
    int m_nAnswerLength;
    BYTE m_AnswerBuffer[LINK_BUFFER_SIZE];
    CString m_strReceived;
    CWinThread* m_pReaderThread;
    CEvent m_StopEvent;

    // The received card text, under the lock that keeps the reader's append and the dialog's
    // emptying apart.
    void EmptyReceivedText();
    CString CopyReceivedText();
    // Copies and empties in one step, so that nothing appended in between is lost.
    CString TakeReceivedText();

    // Whether the last command got no complete answer (the next exchange settles the line
    // first), so the reader may or may not have carried it out. An answer, good or refused,
    // clears it; over USB HID a failed write counts as unanswered, and over a COM port a command
    // that never got as far as the write leaves it as it was.
    bool LastCommandUnanswered() const { return m_bSettleLine; }

    // Why the last command failed, as a Win32 program reads GetLastError: set where the exchange
    // fails, None from the start of each command. It changes nothing a command returns or sends.
    LinkFailure LastFailure() const { return m_LastFailure; }
    // The status byte of a refused answer (LinkFailure::Refused), 0 otherwise.
    BYTE LastFailureStatus() const { return m_nFailureStatus; }

    // How long each command waits for its answer: over a COM port from the first read to the
    // whole answer, over USB HID for each report and for the answer behind the reader's own card
    // frames. LINK_ANSWER_WAIT_MS unless set; the dialog keeps that.
    void SetAnswerWait(DWORD milliseconds) { m_dwAnswerWaitMs = milliseconds; }
    DWORD AnswerWait() const { return m_dwAnswerWaitMs; }
    // Serial: whether a command reads its answer from the moment its request is written, until
    // the answer is whole (the answer wait the only limit), rather than after the dialog's fixed
    // 200 ms pause. Off unless set: the dialog keeps its pause; the tools turn it on.
    void SetAnswerAtOnce(bool on) { m_bAnswerAtOnce = on; }
    // Serial: the answer to `request` (a whole frame) was already heard on this line, by a tool
    // that asked it to find the reader's rate. The next command takes it when its frame is
    // exactly `request`, instead of sending it again; any command forgets it.
    void KeepHeardAnswer(std::vector<BYTE> request, BYTE status, std::vector<BYTE> data);

    // From any thread: every wait of the link ends at once and no request goes out any more; the
    // commands then fail with LinkFailure::Stopped. For the tools' stop signals (the dialog never
    // stops a link); closing the link still gives the line back its settings.
    void RequestStop();
    bool StopRequested() const { return m_bStopRequested; }

    // True once no serial reader thread is running (waits serving cross-thread messages, since
    // a reader may be blocked sending WM_CARD_DATA to this thread's window).
    BOOL WaitForSerialReaderEnd(DWORD milliseconds);

private:
    // Reads what a command needs from a good answer (data byte k at `data[k]`, `available` of
    // them); false when the answer does not carry it, which fails the command.
    using TakeData = std::function<bool(const BYTE* data, int available)>;
    // One exchange of a command over `kind`; on a good answer `takeData` runs while the answer
    // is still the command's own.
    int RunExchange(LinkKind kind, FrameMode mode, const TakeData& takeData);
    int RunSerialExchange(FrameMode mode, const TakeData& takeData);
    int RunHidExchange(FrameMode mode, const TakeData& takeData);
    // A complete answer with `status` and its data: 1 when the status is 0 and `takeData` reads
    // what the command needs; otherwise 0, with the cause recorded.
    int TakeAnswer(BYTE status, const BYTE* data, int count, const TakeData& takeData);
    // One 0x1C answer over HID within `totalMs`, the reader's own 0x2C card frames put together
    // and dropped on the way; each report waited for at most `reportWaitMs`. 1 when there is one.
    // Records why there is none.
    int ReadHidCommandAnswer(DWORD reportWaitMs, DWORD totalMs);
    // Records `cause` as the last command's failure (and `status` for a refusal).
    void NoteFailure(LinkFailure cause, BYTE status = 0);
    // Takes the port from the serial reader: aborts its read until it lets go of the lock.
    BOOL TakeExchangeFromReader(HANDLE port, std::unique_lock<std::mutex>& exchange);
    // After the first read of an answer: reads on while the bytes end inside an answer, until
    // `readStart` + the answer wait. Then the last complete answer in what arrived is moved to
    // the start of m_AnswerBuffer and the bytes that are no answer become card text. None when
    // there is one, else why not.
    LinkFailure CompleteSerialAnswer(HANDLE port, DWORD readStart);
    // One overlapped read on g_LinkOverlapped into `at`; the bytes it took, 0 when none. When
    // `gone` is given, it tells whether the read found the device gone.
    DWORD ReadSerialInto(HANDLE port, BYTE* at, DWORD room, DWORD waitMs, bool* gone = nullptr);
    // Before a command that follows one whose answer never came: lets a late answer arrive and
    // drops it, until the line has been quiet a moment.
    void SettleSerialLine(HANDLE port);
    void SettleHidReports();
    // Appends the bytes of `bytes` that are no complete answer frame to the received text;
    // TRUE when any were appended. An answer outside a command is late, never card data.
    BOOL AppendCardBytesToReceived(const BYTE* bytes, int count);
    // Clears the command buffer and loads the command's template text and parameter digits.
    void LoadCommandText(const char* templateText, const int* parameter);
    BOOL AppendAnswerToReceived();
    void AppendBytesToReceived(const BYTE* bytes, int count);
    // Moves what is queued on the port into the received text, without waiting.
    void DrainQueuedCardText(HANDLE port);
    // Signal and forget the shared event: set it, drop it from g_LinkOverlapped, and keep it to
    // be closed once no thread can still wait on it.
    void ForgetOverlappedEvent();
    // What a reader thread does first: make the shared event if there is none (else reset it)
    // and clear the record's position and status words.
    static void PrepareReaderOverlapped();
    void CloseForgottenEvents();
    // Waits for the pending operation on g_LinkOverlapped while the shared event is there and
    // `handleField` still holds `handle`; FALSE when it did not end in time.
    BOOL WaitLinkEvent(const std::atomic<HANDLE>& handleField, HANDLE handle, DWORD milliseconds);
    // Cancels the operation still pending on g_LinkOverlapped and lets it end.
    void EndPendingOperation(HANDLE handle);
    void StopHidReader();
    BOOL StartHidReader();
    BOOL OpenHidInterface(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData, int productId,
                          HIDP_CAPS& caps);
    // Stores the report in m_InputReport into the answer: 1 when the answer is complete, 0 when
    // more reports are needed, -1 when the report cannot start or fit an answer.
    int StoreInputReport(bool first, int& position);
    static BOOL HidCapsUsable(const HIDP_CAPS& caps);

    // From a successful OpenHid to CloseHid: the HID handles and reader thread are the link's.
    bool m_bHidLinkOpen = false;
    // Set when a command got no complete answer: the next exchange settles the line first.
    bool m_bSettleLine = false;
    // The type byte of the last answer ReadHidAnswer put together.
    BYTE m_nHidAnswerType = 0;
    // Why the last command failed; written and read on the thread that runs commands.
    LinkFailure m_LastFailure = LinkFailure::None;
    BYTE m_nFailureStatus = 0;
    // Read by the serial reader thread too (its reads wait as long as a command's).
    std::atomic<DWORD> m_dwAnswerWaitMs{LINK_ANSWER_WAIT_MS};

    // Held by the serial reader around its flag test, its read and the copy into the received
    // text, and by a command for its whole exchange: a command's answer is never the reader's.
    std::mutex m_ExchangeLock;
    std::mutex m_ReceivedLock;
    std::mutex m_ForgottenLock;
    std::vector<HANDLE> m_ForgottenEvents;
    // Signalled while no serial reader thread runs.
    HANDLE m_hSerialReaderIdle;
    // Set by a serial reader once it has made its event and raised the pause flag.
    HANDLE m_hSerialReaderStarted;
    // Set by the serial reader each time it lets go of the exchange lock.
    HANDLE m_hExchangeReleased;
    // Set by CloseSerial once the handle is gone: wakes the serial reader from its pause so that
    // it ends at once; reset by the next open once that reader has ended.
    HANDLE m_hSerialReaderStop;
    // See SetEventWaits; read and written by the thread that opens and closes.
    bool m_bEventWaits = false;
    // See SetAnswerAtOnce; read and written by the thread that runs commands.
    bool m_bAnswerAtOnce = false;
    // See KeepHeardAnswer; on the thread that runs commands.
    std::vector<BYTE> m_HeardRequest;
    BYTE m_nHeardStatus = 0;
    std::vector<BYTE> m_HeardData;
    // Set by RequestStop, from any thread; never cleared.
    std::atomic<bool> m_bStopRequested{false};
    HANDLE m_hStopRequested;
};
