#include "actions/FormatControls.h"

#include "protocol/ReaderFacts.h"

std::array<TrackControls, 3> TrackControlsOf(CT830StripewrightDlg& dlg) {
    return {{{dlg.m_editT1Start, dlg.m_editT1End, dlg.m_chkT1Cr, dlg.m_chkT1Lf, dlg.m_chkTrack1},
             {dlg.m_editT2Start, dlg.m_editT2End, dlg.m_chkT2Cr, dlg.m_chkT2Lf, dlg.m_chkTrack2},
             {dlg.m_editT3Start, dlg.m_editT3End, dlg.m_chkT3Cr, dlg.m_chkT3Lf, dlg.m_chkTrack3}}};
}

namespace {

void SetCheckIf(CButton& box, const std::optional<bool>& checked) {
    if (checked)
        box.SetCheck(*checked ? BST_CHECKED : BST_UNCHECKED);
}

void SetTextIf(CEdit& edit, const std::optional<CString>& text) {
    if (text)
        edit.SetWindowText(*text);
}

} // namespace

void SetFormatControls(CT830StripewrightDlg& dlg, const FormatControlValues& values) {
    const std::array<TrackControls, 3> tracks = TrackControlsOf(dlg);
    for (int t = 0; t < 3; ++t) {
        SetTextIf(tracks[t].editStart, values.strStart[t]);
        SetTextIf(tracks[t].editEnd, values.strEnd[t]);
        SetCheckIf(tracks[t].chkCr, values.bSuffixCr[t]);
        SetCheckIf(tracks[t].chkLf, values.bSuffixLf[t]);
    }
    for (int t = 0; t < 3; ++t)
        SetCheckIf(tracks[t].chkEnabled, values.bEnabled[t]);

    if (values.nDataErrorOutput == DATA_ERROR_OUTPUT_NO) {
        dlg.m_radioErrNo.SetCheck(BST_CHECKED);
        dlg.m_radioErrYes.SetCheck(BST_UNCHECKED);
    } else if (values.nDataErrorOutput == DATA_ERROR_OUTPUT_YES) {
        dlg.m_radioErrNo.SetCheck(BST_UNCHECKED);
        dlg.m_radioErrYes.SetCheck(BST_CHECKED);
    }
}

LPCWSTR DataErrorOutputLabel(int code) {
    return code == DATA_ERROR_OUTPUT_NO    ? _T("No")
           : code == DATA_ERROR_OUTPUT_YES ? _T("Yes")
                                           : nullptr;
}
