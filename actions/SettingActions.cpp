// The buttons that send one setting command each: version, output interface, read mode, the
// reader's baud rate and the configuration reset.
#include "app/T830StripewrightDlg.h"

#include "actions/ControlStates.h"
#include "link/ReaderLink.h"
#include "protocol/ReaderFacts.h"

namespace {

// Each open transport gets the command and shows its own outcome.
void SendOutputInterface(CT830StripewrightDlg& dlg, int nValue) {
    CString strDone;
    strDone.Format(_T("Set Magnetic Card Output Interface: %s ...OK!"),
                   FindReaderCode(OUTPUT_INTERFACES, nValue)->Label);
    const LPCWSTR szDone = strDone;
    const LPCWSTR szFail = _T("Set Magnetic Card Output Interface ...Fail!");
    // The reader's interface is known once it took this one; after a failure it is not.
    auto send = [&](LinkKind kind) {
        const int nResult = dlg.m_pLink->SetOutputInterface(kind, nValue);
        dlg.m_editStatus.SetWindowText(nResult ? szDone : szFail);
        dlg.m_nKnownOutputInterface = nResult ? nValue : -1;
        if (nResult)
            dlg.NoteAnswer();
    };
    if (dlg.m_bSerialConnected)
        send(Serial);
    if (dlg.m_bHidConnected)
        send(Hid);
}

void SendReadMode(CT830StripewrightDlg& dlg, int nValue) {
    int nResult = 0;
    if (dlg.m_bSerialConnected)
        nResult = dlg.m_pLink->SetReadMode(Serial, nValue);
    if (dlg.m_bHidConnected)
        nResult = dlg.m_pLink->SetReadMode(Hid, nValue);
    if (!nResult) {
        dlg.m_editStatus.SetWindowText(_T("Set Magnetic Card Read Mode ...Fail!"));
        dlg.m_nKnownReadMode = -1;
        return;
    }
    dlg.NoteAnswer();
    dlg.m_nKnownReadMode = nValue;
    CString strDone;
    strDone.Format(_T("Set Magnetic Card Read Mode: %s ...OK!"),
                   FindReaderCode(READ_MODES, nValue)->Label);
    dlg.m_editStatus.SetWindowText(strDone);
    EnableReadModeControls(dlg, nValue == READ_MODE_AUTO);
    // Command read empties the package-format controls: they no longer show the reader's.
    if (nValue != READ_MODE_AUTO)
        dlg.ForgetFormatSettings();
}

} // namespace

void CT830StripewrightDlg::OnBnClickedGetVersion() {
    m_pLink->EmptyReceivedText();
    CString strVersion;
    int nResult = 0;
    if (m_bHidConnected)
        nResult = m_pLink->GetFirmwareVersion(Hid, strVersion);
    if (m_bSerialConnected)
        nResult = m_pLink->GetFirmwareVersion(Serial, strVersion);
    if (nResult) {
        NoteAnswer();
        CString strMessage;
        strMessage.Format(_T("Firmware Version: %s"), static_cast<LPCWSTR>(strVersion));
        m_editStatus.SetWindowText(strMessage);
    } else {
        m_editStatus.SetWindowText(_T("Get Firmware Version ...Fail!"));
    }
}

void CT830StripewrightDlg::OnBnClickedUsbHid() {
    m_pLink->EmptyReceivedText();
    SendOutputInterface(*this, OUTPUT_INTERFACE_USB_HID);
}

void CT830StripewrightDlg::OnBnClickedUartRs232() {
    m_pLink->EmptyReceivedText();
    SendOutputInterface(*this, OUTPUT_INTERFACE_UART);
}

void CT830StripewrightDlg::OnBnClickedUsbKeyboard() {
    m_pLink->EmptyReceivedText();
    SendOutputInterface(*this, OUTPUT_INTERFACE_USB_KEYBOARD);
}

void CT830StripewrightDlg::OnBnClickedCommandRead() {
    m_pLink->EmptyReceivedText();
    SendReadMode(*this, READ_MODE_COMMAND);
}

void CT830StripewrightDlg::OnBnClickedAutoRead() {
    m_pLink->EmptyReceivedText();
    SendReadMode(*this, READ_MODE_AUTO);
}

// The reader switches its line at once, so the port is closed and Connect is offered at the
// new rate: the reader cannot be reached at the old one any more.
void CT830StripewrightDlg::OnBnClickedSetBaudRate() {
    m_pLink->EmptyReceivedText();
    if (!m_bSerialConnected) {
        m_editStatus.SetWindowText(_T("Set Baud Rate ...Fail!"));
        return;
    }
    const int nIndex = m_cboSetBaud.GetCurSel();
    if (!m_pLink->SetReaderBaudRate(nIndex)) {
        m_editStatus.SetWindowText(_T("Set Baud Rate ...Fail!"));
        return;
    }
    CString strMessage;
    strMessage.Format(_T("Set Baud Rate: %d ...OK\r\nPlease Reconnect the device."),
                      BaudRateOfItem(nIndex));
    m_editStatus.SetWindowText(strMessage);
    m_cboBaud.SetCurSel(nIndex);
    m_bSerialConnected = 0;
    m_pLink->CloseSerial();
    m_nSerialBaudRate = 0;
    m_nKnownBaudRate = BaudRateOfItem(nIndex);
    EnableDisconnectedControls(*this);
}

void CT830StripewrightDlg::OnBnClickedResetConfig() {
    m_pLink->EmptyReceivedText();
    int nResult = 0;
    if (m_bHidConnected)
        nResult = m_pLink->ResetConfiguration(Hid);
    if (m_bSerialConnected)
        nResult = m_pLink->ResetConfiguration(Serial);
    m_editStatus.SetWindowText(nResult ? _T("Reset Magnetic Card Configuration ...OK!")
                                       : _T("Reset Magnetic Card Configuration ...Fail!"));
    // The reader went back to its factory settings, which the dialog has not read; its serial
    // rate has a command of its own and stays.
    if (nResult) {
        NoteAnswer();
        m_nKnownOutputInterface = -1;
        m_nKnownReadMode = -1;
        ForgetFormatSettings();
    }
}
