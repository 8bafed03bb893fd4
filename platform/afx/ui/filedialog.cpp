/*
 * Packs the constructor's arguments into a request, has the window system run the file dialog and
 * keeps the chosen path. Name and extension are cut from that path on demand, so they are empty
 * until a DoModal has returned IDOK.
 */
#include "platform/afx/ui/filedialog.h"

#include "platform/afx/ui/qt/window_system.h"
#include "platform/afx/ui/winapp.h"

namespace {

// "Description|patterns|...|" into its pairs; a description without patterns is dropped.
std::vector<afx::ui::FileFilter> ParseFilter(const std::u16string& filter) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : filter) {
        if (c == u'|') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    std::vector<afx::ui::FileFilter> filters;
    // "Text files (*.txt)|*.txt;*.log||" splits into three parts, the last one empty; i = 0 takes
    // the pair, and at i = 2 no partner is left, so the loop stops.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].empty() && !parts[i + 1].empty())
            filters.push_back({parts[i], parts[i + 1]});
    return filters;
}

} // namespace

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName,
                         DWORD dwFlags, LPCTSTR lpszFilter, CWnd* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog), m_strDefExt(lpszDefExt), m_strFileName(lpszFileName),
      m_dwFlags(dwFlags), m_strFilter(lpszFilter), m_pParentWnd(pParentWnd) {}

INT_PTR CFileDialog::DoModal() {
    afx::ui::FileDialogRequest request;
    CWnd* parent = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
    request.owner = parent != nullptr ? parent->m_hWnd : nullptr;
    request.open = m_bOpenFileDialog != FALSE;
    request.defaultExtension = m_strDefExt.str();
    request.fileName = m_strFileName.str();
    request.filters = ParseFilter(m_strFilter.str());
    // Each of these two flags counts in one mode only, so the default OFN_OVERWRITEPROMPT has no
    // effect on an open dialog.
    request.confirmOverwrite = !request.open && (m_dwFlags & OFN_OVERWRITEPROMPT) != 0;
    request.fileMustExist = request.open && (m_dwFlags & OFN_FILEMUSTEXIST) != 0;

    std::u16string path;
    // Cancelling leaves m_strPathName alone, so the getters still give the choice of an earlier
    // run.
    if (!afx::ui::run_file_dialog(request, path) || path.empty())
        return IDCANCEL;
    m_strPathName = CString(path);
    return IDOK;
}

CString CFileDialog::GetFileName() const {
    const std::u16string& path = m_strPathName.str();
    const std::size_t slash = path.rfind(u'/');
    return CString(slash == std::u16string::npos ? path : path.substr(slash + 1));
}

CString CFileDialog::GetFileExt() const {
    // Searching the name alone keeps a dot in a directory from counting: "/data.d/readme" has no
    // extension, while "/tmp/a.tar.gz" gives "gz".
    const std::u16string name = GetFileName().str();
    const std::size_t dot = name.rfind(u'.');
    return CString(dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1));
}
