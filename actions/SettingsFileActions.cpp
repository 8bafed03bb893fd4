// Save Reader Settings and Load Reader Settings (the system menu): what the dialog knows of the
// reader, into a reader settings file, and a file's settings back into the controls. Neither
// talks to the reader: the person sends what was loaded with the Set buttons, one setting group
// at a time, as ever.
#include "app/T830StripewrightDlg.h"

#include "actions/FormatControls.h"
#include "link/ReaderLink.h"
#include "protocol/ReaderFacts.h"
#include "settings/ReaderSettings.h"

#include <optional>
#include <string>

namespace {

const LPCWSTR kFilter = _T("Reader settings (*.json)|*.json||");
const LPCWSTR kDefaultName = _T("reader-settings.json");

const LPCWSTR kTrackEditNames[TRACK_COUNT][2] = {
    {_T("Track 1 Start Sentinel"), _T("Track 1 End Sentinel")},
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

// A control's value when the dialog knows it (FormatSettingKnown), else nothing.
std::optional<bool> KnownCheck(CT830StripewrightDlg& dlg, int nSetting, const CButton& box) {
    if (!FormatSettingKnown(dlg, nSetting))
        return std::nullopt;
    return Checked(box);
}

bool KnownSentinel(CT830StripewrightDlg& dlg, int nSetting, const CEdit& edit, LPCWSTR szName,
                   std::optional<int>& code, CString& strProblem) {
    if (!FormatSettingKnown(dlg, nSetting))
        return true;
    CString strText;
    edit.GetWindowText(strText);
    int nCode = 0;
    if (!SentinelCode(strText, szName, nCode, strProblem))
        return false;
    code = nCode;
    return true;
}

// What the dialog knows of the reader's settings: the package-format controls that Get Config
// or Load filled or the user changed, the output interface and read mode the reader reported or
// took, and its serial rate once known; everything else stays out, so that a file applied to
// other readers changes only what was seen here.
bool KnownSettings(CT830StripewrightDlg& dlg, ReaderSettings& settings, CString& strProblem) {
    const std::array<TrackControls, TRACK_COUNT> tracks = TrackControlsOf(dlg);
    for (int t = 0; t < TRACK_COUNT; ++t) {
        const int nFirst = t * FORMAT_SETTINGS_PER_TRACK;
        TrackSettings& track = settings.Tracks[t];
        if (!KnownSentinel(dlg, nFirst, tracks[t].editStart, kTrackEditNames[t][0],
                           track.StartSentinel, strProblem) ||
            !KnownSentinel(dlg, nFirst + 1, tracks[t].editEnd, kTrackEditNames[t][1],
                           track.EndSentinel, strProblem))
            return false;
        track.SuffixCr = KnownCheck(dlg, nFirst + 2, tracks[t].chkCr);
        track.SuffixLf = KnownCheck(dlg, nFirst + 3, tracks[t].chkLf);
        track.Enabled = KnownCheck(dlg, nFirst + 4, tracks[t].chkEnabled);
    }
    if (FormatSettingKnown(dlg, FORMAT_DATA_ERROR_OUTPUT)) {
        if (Checked(dlg.m_radioErrNo))
            settings.DataErrorOutput = DATA_ERROR_OUTPUT_NO;
        else if (Checked(dlg.m_radioErrYes))
            settings.DataErrorOutput = DATA_ERROR_OUTPUT_YES;
    }
    if (dlg.m_nKnownOutputInterface >= 0)
        settings.OutputInterface = dlg.m_nKnownOutputInterface;
    if (dlg.m_nKnownReadMode >= 0)
        settings.ReadMode = dlg.m_nKnownReadMode;
    if (dlg.m_nKnownBaudRate != 0)
        settings.BaudRate = dlg.m_nKnownBaudRate;
    return true;
}

// How many of the package format's fifteen settings `settings` names.
int TrackSettingCount(const ReaderSettings& settings) {
    int nCount = 0;
    for (const TrackSettings& track : settings.Tracks)
        nCount += track.StartSentinel.has_value() + track.EndSentinel.has_value() +
                  track.SuffixCr.has_value() + track.SuffixLf.has_value() +
                  track.Enabled.has_value();
    return nCount;
}

// "\r\n  <label>: <name>", or that it is not known and saved as null.
template <int N>
void AppendKnownCode(CString& strReport, LPCWSTR szLabel, const std::optional<int>& code,
                     const ReaderCodeName (&names)[N]) {
    const ReaderCodeName* name = code ? FindReaderCode(names, *code) : nullptr;
    strReport.AppendFormat(_T("\r\n  %s: %s"), szLabel,
                           name ? name->Label : _T("not known (saved as null)"));
}

// The controls' values for what the file names; what it leaves out stays out.
FormatControlValues ControlValuesOf(const ReaderSettings& settings) {
    FormatControlValues values;
    // A sentinel is one byte: settings/ takes none but 0x20..0xFF.
    for (int t = 0; t < TRACK_COUNT; ++t) {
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
    if (!KnownSettings(*this, settings, strProblem)) {
        MessageBox(CString(_T("The reader settings were not saved.\r\n")) + strProblem, nullptr,
                   MB_ICONERROR);
        return;
    }
    if (!settings.NamesAnything()) {
        MessageBox(_T("The reader settings were not saved.\r\nNothing is known of the reader yet: ")
                   _T("a file saved now would change nothing. Press Get Config or load a reader ")
                   _T("settings file first."),
                   nullptr, MB_ICONERROR);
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
    const int nTrackSettings = TrackSettingCount(settings);
    if (nTrackSettings == 0)
        strReport += _T(": not known (saved as null)");
    else if (nTrackSettings < FORMAT_DATA_ERROR_OUTPUT)
        strReport.AppendFormat(_T(": %d of %d (the rest not known, saved as null)"), nTrackSettings,
                               FORMAT_DATA_ERROR_OUTPUT);
    if (settings.DataErrorOutput)
        strReport.AppendFormat(_T("\r\n  MagCard Data Error Output: %s"),
                               DataErrorOutputLabel(*settings.DataErrorOutput));
    else if (FormatSettingKnown(*this, FORMAT_DATA_ERROR_OUTPUT))
        strReport += _T("\r\n  MagCard Data Error Output: none selected (saved as null)");
    else
        strReport += _T("\r\n  MagCard Data Error Output: not known (saved as null)");
    AppendKnownCode(strReport, _T("Output Interface"), settings.OutputInterface, OUTPUT_INTERFACES);
    AppendKnownCode(strReport, _T("Read Mode"), settings.ReadMode, READ_MODES);
    if (settings.BaudRate)
        strReport.AppendFormat(_T("\r\n  Baud Rate: %d"), *settings.BaudRate);
    else
        strReport += _T("\r\n  Baud Rate: not known (left out)");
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
