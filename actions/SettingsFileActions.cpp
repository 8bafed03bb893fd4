// Save Reader Settings and Load Reader Settings (the system menu): what the dialog's controls
// hold, into a reader settings file and back. Neither talks to the reader: the person sends
// what was loaded with the Set buttons, one setting group at a time, as ever.
#include "app/T830StripewrightDlg.h"

#include "actions/FormatControls.h"
#include "link/ReaderLink.h"
#include "protocol/ReaderFacts.h"
#include "settings/ReaderSettings.h"

#include <string>

namespace {

const LPCWSTR kFilter = _T("Reader settings (*.json)|*.json||");
const LPCWSTR kDefaultName = _T("reader-settings.json");

const LPCWSTR kTrackEditNames[3][2] = {{_T("Track 1 Start Sentinel"), _T("Track 1 End Sentinel")},
                                       {_T("Track 2 Start Sentinel"), _T("Track 2 End Sentinel")},
                                       {_T("Track 3 Start Sentinel"), _T("Track 3 End Sentinel")}};

std::string PathOf(const CString& strPath) {
    return win32::utf16_to_utf8(strPath.str());
}

CString TextOf(const std::string& text) {
    return CString(win32::utf8_to_utf16(text));
}

// A sentinel edit's text as the file's character code: empty is NO_SENTINEL. A file holds
// one character the reader can store; anything else the edit may hold (text the program set,
// a control character a reader reported) is refused with the reason rather than cut.
bool SentinelCode(const CString& strText, LPCWSTR szName, int& nCode, CString& strProblem) {
    if (strText.IsEmpty()) {
        nCode = NO_SENTINEL;
        return true;
    }
    const int nFirst = strText.GetAt(0);
    if (strText.GetLength() == 1 && nFirst != NO_SENTINEL && SentinelCodeAllowed(nFirst)) {
        nCode = nFirst;
        return true;
    }
    strProblem.Format(_T("%s holds \"%s\": a reader settings file takes one character from ")
                      _T("U+%04X to U+%04X but U+%04X, or none."),
                      szName, static_cast<LPCWSTR>(strText), SENTINEL_FIRST, SENTINEL_LAST,
                      SENTINEL_EXCLUDED);
    return false;
}

bool Checked(const CButton& box) {
    return box.GetCheck() == BST_CHECKED;
}

// The settings the controls hold. Output interface and read mode have no control that holds
// them (their buttons send at once), so they stay out.
bool SettingsFromControls(CT830StripewrightDlg& dlg, ReaderSettings& settings,
                          CString& strProblem) {
    const std::array<TrackControls, 3> tracks = TrackControlsOf(dlg);
    for (int t = 0; t < 3; ++t) {
        CString strStart;
        CString strEnd;
        tracks[t].editStart.GetWindowText(strStart);
        tracks[t].editEnd.GetWindowText(strEnd);
        int nStart = 0;
        int nEnd = 0;
        if (!SentinelCode(strStart, kTrackEditNames[t][0], nStart, strProblem) ||
            !SentinelCode(strEnd, kTrackEditNames[t][1], nEnd, strProblem))
            return false;
        TrackSettings& track = settings.Tracks[t];
        track.StartSentinel = nStart;
        track.EndSentinel = nEnd;
        track.SuffixCr = Checked(tracks[t].chkCr);
        track.SuffixLf = Checked(tracks[t].chkLf);
        track.Enabled = Checked(tracks[t].chkEnabled);
    }
    if (Checked(dlg.m_radioErrNo))
        settings.DataErrorOutput = DATA_ERROR_OUTPUT_NO;
    else if (Checked(dlg.m_radioErrYes))
        settings.DataErrorOutput = DATA_ERROR_OUTPUT_YES;
    const int nRate = BaudRateOfItem(dlg.m_cboSetBaud.GetCurSel());
    if (nRate != 0)
        settings.BaudRate = nRate;
    return true;
}

// The controls' values for what the file names; what it leaves out stays out.
FormatControlValues ControlValuesOf(const ReaderSettings& settings) {
    FormatControlValues values;
    // A sentinel is one byte: settings/ takes none but 0x20..0xFF.
    for (int t = 0; t < 3; ++t) {
        const TrackSettings& track = settings.Tracks[t];
        if (track.StartSentinel)
            values.strStart[t] = ByteAsText(static_cast<BYTE>(*track.StartSentinel));
        if (track.EndSentinel)
            values.strEnd[t] = ByteAsText(static_cast<BYTE>(*track.EndSentinel));
        values.bSuffixCr[t] = track.SuffixCr;
        values.bSuffixLf[t] = track.SuffixLf;
        values.bEnabled[t] = track.Enabled;
    }
    values.nDataErrorOutput = settings.DataErrorOutput;
    return values;
}

void ShowStatus(CT830StripewrightDlg& dlg, const CString& strText) {
    dlg.m_pLink->EmptyReceivedText();
    dlg.m_editStatus.SetWindowText(strText);
    dlg.m_editStatus.LineScroll(dlg.m_editStatus.GetLineCount(), 0);
}

} // namespace

void CT830StripewrightDlg::OnSaveReaderSettings() {
    ReaderSettings settings;
    CString strProblem;
    if (!SettingsFromControls(*this, settings, strProblem)) {
        MessageBox(CString(_T("The reader settings were not saved.\r\n")) + strProblem, nullptr,
                   MB_ICONERROR);
        return;
    }
    CFileDialog dlgFile(FALSE, _T("json"), kDefaultName, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                        kFilter, this);
    if (dlgFile.DoModal() != IDOK)
        return;
    const CString strPath = dlgFile.GetPathName();
    std::string error;
    if (!SaveReaderSettingsFile(PathOf(strPath), settings, error)) {
        MessageBox(CString(_T("The reader settings were not saved.\r\n")) + TextOf(error), nullptr,
                   MB_ICONERROR);
        return;
    }

    CString strReport;
    strReport.Format(_T("Reader settings saved to %s\r\n  Package format and track enables"),
                     static_cast<LPCWSTR>(strPath));
    if (settings.DataErrorOutput)
        strReport.AppendFormat(_T("\r\n  MagCard Data Error Output: %s"),
                               DataErrorOutputLabel(*settings.DataErrorOutput));
    else
        strReport += _T("\r\n  MagCard Data Error Output: none selected (saved as null)");
    if (settings.BaudRate)
        strReport.AppendFormat(_T("\r\n  Baud Rate: %d"), *settings.BaudRate);
    else
        strReport += _T("\r\n  Baud Rate: none selected (left out)");
    strReport += _T("\r\n  Output Interface and Read Mode: no control holds them (saved as null)");
    ShowStatus(*this, strReport);
}

void CT830StripewrightDlg::OnLoadReaderSettings() {
    CFileDialog dlgFile(TRUE, _T("json"), nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kFilter,
                        this);
    if (dlgFile.DoModal() != IDOK)
        return;
    const CString strPath = dlgFile.GetPathName();
    ReaderSettings settings;
    std::string error;
    if (!LoadReaderSettingsFile(PathOf(strPath), settings, error)) {
        MessageBox(CString(_T("The reader settings were not loaded.\r\n")) + TextOf(error), nullptr,
                   MB_ICONERROR);
        return;
    }

    SetFormatControls(*this, ControlValuesOf(settings));
    if (settings.BaudRate) {
        const int nItem = BaudItemOfRate(*settings.BaudRate);
        if (nItem >= 0)
            m_cboSetBaud.SetCurSel(nItem);
    }

    CString strReport;
    strReport.Format(_T("Reader settings loaded from %s"), static_cast<LPCWSTR>(strPath));
    if (!settings.NamesAnything()) {
        strReport += _T("\r\nThe file names no setting: nothing has changed.");
        ShowStatus(*this, strReport);
        return;
    }
    strReport += _T("\r\nPress the Set buttons to send them to the reader.");
    // These two have no control to show them: only their buttons can send them.
    const ReaderCodeName* pInterface =
        settings.OutputInterface ? FindReaderCode(OUTPUT_INTERFACES, *settings.OutputInterface)
                                 : nullptr;
    if (pInterface)
        strReport.AppendFormat(_T("\r\n  Output Interface %s: press [%s] to set it."),
                               pInterface->Label, pInterface->Label);
    const ReaderCodeName* pReadMode =
        settings.ReadMode ? FindReaderCode(READ_MODES, *settings.ReadMode) : nullptr;
    if (pReadMode)
        strReport.AppendFormat(_T("\r\n  Read Mode %s: press [%s] to set it."), pReadMode->Label,
                               pReadMode->Label);
    ShowStatus(*this, strReport);
}
