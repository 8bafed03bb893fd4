// Set MagCard Output Package Format: sends the package-format group's values to the reader.
#include "app/T830StripewrightDlg.h"

#include "actions/FormatControls.h"
#include "link/ReaderLink.h"
#include "protocol/ReaderFacts.h"

namespace {

int Checked(const CButton& box) {
    return box.GetCheck() == BST_CHECKED ? 1 : 0;
}

// The "+ 0x0D" and "+ 0x0A" boxes as the reader codes a track's suffix.
int SuffixOf(const CButton& crBox, const CButton& lfBox) {
    return (Checked(crBox) ? SUFFIX_CR : 0) | (Checked(lfBox) ? SUFFIX_LF : 0);
}

struct PackageFormat {
    CString strStart[TRACK_COUNT];
    CString strEnd[TRACK_COUNT];
    int nSuffix[TRACK_COUNT];
    int nEnable[TRACK_COUNT];
};

// Format first; its data error output only once the reader has taken the format. What the
// reader took, the controls now show of it.
void SendPackageFormat(CT830StripewrightDlg& dlg, LinkKind kind, const PackageFormat& f,
                       int nDataErrorOutput, CString& strMessage) {
    CReaderLink& link = *dlg.m_pLink;
    if (!link.SetPackageFormat(kind, f.strStart[0], f.strEnd[0], f.nSuffix[0], f.strStart[1],
                               f.strEnd[1], f.nSuffix[1], f.strStart[2], f.strEnd[2], f.nSuffix[2],
                               f.nEnable[0], f.nEnable[1], f.nEnable[2])) {
        strMessage += _T("\r\nSet Magnetic Card Output Package Format ...Fail!");
        return;
    }
    dlg.NoteAnswer();
    for (int n = 0; n < FORMAT_DATA_ERROR_OUTPUT; ++n)
        dlg.m_bFormatKnown[n] = TRUE;
    const int nResult = link.SetDataErrorOutput(kind, nDataErrorOutput);
    if (nResult)
        dlg.m_bFormatKnown[FORMAT_DATA_ERROR_OUTPUT] = TRUE;
    strMessage += _T("\r\nSet Magnetic Card Output Package Format ...OK!");
    strMessage += nResult ? _T("\r\nSet Magnetic Card Data Error Output ...OK!")
                          : _T("\r\nSet Magnetic Card Data Error Output ...Fail!");
}

} // namespace

void CT830StripewrightDlg::OnBnClickedSetPackageFormat() {
    m_pLink->EmptyReceivedText();
    CString strMessage;

    PackageFormat format;
    format.nSuffix[0] = SuffixOf(m_chkT1Cr, m_chkT1Lf);
    format.nSuffix[1] = SuffixOf(m_chkT2Cr, m_chkT2Lf);
    format.nSuffix[2] = SuffixOf(m_chkT3Cr, m_chkT3Lf);
    format.nEnable[0] = Checked(m_chkTrack1);
    format.nEnable[1] = Checked(m_chkTrack2);
    format.nEnable[2] = Checked(m_chkTrack3);

    // The reader refuses a data error output of 0, and by then the format would already have
    // gone out; on a new reader whose Get Config blanked the controls that is a format with no
    // sentinels and no track enabled. Without a choice nothing is sent.
    int nDataErrorOutput = 0;
    if (Checked(m_radioErrNo)) {
        nDataErrorOutput = DATA_ERROR_OUTPUT_NO;
    } else if (Checked(m_radioErrYes)) {
        nDataErrorOutput = DATA_ERROR_OUTPUT_YES;
    } else {
        m_editStatus.SetWindowText(_T("Select Yes or No for MagCard Data Error Output first."));
        return;
    }

    m_editT1Start.GetWindowText(format.strStart[0]);
    m_editT1End.GetWindowText(format.strEnd[0]);
    m_editT2Start.GetWindowText(format.strStart[1]);
    m_editT2End.GetWindowText(format.strEnd[1]);
    m_editT3Start.GetWindowText(format.strStart[2]);
    m_editT3End.GetWindowText(format.strEnd[2]);

    if (m_bHidConnected)
        SendPackageFormat(*this, Hid, format, nDataErrorOutput, strMessage);
    if (m_bSerialConnected)
        SendPackageFormat(*this, Serial, format, nDataErrorOutput, strMessage);

    m_editStatus.SetWindowText(strMessage);
}
