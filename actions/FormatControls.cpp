/*
 * Writes package-format values into the dialog's controls and tracks which settings count as
 * known. SetFormatControls flags each setting it writes, while ForgetFormatSettings drops all
 * flags and records what every control shows at that moment. FormatSettingKnown then accepts a
 * setting that is flagged or whose control differs from that record. When a fresh report replaces
 * everything, the forgetting has to come first, or it would wipe the new flags.
 */
#include "actions/FormatControls.h"

#include "protocol/ReaderFacts.h"

std::array<TrackControls, TRACK_COUNT> TrackControlsOf(CT830StripewrightDlg& dlg) {
    return {{{dlg.m_editT1Start, dlg.m_editT1End, dlg.m_chkT1Cr, dlg.m_chkT1Lf, dlg.m_chkTrack1},
             {dlg.m_editT2Start, dlg.m_editT2End, dlg.m_chkT2Cr, dlg.m_chkT2Lf, dlg.m_chkTrack2},
             {dlg.m_editT3Start, dlg.m_editT3End, dlg.m_chkT3Cr, dlg.m_chkT3Lf, dlg.m_chkTrack3}}};
}

// The data error output has the highest index, so the dialog's per-setting arrays must end exactly
// there.
static_assert(FORMAT_DATA_ERROR_OUTPUT + 1 == CT830StripewrightDlg::FORMAT_SETTING_COUNT);

namespace {

void SetCheckIf(CButton& box, const std::optional<bool>& checked, BOOL& bKnown) {
    if (checked) {
        box.SetCheck(*checked ? BST_CHECKED : BST_UNCHECKED);
        bKnown = TRUE;
    }
}

// A present but empty string is still a value: it empties the edit and counts as known.
void SetTextIf(CEdit& edit, const std::optional<CString>& text, BOOL& bKnown) {
    if (text) {
        edit.SetWindowText(*text);
        bKnown = TRUE;
    }
}

// What a setting's control shows, as text to compare: the edit's text, "1" or "0" for a box,
// "No", "Yes" or "" for the data error output.
CString FormatSettingText(CT830StripewrightDlg& dlg, int nSetting) {
    if (nSetting == FORMAT_DATA_ERROR_OUTPUT)
        return dlg.m_radioErrNo.GetCheck() == BST_CHECKED    ? CString(_T("No"))
               : dlg.m_radioErrYes.GetCheck() == BST_CHECKED ? CString(_T("Yes"))
                                                             : CString();
    // Setting 7, for example, gives 7 / 5 = 1 and 7 % 5 = 2, the CR box of track 2. The data error
    // output has to return before this, as 15 / 5 = 3 is past the last track.
    const TrackControls track = TrackControlsOf(dlg)[nSetting / FORMAT_SETTINGS_PER_TRACK];
    CString strText;
    switch (nSetting % FORMAT_SETTINGS_PER_TRACK) {
    case 0:
        track.editStart.GetWindowText(strText);
        return strText;
    case 1:
        track.editEnd.GetWindowText(strText);
        return strText;
    case 2:
        return track.chkCr.GetCheck() == BST_CHECKED ? CString(_T("1")) : CString(_T("0"));
    case 3:
        return track.chkLf.GetCheck() == BST_CHECKED ? CString(_T("1")) : CString(_T("0"));
    default:
        return track.chkEnabled.GetCheck() == BST_CHECKED ? CString(_T("1")) : CString(_T("0"));
    }
}

} // namespace

void SetFormatControls(CT830StripewrightDlg& dlg, const FormatControlValues& values) {
    const std::array<TrackControls, TRACK_COUNT> tracks = TrackControlsOf(dlg);
    for (int t = 0; t < TRACK_COUNT; ++t) {
        BOOL* pKnown = &dlg.m_bFormatKnown[t * FORMAT_SETTINGS_PER_TRACK];
        SetTextIf(tracks[t].editStart, values.strStart[t], pKnown[0]);
        SetTextIf(tracks[t].editEnd, values.strEnd[t], pKnown[1]);
        SetCheckIf(tracks[t].chkCr, values.bSuffixCr[t], pKnown[2]);
        SetCheckIf(tracks[t].chkLf, values.bSuffixLf[t], pKnown[3]);
    }
    for (int t = 0; t < TRACK_COUNT; ++t)
        SetCheckIf(tracks[t].chkEnabled, values.bEnabled[t],
                   dlg.m_bFormatKnown[t * FORMAT_SETTINGS_PER_TRACK + 4]);

    // An absent value equals neither code, so the buttons and the flag stay as they were. Both
    // buttons are set each time because SetCheck on one does not clear the other.
    if (values.nDataErrorOutput == DATA_ERROR_OUTPUT_NO) {
        dlg.m_radioErrNo.SetCheck(BST_CHECKED);
        dlg.m_radioErrYes.SetCheck(BST_UNCHECKED);
        dlg.m_bFormatKnown[FORMAT_DATA_ERROR_OUTPUT] = TRUE;
    } else if (values.nDataErrorOutput == DATA_ERROR_OUTPUT_YES) {
        dlg.m_radioErrNo.SetCheck(BST_UNCHECKED);
        dlg.m_radioErrYes.SetCheck(BST_CHECKED);
        dlg.m_bFormatKnown[FORMAT_DATA_ERROR_OUTPUT] = TRUE;
    }
}

bool FormatSettingKnown(CT830StripewrightDlg& dlg, int nSetting) {
    // The comparison is with the recorded text, not a record of edits: a box recorded as "0" is
    // known once ticked, and unknown again when unticked.
    return dlg.m_bFormatKnown[nSetting] ||
           FormatSettingText(dlg, nSetting) != dlg.m_strFormatUnknownText[nSetting];
}

void CT830StripewrightDlg::ForgetFormatSettings() {
    for (int n = 0; n < FORMAT_SETTING_COUNT; ++n) {
        m_bFormatKnown[n] = FALSE;
        // Taken from the controls as they are now, so any blanking has to be done before this
        // call.
        m_strFormatUnknownText[n] = FormatSettingText(*this, n);
    }
}

LPCWSTR DataErrorOutputLabel(int code) {
    return code == DATA_ERROR_OUTPUT_NO    ? _T("No")
           : code == DATA_ERROR_OUTPUT_YES ? _T("Yes")
                                           : nullptr;
}
