// CReaderLink: the one record through which the program talks to the reader.
#pragma once

#include "platform/afx/afx.h"

#include <atomic>

// The transport a command uses.
enum LinkKind { Hid = 0, Serial = 1 };

// How BuildFrame turns the command buffer into frame bytes; any value but 0 is RawPayload.
enum FrameMode { HexText = 0, RawPayload = 1 };

// Sent by the serial reader to the dialog when card text has been appended; both parameters 0.
constexpr UINT WM_CARD_DATA = WM_USER + 5;

constexpr int LINK_BUFFER_SIZE = 3000;
constexpr int LINK_REPORT_SIZE = 65;

// Every overlapped operation of both transports and both reader threads uses this record.
extern OVERLAPPED g_LinkOverlapped;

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
    int WriteHidFrame(FrameMode payloadMode);
    int ReadHidAnswer();
    int ReadHidAnswerOverlapped();
    static UINT HidReaderThread(LPVOID link);

    // Serial transport.
    int SetSerialTimeouts(DWORD readInterval, DWORD readTotalConstant, DWORD readTotalMultiplier,
                          DWORD writeTotalConstant, DWORD writeTotalMultiplier);
    int OpenSerial(int portNumber, int baudRate);
    int WriteSerialFrame(FrameMode payloadMode);
    int ReadSerialAnswer();
    int CloseSerial();
    static UINT SerialReaderThread(LPVOID link);
    void PostCardText(LinkKind kind);

    // Frames: turns the text in m_CommandBuffer into frame bytes in place.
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
    int SetPackageFormat(LinkKind kind, const CString& t1Start, const CString& t1End,
                         int t1Suffix, const CString& t2Start, const CString& t2End, int t2Suffix,
                         const CString& t3Start, const CString& t3End, int t3Suffix, int t1Enable,
                         int t2Enable, int t3Enable);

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
};
