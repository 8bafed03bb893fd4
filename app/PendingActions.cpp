// The handlers that talk to the reader; each does nothing yet.
#include "app/T830StripewrightDlg.h"

void CT830StripewrightDlg::OnBnClickedConnect() {}

void CT830StripewrightDlg::OnBnClickedDisconnect() {}

void CT830StripewrightDlg::OnBnClickedGetVersion() {}

void CT830StripewrightDlg::OnBnClickedUsbHid() {}

void CT830StripewrightDlg::OnBnClickedUartRs232() {}

void CT830StripewrightDlg::OnBnClickedCommandRead() {}

void CT830StripewrightDlg::OnBnClickedAutoRead() {}

void CT830StripewrightDlg::OnBnClickedSetBaudRate() {}

void CT830StripewrightDlg::OnBnClickedGetConfig() {}

void CT830StripewrightDlg::OnBnClickedResetConfig() {}

void CT830StripewrightDlg::OnBnClickedSetPackageFormat() {}

void CT830StripewrightDlg::OnBnClickedUsbKeyboard() {}

// Closing the window ends the dialog.
void CT830StripewrightDlg::OnClose() {
    CDialogEx::OnClose();
}
