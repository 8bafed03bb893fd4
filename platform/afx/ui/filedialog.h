// CFileDialog: the standard dialog that asks for a file to open or a name to save under.
#pragma once

#include "platform/afx/ui/wnd.h"

// Flags of a file dialog.
constexpr DWORD OFN_READONLY = 0x00000001;
// Save: naming a file that exists asks whether to replace it.
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
// Open: only a file that exists can be chosen.
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

class CFileDialog {
public:
    // `filter` lists pairs of a description and its patterns, each ended by '|', the whole
    // list by one more: "Text files (*.txt)|*.txt;*.log||". `defaultExt` (without the dot) is
    // added to a name typed without an extension; `fileName` is the name offered at first.
    explicit CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr,
                         LPCTSTR lpszFileName = nullptr,
                         DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         LPCTSTR lpszFilter = nullptr, CWnd* pParentWnd = nullptr);
    virtual ~CFileDialog() = default;
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // Runs the dialog modally; IDOK once a file is chosen, else IDCANCEL. Like a message box,
    // it runs on the UI thread, and a call from another thread waits for it there.
    virtual INT_PTR DoModal();

    // The chosen file: its full path, its name, its extension (without the dot).
    CString GetPathName() const { return m_strPathName; }
    CString GetFileName() const;
    CString GetFileExt() const;

private:
    BOOL m_bOpenFileDialog;
    CString m_strDefExt;
    CString m_strFileName;
    DWORD m_dwFlags;
    CString m_strFilter;
    CWnd* m_pParentWnd;
    CString m_strPathName;
};
