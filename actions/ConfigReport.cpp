// Get Config: reads the reader's configuration into the package-format controls and reports it.
#include "app/T830StripewrightDlg.h"

#include "actions/ControlStates.h"
#include "actions/FormatControls.h"
#include "link/ReaderLink.h"
#include "protocol/ReaderFacts.h"

namespace {

const LPCWSTR kConfigFail = _T("Get Magnetic Card Configuration ...Fail!");

// What the two configuration commands return, each value 0 or empty until they answer.
struct ReaderConfig {
    int nReadMode = 0;
    int nOutputInterface = 0;
    CString strStart[TRACK_COUNT];
    CString strEnd[TRACK_COUNT];
    int nSuffix[TRACK_COUNT] = {};
    int nEnable[TRACK_COUNT] = {};
    int nDataErrorOutput = 0;
};

int ReadConfig(CReaderLink& link, LinkKind kind, ReaderConfig& c) {
    if (!link.GetConfiguration(kind, c.nReadMode, c.nOutputInterface, c.strStart[0], c.strEnd[0],
                               c.nSuffix[0], c.strStart[1], c.strEnd[1], c.nSuffix[1],
                               c.strStart[2], c.strEnd[2], c.nSuffix[2], c.nEnable[0], c.nEnable[1],
                               c.nEnable[2]))
        return -1;
    return link.GetDataErrorOutput(kind, c.nDataErrorOutput);
}

// "\r\n  <label>: <name of the code>", or "Error..." for a code that has no name.
template <int N>
void AppendCodeLine(CString& strReport, LPCWSTR szLabel, int nCode,
                    const ReaderCodeName (&names)[N]) {
    const ReaderCodeName* name = FindReaderCode(names, nCode);
    strReport.AppendFormat(_T("\r\n  %s: %s"), szLabel, name ? name->Label : _T("Error..."));
}

// Valid values go into their controls; an out-of-range one leaves its controls as they were
// and adds an error line, in the report's fixed order.
// What the reader reported is what the dialog knows of it; a value without a name is not known.
void ShowConfig(CT830StripewrightDlg& dlg, const ReaderConfig& c, CString& strReport) {
    AppendCodeLine(strReport, _T("Read Mode"), c.nReadMode, READ_MODES);
    AppendCodeLine(strReport, _T("Output Interface"), c.nOutputInterface, OUTPUT_INTERFACES);
    dlg.m_nKnownReadMode = FindReaderCode(READ_MODES, c.nReadMode) ? c.nReadMode : -1;
    dlg.m_nKnownOutputInterface =
        FindReaderCode(OUTPUT_INTERFACES, c.nOutputInterface) ? c.nOutputInterface : -1;

    FormatControlValues values;
    for (int t = 0; t < TRACK_COUNT; ++t) {
        values.strStart[t] = c.strStart[t];
        values.strEnd[t] = c.strEnd[t];
        if (c.nSuffix[t] >= 0 && c.nSuffix[t] <= SUFFIX_CODE_MAX) {
            values.bSuffixCr[t] = (c.nSuffix[t] & SUFFIX_CR) != 0;
            values.bSuffixLf[t] = (c.nSuffix[t] & SUFFIX_LF) != 0;
        } else {
            strReport.AppendFormat(_T("\r\n  Track %d Suffix: Error..."), t + 1);
        }
    }
    for (int t = 0; t < TRACK_COUNT; ++t) {
        if (c.nEnable[t] == 0 || c.nEnable[t] == 1)
            values.bEnabled[t] = c.nEnable[t] == 1;
        else
            strReport.AppendFormat(_T("\r\n  Track %d Mode: Error..."), t + 1);
    }

    const LPCWSTR szDataErrorOutput = DataErrorOutputLabel(c.nDataErrorOutput);
    if (szDataErrorOutput)
        values.nDataErrorOutput = c.nDataErrorOutput;
    strReport.AppendFormat(_T("\r\n  MagCard Data Error Output: %s"),
                           szDataErrorOutput ? szDataErrorOutput : _T("Error..."));
    // A control the report could not fill keeps what it showed, which is no longer known.
    dlg.ForgetFormatSettings();
    SetFormatControls(dlg, values);
}

} // namespace

void CT830StripewrightDlg::OnBnClickedGetConfig() {
    m_pLink->EmptyReceivedText();
    ReaderConfig config;
    int nResult = 0;

    if (m_bHidConnected) {
        const int nRead = ReadConfig(*m_pLink, Hid, config);
        if (nRead < 0)
            m_editStatus.SetWindowText(kConfigFail);
        else
            nResult = nRead;
    }
    if (m_bSerialConnected) {
        const int nRead = ReadConfig(*m_pLink, Serial, config);
        if (nRead < 0) {
            m_editStatus.SetWindowText(kConfigFail);
            return;
        }
        nResult = nRead;
    }
    if (!nResult) {
        m_editStatus.SetWindowText(kConfigFail);
        return;
    }

    NoteAnswer();
    CString strReport(_T("Get Magnetic Card Configuration ...OK!"));
    if (config.nReadMode == READ_MODE_NOT_SET) {
        EnableNoReadModeControls(*this);
        // No read mode a file can hold, and the package-format controls emptied.
        m_nKnownReadMode = -1;
        m_nKnownOutputInterface = -1;
        ForgetFormatSettings();
        strReport.AppendFormat(_T("\r\n  Read Mode: %s (default)"),
                               FindReaderCode(READ_MODES, READ_MODE_COMMAND)->Label);
        strReport += _T("\r\nPlease select and set the Magnetic Card Read Mode first!");
    } else {
        ShowConfig(*this, config, strReport);
    }

    m_editStatus.SetWindowText(strReport);
    const int nLines = m_editStatus.GetLineCount();
    m_editStatus.LineScroll(nLines, 0);
}
