// Connect, Disconnect and closing the window.
#include "app/T830StripewrightDlg.h"

#include "actions/ControlStates.h"
#include "link/ReaderLink.h"
#include "protocol/ReaderFacts.h"

namespace {
// Given to a device re-enumerating under its other product ID before the next search.
constexpr DWORD NEXT_SEARCH_DELAY_MS = 1000;
} // namespace

void CT830StripewrightDlg::OnBnClickedConnect() {
    CString strVersion;
    WCHAR szMessage[50] = {};

    // Set before the transport opens, so card text arriving at once already has its window.
    m_pLink->m_hNotifyWnd = m_hWnd;

    const int nInterface = m_cboInterface.GetCurSel();
    if (nInterface == 0) {
        // The reader's product IDs in their order, a pause before each search after the first.
        int nProductId = 0;
        int bOpened = 0;
        for (const std::uint16_t product : READER_PRODUCT_IDS) {
            if (product != READER_PRODUCT_IDS[0])
                Sleep(NEXT_SEARCH_DELAY_MS);
            nProductId = product;
            bOpened = m_pLink->OpenHid(nProductId);
            if (bOpened)
                break;
        }
        if (bOpened) {
            // A HID device counts as the reader only once it answers.
            if (m_pLink->GetFirmwareVersion(Hid, strVersion)) {
                m_bHidConnected = 1;
                swprintf_s(szMessage, _T("Device Connected. VID_%.4X  PID_%.4X"), READER_VENDOR_ID,
                           nProductId);
                m_editStatus.SetWindowText(szMessage);
            } else {
                m_pLink->CloseHid();
            }
        }
    } else {
        const int nPort = nInterface;
        const int nBaudRate = BaudRateOfItem(m_cboBaud.GetCurSel());
        if (m_pLink->OpenSerial(nPort, nBaudRate)) {
            m_bSerialConnected = 1;
            // The reader's rate only once it answers at this one (NoteAnswer).
            m_nSerialBaudRate = nBaudRate;
            m_pLink->SetSerialTimeouts(100, 200, 200, 100, 100);
            swprintf_s(szMessage, _T("Device Connected. COM%d_%d"), nPort, nBaudRate);
            m_editStatus.SetWindowText(szMessage);
        }
    }

    if (m_bSerialConnected)
        EnableConnectedControls(*this, TRUE);
    else if (m_bHidConnected)
        EnableConnectedControls(*this, FALSE);
    else
        m_editStatus.SetWindowText(_T("Connected Device Fail !!"));
}

void CT830StripewrightDlg::OnBnClickedDisconnect() {
    m_pLink->EmptyReceivedText();
    if (m_bHidConnected) {
        m_bHidConnected = 0;
        m_pLink->CloseHid();
    }
    if (m_bSerialConnected) {
        m_bSerialConnected = 0;
        m_pLink->CloseSerial();
    }
    // The controls keep what they show; the line rate is the reader's only while connected.
    m_nSerialBaudRate = 0;
    m_nKnownBaudRate = 0;
    EnableDisconnectedControls(*this);
    m_editStatus.SetWindowText(_T("Disconnect !!"));
}

// The device is released before the dialog ends; the received text goes with the dialog.
void CT830StripewrightDlg::OnClose() {
    if (m_bSerialConnected)
        m_pLink->CloseSerial();
    if (m_bHidConnected)
        m_pLink->CloseHid();
    CDialogEx::OnClose();
}
