/*
 * Turns calls on a window object into calls on its handle, m_hWnd, made through the window
 * system's functions. An incoming message enters at WindowProc, goes to the class's message map
 * and, if no entry takes it, to DefWindowProc. Setting text, check states and icons goes out as
 * messages, while most other operations call the window system directly. The dialog helpers first
 * look up the control's own object by id and do nothing more when there is none.
 */
#include "platform/afx/ui/wnd.h"

#include "platform/afx/ui/qt/window_system.h"
#include "platform/afx/ui/winapp.h"

#include <algorithm>

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    // By now the derived parts are gone, so a virtual call made on this object during the release
    // reaches CWnd's own versions.
    if (m_hWnd == nullptr)
        return;
    afx::ui::release_window_handler(m_hWnd, this);
    m_hWnd = nullptr;
}

CWnd* CWnd::FromHandle(HWND window) {
    return afx::ui::window_handler(window);
}

// Records the message for Default while its handler runs. Handlers can nest: if one for WM_COMMAND
// sends its own window WM_SETTEXT, the inner call points m_pCurrentMsg at its record and then puts
// the WM_COMMAND one back. Without that, the pointer would be left on a stack frame that has
// ended. The object must outlive the handler, as the member is written after it returns.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    CurrentMessage current{message, wParam, lParam};
    CurrentMessage* outer = m_pCurrentMsg;
    m_pCurrentMsg = &current;
    LRESULT result = 0;
    if (!DispatchFromMap(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    m_pCurrentMsg = outer;
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return afx::ui::default_window_proc(m_hWnd, message, wParam, lParam);
}

// Repeats the message being handled with its original parameters, whatever the handler did with
// its own copies. Outside WindowProc there is no such message and the answer is 0.
LRESULT CWnd::Default() {
    if (m_pCurrentMsg == nullptr)
        return 0;
    return DefWindowProc(m_pCurrentMsg->message, m_pCurrentMsg->wParam, m_pCurrentMsg->lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

void CWnd::SetWindowText(LPCWSTR text) {
    // A null text is sent as an empty string, so the receiver of WM_SETTEXT has a valid pointer to
    // read.
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : u""));
}

void CWnd::GetWindowText(CString& text) const {
    text = CString(afx::ui::get_window_text(m_hWnd));
}

// maxCount includes the terminating zero. With room for 5 and the text "Settings", n is min(8, 4)
// = 4: the buffer gets "Sett" and a zero, and 4 is returned. Without a buffer or room, nothing is
// written.
int CWnd::GetWindowText(LPWSTR buffer, int maxCount) const {
    if (buffer == nullptr || maxCount <= 0)
        return 0;
    CString text;
    GetWindowText(text);
    const int n = std::min(text.GetLength(), maxCount - 1);
    std::copy_n(text.GetString(), n, buffer);
    buffer[n] = 0;
    return n;
}

int CWnd::GetWindowTextLength() const {
    CString text;
    GetWindowText(text);
    return text.GetLength();
}

BOOL CWnd::EnableWindow(BOOL enable) {
    // The answer is the earlier state, not success: disabling a window that was enabled returns
    // FALSE.
    return afx::ui::enable_window(m_hWnd, enable != FALSE) ? TRUE : FALSE;
}

BOOL CWnd::IsWindowEnabled() const {
    return afx::ui::is_window_enabled(m_hWnd) ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const {
    return afx::ui::is_window_visible(m_hWnd) ? TRUE : FALSE;
}

BOOL CWnd::ShowWindow(int command) {
    return afx::ui::show_window(m_hWnd, command) ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const {
    return afx::ui::is_window_minimized(m_hWnd) ? TRUE : FALSE;
}

void CWnd::GetClientRect(LPRECT rect) const {
    if (rect != nullptr)
        *rect = afx::ui::client_rect(m_hWnd);
}

void CWnd::GetWindowRect(LPRECT rect) const {
    if (rect != nullptr)
        *rect = afx::ui::window_rect(m_hWnd);
}

void CWnd::Invalidate(BOOL) {
    afx::ui::invalidate_window(m_hWnd);
}

void CWnd::UpdateWindow() {
    afx::ui::repaint_window(m_hWnd);
}

DWORD CWnd::GetStyle() const {
    return afx::ui::window_style(m_hWnd);
}

int CWnd::GetDlgCtrlID() const {
    return afx::ui::window_id(m_hWnd);
}

CWnd* CWnd::GetParent() const {
    return afx::ui::parent_handler(m_hWnd);
}

CWnd* CWnd::SetFocus() {
    // Read before the focus moves, since afterwards GetFocus would report the new window.
    CWnd* previous = GetFocus();
    afx::ui::set_focus(m_hWnd);
    return previous;
}

CWnd* CWnd::GetFocus() {
    return FromHandle(afx::ui::focus_window());
}

CWnd* CWnd::GetDlgItem(int id) const {
    return afx::ui::control_handler(m_hWnd, id);
}

void CWnd::SetDlgItemText(int id, LPCWSTR text) {
    if (CWnd* item = GetDlgItem(id))
        item->SetWindowText(text);
}

int CWnd::GetDlgItemText(int id, CString& text) const {
    // Emptied first, so a missing control gives an empty text and length 0 instead of what the
    // caller's string held before.
    text.Empty();
    if (CWnd* item = GetDlgItem(id))
        item->GetWindowText(text);
    return text.GetLength();
}

void CWnd::CheckDlgButton(int id, UINT check) {
    if (CWnd* item = GetDlgItem(id))
        item->SendMessage(BM_SETCHECK, check, 0);
}

UINT CWnd::IsDlgButtonChecked(int id) const {
    CWnd* item = GetDlgItem(id);
    // A missing control reads as 0, the same as BST_UNCHECKED.
    return item != nullptr ? static_cast<UINT>(item->SendMessage(BM_GETCHECK, 0, 0)) : 0;
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL bigIcon) const {
    // Calls the global function because the SendMessage member is not const.
    return reinterpret_cast<HICON>(
        ::SendMessageW(m_hWnd, WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL, 0));
}

CMenu* CWnd::GetSystemMenu(BOOL revert) const {
    return afx::ui::system_menu(m_hWnd, revert != FALSE);
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    return ::MessageBoxW(m_hWnd, text, caption != nullptr ? caption : AfxGetAppName(), type);
}

BOOL CWnd::DestroyWindow() {
    if (m_hWnd == nullptr)
        return FALSE;
    afx::ui::destroy_window(m_hWnd);
    // With the handle cleared, a second call returns FALSE and the destructor has nothing to
    // release.
    m_hWnd = nullptr;
    return TRUE;
}

void CWnd::OnClose() {
    // Names its message itself instead of using Default, so it also works when called directly,
    // outside WindowProc.
    DefWindowProc(WM_CLOSE, 0, 0);
}

void CWnd::OnPaint() {
    DefWindowProc(WM_PAINT, 0, 0);
}

void CWnd::OnSysCommand(UINT id, LPARAM lParam) {
    DefWindowProc(WM_SYSCOMMAND, id, lParam);
}

HCURSOR CWnd::OnQueryDragIcon() {
    return reinterpret_cast<HCURSOR>(DefWindowProc(WM_QUERYDRAGICON, 0, 0));
}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    // The same DoDataExchange serves both directions; the flag carried in the exchange object
    // tells its steps which way to copy.
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // A control that already has a window is skipped, so DoDataExchange can run again on each
    // UpdateData without binding it twice.
    if (dx == nullptr || dx->m_pDlgWnd == nullptr || control.m_hWnd != nullptr)
        return;
    afx::ui::bind_control(dx->m_pDlgWnd->m_hWnd, id, control);
}
