// CWnd: a window of the user interface.
#pragma once

#include "platform/afx/afx.h"
#include "platform/afx/ui/menu.h"
#include "platform/afx/ui/msgmap.h"

class CWnd;
class CDataExchange;

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    // The object that receives the window's messages, or nullptr for an unknown window.
    static CWnd* FromHandle(HWND window);

    // Message processing: the message map first, then the window's default handling.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Text: what GetWindowText returns is exactly what was set.
    void SetWindowText(LPCWSTR text);
    void SetWindowTextW(LPCWSTR text) { SetWindowText(text); }
    void GetWindowText(CString& text) const;
    void GetWindowTextW(CString& text) const { GetWindowText(text); }
    int GetWindowText(LPWSTR buffer, int maxCount) const;
    int GetWindowTextW(LPWSTR buffer, int maxCount) const {
        return GetWindowText(buffer, maxCount);
    }
    int GetWindowTextLength() const;

    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    BOOL ShowWindow(int command);
    BOOL IsIconic() const;
    void GetClientRect(LPRECT rect) const;
    void GetWindowRect(LPRECT rect) const;
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();
    DWORD GetStyle() const;
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    CWnd* SetFocus();
    static CWnd* GetFocus();

    // Dialog items.
    CWnd* GetDlgItem(int id) const;
    void SetDlgItemText(int id, LPCWSTR text);
    void SetDlgItemTextW(int id, LPCWSTR text) { SetDlgItemText(id, text); }
    int GetDlgItemText(int id, CString& text) const;
    int GetDlgItemTextW(int id, CString& text) const { return GetDlgItemText(id, text); }
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;

    HICON SetIcon(HICON icon, BOOL bigIcon);
    HICON GetIcon(BOOL bigIcon) const;
    // The window's system menu; nullptr when the window has none.
    CMenu* GetSystemMenu(BOOL revert) const;

    int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK);
    BOOL DestroyWindow();

protected:
    // Handlers of the messages the framework knows by name; each falls back to the default.
    afx_msg void OnClose();
    afx_msg void OnPaint();
    afx_msg void OnSysCommand(UINT id, LPARAM lParam);
    afx_msg HCURSOR OnQueryDragIcon();
    // Default handling of the message being processed.
    LRESULT Default();

    virtual void DoDataExchange(CDataExchange* dx);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    DECLARE_MESSAGE_MAP()

private:
    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    CurrentMessage* m_pCurrentMsg = nullptr;
};

// Binds a member control object to the control of a dialog; exchanges no value.
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

void DDX_Control(CDataExchange* dx, int id, CWnd& control);

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;
