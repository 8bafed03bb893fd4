// The main dialog: the reader link, the connection flags and the 34 controls it binds.
#pragma once

#include "platform/afx/ui/afxui.h"
#include "res/resource.h"

class CReaderLink;

class CT830StripewrightDlg : public CDialogEx {
public:
    explicit CT830StripewrightDlg(CWnd* pParent = nullptr);
    // Frees the link record; its destructor closes what is open and waits for its reader.
    ~CT830StripewrightDlg() override;

    enum { IDD = IDD_MAIN_DIALOG };

    CReaderLink* m_pLink;
    int m_bSerialConnected;
    int m_bHidConnected;
    HICON m_hIcon;

    CButton m_btnConnect;
    CButton m_btnDisconnect;
    CButton m_btnGetConfig;
    CButton m_btnGetVersion;
    CButton m_btnResetConfig;
    CButton m_btnAutoRead;
    CButton m_btnSetBaud;
    CButton m_btnCommandRead;
    CButton m_btnSetFormat;
    CButton m_btnIfUart;
    CButton m_btnIfUsbHid;
    CButton m_chkTrack1;
    CButton m_chkTrack2;
    CButton m_chkTrack3;
    CComboBox m_cboBaud;
    CComboBox m_cboInterface;
    CComboBox m_cboSetBaud;
    CEdit m_editStatus;
    CEdit m_editT1End;
    CEdit m_editT1Start;
    CEdit m_editT2End;
    CEdit m_editT2Start;
    CEdit m_editT3End;
    CEdit m_editT3Start;
    CButton m_chkT1Cr;
    CButton m_chkT1Lf;
    CButton m_chkT2Cr;
    CButton m_chkT2Lf;
    CButton m_chkT3Cr;
    CButton m_chkT3Lf;
    CButton m_btnClear;
    CButton m_btnIfUsbKeyboard;
    CButton m_radioErrNo;
    CButton m_radioErrYes;

    // What the dialog knows of the reader's settings, which is all Save Reader Settings writes.
    // The package-format settings, five a track (start and end sentinel, CR, LF, enabled), then
    // the data error output: each known once Get Config or Load filled its control, or once its
    // control shows something else than the program last put there while it was not known
    // (the user changed it).
    enum { FORMAT_SETTING_COUNT = 16 };
    BOOL m_bFormatKnown[FORMAT_SETTING_COUNT];
    CString m_strFormatUnknownText[FORMAT_SETTING_COUNT];
    int m_nKnownOutputInterface; // a reader code, -1 while not known
    int m_nKnownReadMode;        // READ_MODE_COMMAND or READ_MODE_AUTO, -1 while not known
    int m_nKnownBaudRate;        // bit/s, 0 while not known
    int m_nSerialBaudRate;       // the rate the COM port is open at, 0 while it is closed

    // The package-format settings become unknown: the controls keep what they show, and only
    // a change from that counts as the user's (actions/FormatControls.cpp).
    void ForgetFormatSettings();
    // A command was answered: over the COM port, the reader's rate is the port's.
    void NoteAnswer() {
        if (m_bSerialConnected)
            m_nKnownBaudRate = m_nSerialBaudRate;
    }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // The initial state, in the order OnInitDialog sets it: buttons, the two lists, the check
    // boxes and radio buttons, the sentinel edits.
    void InitButtonStates();
    void InitLists();
    void InitCheckBoxes();
    void InitSentinels();

    // The window's own handlers.
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg LRESULT OnCardData(WPARAM wParam, LPARAM lParam);
    afx_msg void OnBnClickedClear();
    afx_msg void OnCbnSelchangeInterface();

    // Connecting, the reader's settings, its configuration report and the package format.
    afx_msg void OnBnClickedConnect();
    afx_msg void OnBnClickedDisconnect();
    afx_msg void OnBnClickedGetVersion();
    afx_msg void OnBnClickedUsbHid();
    afx_msg void OnBnClickedUartRs232();
    afx_msg void OnBnClickedCommandRead();
    afx_msg void OnBnClickedAutoRead();
    afx_msg void OnBnClickedSetBaudRate();
    afx_msg void OnBnClickedGetConfig();
    afx_msg void OnBnClickedResetConfig();
    afx_msg void OnBnClickedSetPackageFormat();
    afx_msg void OnBnClickedUsbKeyboard();
    afx_msg void OnClose();

    // The system menu's settings file items: what the dialog knows of the reader into a file,
    // and a file's settings into the controls.
    afx_msg void OnSaveReaderSettings();
    afx_msg void OnLoadReaderSettings();

    DECLARE_MESSAGE_MAP()
};
