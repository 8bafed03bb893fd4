/*
 * Turns calls on buttons, combo boxes and edits into messages to the control's window and casts
 * the answer back to the method's type. The objects keep no copy of check state, items or limits,
 * so a query asks the window afresh. Reading a list item takes two messages, its length first and
 * then its text.
 */
#include "platform/afx/ui/controls.h"

namespace {

LRESULT send(const CWnd& control, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageW(control.m_hWnd, message, wParam, lParam);
}

} // namespace

int CButton::GetCheck() const {
    return static_cast<int>(send(*this, BM_GETCHECK));
}

void CButton::SetCheck(int check) {
    send(*this, BM_SETCHECK, static_cast<WPARAM>(check));
}

void CComboBox::ResetContent() {
    send(*this, CB_RESETCONTENT);
}

int CComboBox::AddString(LPCWSTR text) {
    return static_cast<int>(send(*this, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

int CComboBox::GetCount() const {
    return static_cast<int>(send(*this, CB_GETCOUNT));
}

int CComboBox::GetCurSel() const {
    // No window answers 0 through the message system; a combo box without one has no selection.
    if (m_hWnd == nullptr)
        return CB_ERR;
    return static_cast<int>(send(*this, CB_GETCURSEL));
}

int CComboBox::SetCurSel(int index) {
    return static_cast<int>(send(*this, CB_SETCURSEL, static_cast<WPARAM>(index)));
}

int CComboBox::GetLBTextLen(int index) const {
    return static_cast<int>(send(*this, CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
}

int CComboBox::GetLBText(int index, CString& text) const {
    const int length = GetLBTextLen(index);
    // The handle is tested too, because a send without a window answers 0, which would pass for an
    // empty item.
    if (length < 0 || m_hWnd == nullptr) {
        text.Empty();
        return CB_ERR;
    }
    WCHAR* buffer = text.GetBuffer(length);
    const int copied = static_cast<int>(
        send(*this, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
    // A failed copy is cut to length 0; passing the negative value on could make ReleaseBuffer
    // search the buffer for a zero.
    text.ReleaseBuffer(copied < 0 ? 0 : copied);
    return copied;
}

void CEdit::SetLimitText(UINT max) {
    send(*this, EM_LIMITTEXT, max);
}

void CEdit::SetCharRange(WCHAR first, WCHAR last, WCHAR excluded) {
    // The range is packed into wParam, first in the low word: '0' to '9' gives 0x00390030.
    send(*this, EM_SETCHARRANGE, MAKEWPARAM(static_cast<WORD>(first), static_cast<WORD>(last)),
         static_cast<LPARAM>(excluded));
}

UINT CEdit::GetLimitText() const {
    return static_cast<UINT>(send(*this, EM_GETLIMITTEXT));
}

int CEdit::GetLineCount() const {
    return static_cast<int>(send(*this, EM_GETLINECOUNT));
}

BOOL CEdit::LineScroll(int lines, int chars) {
    // The message takes characters in wParam and lines in lParam, the reverse of the parameter
    // order here.
    return static_cast<BOOL>(
        send(*this, EM_LINESCROLL, static_cast<WPARAM>(chars), static_cast<LPARAM>(lines)));
}

int CEdit::GetFirstVisibleLine() const {
    return static_cast<int>(send(*this, EM_GETFIRSTVISIBLELINE));
}
