#include "platform/afx/ui/wnd.h"

#include "platform/afx/ui/qt/internal.h"

#include <QApplication>
#include <QVariant>

using afx::ui::find_window;
using afx::ui::widget_for;

// Menus.

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idNewItem, LPCWSTR newItem) {
    Item item{flags, static_cast<UINT>(idNewItem), CString(newItem)};
    if (flags & MF_SEPARATOR) {
        item.id = 0;
        item.text.Empty();
    }
    m_items.push_back(item);
    return TRUE;
}

const CMenu::Item* CMenu::Find(UINT item, UINT flags) const {
    if (flags & MF_BYPOSITION)
        return item < m_items.size() ? &m_items[item] : nullptr;
    for (const Item& entry : m_items)
        if (!(entry.flags & MF_SEPARATOR) && entry.id == item)
            return &entry;
    return nullptr;
}

UINT CMenu::GetMenuItemID(int position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= m_items.size())
        return 0xFFFFFFFF;
    return m_items[position].id;
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const {
    const Item* entry = Find(item, flags);
    return entry == nullptr ? 0xFFFFFFFF : entry->flags;
}

int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const {
    const Item* entry = Find(item, flags);
    if (entry == nullptr) {
        text.Empty();
        return 0;
    }
    text = entry->text;
    return text.GetLength();
}

BOOL CMenu::EnableMenuItem(UINT item, UINT enable) {
    auto* entry = const_cast<Item*>(Find(item, enable & MF_BYPOSITION));
    if (entry == nullptr)
        return -1;
    const UINT previous = entry->flags & (MF_GRAYED | MF_DISABLED);
    entry->flags =
        (entry->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(previous);
}

// Windows.

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    if (m_hWnd == nullptr)
        return;
    std::shared_ptr<afx::ui::Window> window = find_window(m_hWnd);
    if (!window || window->handler != this)
        return;
    if (window->kind == afx::ui::Kind::Dialog)
        afx::ui::destroy_window(m_hWnd);
    else
        window->handler = window->own.get(); // the control goes on without this member
    m_hWnd = nullptr;
}

CWnd* CWnd::FromHandle(HWND window) {
    std::shared_ptr<afx::ui::Window> record = find_window(window);
    return record ? record->handler : nullptr;
}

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
    std::shared_ptr<afx::ui::Window> window = find_window(m_hWnd);
    return window ? afx::ui::default_proc(*window, message, wParam, lParam) : 0;
}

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
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : u""));
}

void CWnd::GetWindowText(CString& text) const {
    std::shared_ptr<afx::ui::Window> window = find_window(m_hWnd);
    text = window ? CString(afx::ui::window_text(*window)) : CString();
}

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
    QWidget* widget = widget_for(m_hWnd);
    if (widget == nullptr)
        return FALSE;
    const BOOL wasDisabled = widget->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
    widget->setEnabled(enable != FALSE);
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    // The window's own state, whatever its parent's.
    QWidget* widget = widget_for(m_hWnd);
    return widget != nullptr && !widget->testAttribute(Qt::WA_ForceDisabled);
}

BOOL CWnd::IsWindowVisible() const {
    QWidget* widget = widget_for(m_hWnd);
    return widget != nullptr && widget->isVisible();
}

BOOL CWnd::ShowWindow(int command) {
    QWidget* widget = widget_for(m_hWnd);
    if (widget == nullptr)
        return FALSE;
    const BOOL wasVisible = widget->isVisible() ? TRUE : FALSE;
    switch (command) {
    case SW_HIDE:
        widget->hide();
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        widget->showMinimized();
        break;
    case SW_SHOWMAXIMIZED:
        widget->showMaximized();
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        widget->showNormal();
        break;
    default:
        widget->show();
        break;
    }
    return wasVisible;
}

BOOL CWnd::IsIconic() const {
    QWidget* widget = widget_for(m_hWnd);
    return widget != nullptr && widget->isWindow() && widget->isMinimized();
}

void CWnd::GetClientRect(LPRECT rect) const {
    if (rect == nullptr)
        return;
    QWidget* widget = widget_for(m_hWnd);
    *rect = RECT{0, 0, widget ? widget->width() : 0, widget ? widget->height() : 0};
}

void CWnd::GetWindowRect(LPRECT rect) const {
    if (rect == nullptr)
        return;
    QWidget* widget = widget_for(m_hWnd);
    if (widget == nullptr) {
        *rect = RECT{0, 0, 0, 0};
        return;
    }
    const QRect frame = widget->isWindow()
                            ? widget->frameGeometry()
                            : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    *rect =
        RECT{frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
}

void CWnd::Invalidate(BOOL) {
    if (QWidget* widget = widget_for(m_hWnd))
        widget->update();
}

void CWnd::UpdateWindow() {
    if (QWidget* widget = widget_for(m_hWnd))
        widget->repaint();
}

DWORD CWnd::GetStyle() const {
    std::shared_ptr<afx::ui::Window> window = find_window(m_hWnd);
    return window ? window->style : 0;
}

int CWnd::GetDlgCtrlID() const {
    std::shared_ptr<afx::ui::Window> window = find_window(m_hWnd);
    return window ? window->id : 0;
}

CWnd* CWnd::GetParent() const {
    std::shared_ptr<afx::ui::Window> window = find_window(m_hWnd);
    return window && window->parent != nullptr ? window->parent->handler : nullptr;
}

CWnd* CWnd::SetFocus() {
    CWnd* previous = GetFocus();
    if (QWidget* widget = widget_for(m_hWnd))
        widget->setFocus(Qt::OtherFocusReason);
    return previous;
}

CWnd* CWnd::GetFocus() {
    for (QWidget* widget = QApplication::focusWidget(); widget != nullptr;
         widget = widget->parentWidget()) {
        const QVariant value = widget->property("afx.hwnd");
        if (value.isValid())
            return FromHandle(reinterpret_cast<HWND>(value.value<quintptr>()));
    }
    return nullptr;
}

CWnd* CWnd::GetDlgItem(int id) const {
    std::shared_ptr<afx::ui::Window> window = find_window(m_hWnd);
    if (!window)
        return nullptr;
    for (const auto& control : window->children)
        if (control->id == id)
            return control->handler;
    return nullptr;
}

void CWnd::SetDlgItemText(int id, LPCWSTR text) {
    if (CWnd* item = GetDlgItem(id))
        item->SetWindowText(text);
}

int CWnd::GetDlgItemText(int id, CString& text) const {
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
    return item != nullptr ? static_cast<UINT>(item->SendMessage(BM_GETCHECK, 0, 0)) : 0;
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL bigIcon) const {
    return reinterpret_cast<HICON>(
        ::SendMessageW(m_hWnd, WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL, 0));
}

CMenu* CWnd::GetSystemMenu(BOOL revert) const {
    std::shared_ptr<afx::ui::Window> window = find_window(m_hWnd);
    if (!window || !window->systemMenu)
        return nullptr;
    if (revert) {
        window->systemMenu = afx::ui::default_system_menu(window->style);
        return nullptr;
    }
    return window->systemMenu.get();
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    return ::MessageBoxW(m_hWnd, text, caption != nullptr ? caption : AfxGetAppName(), type);
}

BOOL CWnd::DestroyWindow() {
    if (m_hWnd == nullptr)
        return FALSE;
    afx::ui::destroy_window(m_hWnd);
    m_hWnd = nullptr;
    return TRUE;
}

void CWnd::OnClose() {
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
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (dx == nullptr || dx->m_pDlgWnd == nullptr || control.m_hWnd != nullptr)
        return;
    std::shared_ptr<afx::ui::Window> dialog = find_window(dx->m_pDlgWnd->m_hWnd);
    if (!dialog)
        return;
    for (const auto& item : dialog->children) {
        if (item->id == id) {
            control.m_hWnd = item->hwnd;
            item->handler = &control;
            return;
        }
    }
}
