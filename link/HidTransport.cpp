#include "link/ReaderLink.h"

#include "link/SerialLine.h"
#include "protocol/Answers.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr USAGE USAGE_PAGE_GENERIC_DESKTOP = 0x01;
constexpr USAGE USAGE_MOUSE = 0x02;
constexpr USAGE USAGE_KEYBOARD = 0x06;

// One report read on `read`, waited for at most `waitMs`: TRUE with its byte count in `n`;
// FALSE when the read failed or nothing came in time (the read has then ended), with `error`
// saying which: WAIT_TIMEOUT, or the read's error.
BOOL ReadReportWithin(HANDLE read, HANDLE done, BYTE* report, DWORD length, DWORD waitMs, DWORD& n,
                      DWORD& error, const std::atomic<bool>& stop) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    ResetEvent(done);
    n = 0;
    error = ERROR_SUCCESS;
    if (ReadFile(read, report, length, &n, &overlapped))
        return TRUE;
    if (GetLastError() != ERROR_IO_PENDING) {
        error = GetLastError();
        return FALSE;
    }
    // A stop requested before this read began cancelled nothing of it.
    if (stop || WaitForSingleObject(done, waitMs) != WAIT_OBJECT_0) {
        CancelIoEx(read, &overlapped);
        GetOverlappedResult(read, &overlapped, &n, TRUE);
        error = WAIT_TIMEOUT;
        return FALSE;
    }
    if (GetOverlappedResult(read, &overlapped, &n, FALSE))
        return TRUE;
    error = GetLastError();
    return FALSE;
}
} // namespace

// The report buffers hold 65 bytes and an answer header needs 4; a keyboard or mouse
// collection is the system's, which Windows would not open for reading and writing.
BOOL CReaderLink::HidCapsUsable(const HIDP_CAPS& caps) {
    if (caps.InputReportByteLength < 4 || caps.InputReportByteLength > LINK_REPORT_SIZE)
        return FALSE;
    if (caps.OutputReportByteLength < 1 || caps.OutputReportByteLength > LINK_REPORT_SIZE)
        return FALSE;
    if (caps.UsagePage == USAGE_PAGE_GENERIC_DESKTOP &&
        (caps.Usage == USAGE_KEYBOARD || caps.Usage == USAGE_MOUSE))
        return FALSE;
    return TRUE;
}

// Opens the interface when it is the reader under `productId` with usable report
// sizes: the device handle goes to m_hDevice, its path stays in m_pInterfaceDetail. FALSE for
// any other interface, with nothing left open.
BOOL CReaderLink::OpenHidInterface(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData,
                                   int productId, HIDP_CAPS& caps) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return FALSE;
    m_pInterfaceDetail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(std::calloc(1, required));
    if (m_pInterfaceDetail == nullptr)
        return FALSE;
    m_pInterfaceDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    BOOL ok = SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, m_pInterfaceDetail, required,
                                               nullptr, nullptr);
    HANDLE device = INVALID_HANDLE_VALUE;
    if (ok)
        device =
            CreateFileW(m_pInterfaceDetail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    m_hDevice = device;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    ok = device != INVALID_HANDLE_VALUE && HidD_GetAttributes(device, &attributes);
    if (ok && attributes.VendorID == READER_VENDOR_ID && attributes.ProductID == productId) {
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        ok = HidD_GetPreparsedData(device, &preparsed) &&
             HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS && HidCapsUsable(caps);
        if (preparsed != nullptr)
            HidD_FreePreparsedData(preparsed);
    } else {
        ok = FALSE;
    }
    if (!ok) {
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        m_hDevice = INVALID_HANDLE_VALUE;
        std::free(m_pInterfaceDetail);
        m_pInterfaceDetail = nullptr;
    }
    return ok;
}

BOOL CReaderLink::StartHidReader() {
    m_StopEvent.ResetEvent();
    CWinThread* reader =
        AfxBeginThread(HidReaderThread, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (reader == nullptr)
        return FALSE;
    m_pReaderThread = reader;
    reader->m_bAutoDelete = FALSE;
    reader->ResumeThread();
    return TRUE;
}

int CReaderLink::OpenHid(int productId) {
    // Opening over an open HID link would orphan its handles and its reader thread.
    if (m_bHidLinkOpen)
        CloseHid();
    m_bDeviceFound = 0;
    m_pInterfaceDetail = nullptr;
    m_hDevice = INVALID_HANDLE_VALUE;
    // A serial reader still ending would take the HID handle for its port.
    if (!WaitForSerialReaderEnd(5000))
        return 0;

    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return 0;

    HIDP_CAPS caps{};
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof(interfaceData);
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &interfaceData)) {
            SetupDiDestroyDeviceInfoList(set);
            return m_bDeviceFound;
        }
        if (OpenHidInterface(set, interfaceData, productId, caps))
            break;
    }

    m_strDevicePath = m_pInterfaceDetail->DevicePath;
    std::free(m_pInterfaceDetail);
    m_pInterfaceDetail = nullptr;
    SetupDiDestroyDeviceInfoList(set);
    m_hHidRead =
        CreateFileW(m_strDevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    bool started = false;
    if (m_hHidRead != INVALID_HANDLE_VALUE) {
        m_Caps = caps;
        m_bBackgroundRead = 1;
        started = StartHidReader();
    }
    if (!started) {
        HANDLE read = m_hHidRead.exchange(INVALID_HANDLE_VALUE);
        if (read != INVALID_HANDLE_VALUE)
            CloseHandle(read);
        CloseHandle(m_hDevice.exchange(INVALID_HANDLE_VALUE));
        return 0;
    }
    m_bDeviceFound = 1;
    m_bHidLinkOpen = true;
    return 1;
}

void CReaderLink::StopHidReader() {
    ForgetOverlappedEvent();
    if (m_pReaderThread != nullptr) {
        m_StopEvent.SetEvent();
        WaitForSingleObject(m_pReaderThread->m_hThread, INFINITE);
        delete m_pReaderThread;
        m_pReaderThread = nullptr;
    }
    // A reader that started only after the first forget made an event of its own: it has
    // been joined, so that one goes too, and no thread can wait on any of them any more.
    ForgetOverlappedEvent();
    CloseForgottenEvents();
}

int CReaderLink::SetHidBackgroundReading(int on) {
    HANDLE read = m_hHidRead.exchange(INVALID_HANDLE_VALUE);
    if (read != INVALID_HANDLE_VALUE)
        CloseHandle(read);

    if (!on) {
        StopHidReader();
        // Opened for overlapped I/O although a command reads it as if synchronously, so that
        // its answer wait can be bounded.
        m_hHidRead = CreateFileW(m_strDevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (m_hHidRead == INVALID_HANDLE_VALUE) {
            AfxMessageBox(_T("Invalid Read Handle! Please check that device is ready."), MB_OK);
            return 0;
        }
        return 1;
    }

    m_hHidRead =
        CreateFileW(m_strDevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hHidRead == INVALID_HANDLE_VALUE) {
        AfxMessageBox(_T("INVALID_HANDLE_VALUE"), MB_OK);
        return 0;
    }
    if (!StartHidReader()) {
        AfxMessageBox(_T("Read Thread Fail!"), MB_OK);
        return 0;
    }
    return 1;
}

void CReaderLink::CloseHid() {
    m_bHidLinkOpen = false;
    m_bBackgroundRead = 0;
    HANDLE read = m_hHidRead.exchange(INVALID_HANDLE_VALUE);
    if (read != INVALID_HANDLE_VALUE)
        CloseHandle(read);
    StopHidReader();
    HANDLE device = m_hDevice.exchange(INVALID_HANDLE_VALUE);
    if (device != INVALID_HANDLE_VALUE)
        CloseHandle(device);
}

LinkFailure CReaderLink::WriteHidFrame(const BYTE* frame, int length) {
    HANDLE device = m_hDevice;
    if (device == INVALID_HANDLE_VALUE)
        return LinkFailure::NotOpen;
    const int reports = (length + 63) / 64;
    const DWORD reportLength = m_Caps.OutputReportByteLength;
    if (length <= 0 || reports == 0 || reportLength < 1 || reportLength > LINK_REPORT_SIZE)
        return LinkFailure::WriteFailed;
    if (m_bStopRequested)
        return LinkFailure::Stopped;
    m_OutputReport[0] = 0;
    LinkFailure failure = LinkFailure::None;
    for (int k = 0; k < reports; ++k) {
        for (int i = 0; i < 64; ++i) {
            const int at = 64 * k + i;
            m_OutputReport[1 + i] = at < length ? frame[at] : 0;
        }
        DWORD written = 0;
        if (!WriteFile(device, m_OutputReport, reportLength, &written, nullptr)) {
            // The first failure says why; the reports after it are still tried, as ever.
            if (failure == LinkFailure::None)
                failure = FailureOfIoError(GetLastError(), LinkFailure::WriteFailed);
        }
    }
    return failure;
}

int CReaderLink::StoreInputReport(bool first, int& position) {
    const int length = m_Caps.InputReportByteLength;
    int from = 1;
    if (first) {
        const AnswerHeader header = ReadAnswerHeader(m_InputReport + 1);
        const BYTE type = header.Type;
        const int declared = header.Declared;
        int total;
        if (type == ANSWER_TYPE || type == ANSWER_TYPE_HID_LONG) {
            total = declared;
            from = 4;
        } else if (type == ANSWER_TYPE_HID_RAW) {
            total = declared + 3;
        } else {
            return -1;
        }
        // A declared length may reach 65 538: such an answer cannot be held, so the read fails.
        if (total > LINK_BUFFER_SIZE)
            return -1;
        std::memset(m_AnswerBuffer, 0, sizeof(m_AnswerBuffer));
        m_nAnswerLength = total;
        m_nHidAnswerType = type;
    }
    for (int i = from; i < length && i < LINK_REPORT_SIZE; ++i) {
        if (position >= LINK_BUFFER_SIZE)
            return -1;
        m_AnswerBuffer[position++] = m_InputReport[i];
        if (position >= m_nAnswerLength)
            return 1;
    }
    return 0;
}

LinkFailure CReaderLink::ReadHidAnswer(DWORD reportWaitMs) {
    HANDLE read = m_hHidRead;
    const DWORD length = m_Caps.InputReportByteLength;
    // The read handle is opened anew for each command: without one, the interface has gone.
    if (read == INVALID_HANDLE_VALUE)
        return LinkFailure::Vanished;
    if (length < 4 || length > LINK_REPORT_SIZE)
        return LinkFailure::Malformed;
    // Each report is waited for a bounded time: a reader that stops answering must not freeze
    // the dialog.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr)
        return LinkFailure::NoAnswer;
    LinkFailure result = LinkFailure::None;
    int position = 0;
    bool first = true;
    for (;;) {
        std::memset(m_InputReport, 0, sizeof(m_InputReport));
        DWORD n = 0;
        DWORD error = ERROR_SUCCESS;
        if (!ReadReportWithin(read, done, m_InputReport, length, reportWaitMs, n, error,
                              m_bStopRequested)) {
            // Nothing more in time is no answer, or one that stopped short.
            result = m_bStopRequested ? LinkFailure::Stopped
                                      : FailureOfIoError(error, first ? LinkFailure::NoAnswer
                                                                      : LinkFailure::Malformed);
            break;
        }
        if (n == 0)
            continue;
        const int stored = StoreInputReport(first, position);
        first = false;
        if (stored != 0) {
            if (stored < 0)
                result = LinkFailure::Malformed;
            break;
        }
    }
    CloseHandle(done);
    return result;
}

int CReaderLink::ReadHidAnswerOverlapped() {
    if (m_hHidRead == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD length = m_Caps.InputReportByteLength;
    if (length < 4 || length > LINK_REPORT_SIZE)
        return 0;
    int position = 0;
    bool first = true;
    for (;;) {
        HANDLE read = m_hHidRead;
        HANDLE event = g_LinkOverlapped.hEvent;
        if (event != nullptr)
            ResetEvent(event);
        std::memset(m_InputReport, 0, sizeof(m_InputReport));
        DWORD n = 0;
        if (!ReadFile(read, m_InputReport, length, &n, &g_LinkOverlapped)) {
            const bool pending = GetLastError() == ERROR_IO_PENDING;
            // A failed read is paced by the same wait, so a device that is gone is retried at
            // most every 10 s rather than in a spin.
            if (!WaitLinkEvent(m_hHidRead, read, HID_REPORT_WAIT_MS)) {
                if (pending)
                    EndPendingOperation(read);
                return 0;
            }
            if (!GetOverlappedResult(read, &g_LinkOverlapped, &n, FALSE)) {
                if (GetLastError() == ERROR_IO_INCOMPLETE)
                    EndPendingOperation(read);
                return 0;
            }
        }
        if (n == 0)
            continue;
        const int stored = StoreInputReport(first, position);
        first = false;
        if (stored != 0)
            return stored > 0 ? 1 : 0;
    }
}

UINT CReaderLink::HidReaderThread(LPVOID param) {
    CReaderLink* link = static_cast<CReaderLink*>(param);
    PrepareReaderOverlapped();
    if (link->m_hHidRead == INVALID_HANDLE_VALUE)
        return 0;
    for (;;) {
        // What the reader sends by itself over USB HID is drained, not shown.
        if (link->m_bBackgroundRead)
            link->ReadHidAnswerOverlapped();
        if (WaitForSingleObject(link->m_StopEvent, 0) == WAIT_OBJECT_0)
            return 0;
        if (link->m_hHidRead == INVALID_HANDLE_VALUE)
            return 0;
    }
}

void CReaderLink::SettleHidReports() {
    HANDLE read = m_hHidRead;
    const DWORD length = m_Caps.InputReportByteLength;
    if (read == INVALID_HANDLE_VALUE || length < 1 || length > LINK_REPORT_SIZE)
        return;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr)
        return;
    BYTE discarded[LINK_REPORT_SIZE];
    DropUntilQuiet(
        [&](DWORD waitMs) {
            DWORD n = 0;
            DWORD error = ERROR_SUCCESS;
            return ReadReportWithin(read, done, discarded, length, waitMs, n, error,
                                    m_bStopRequested) != FALSE;
        },
        m_bStopRequested);
    CloseHandle(done);
}
