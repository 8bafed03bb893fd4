// The dialog controls the program binds to members: buttons, combo boxes, edits and statics.
#pragma once

#include "platform/afx/ui/wnd.h"

// Push button, check box, radio button or group box, by its style.
class CButton : public CWnd {
public:
    int GetCheck() const;
    void SetCheck(int check);
};

// A drop-down combo box: an edit field over a list of items.
class CComboBox : public CWnd {
public:
    void ResetContent();
    int AddString(LPCWSTR text);
    int GetCount() const;
    // The selected item; text typed into the field that matches no item reads as CB_ERR.
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetLBText(int index, CString& text) const;
    int GetLBTextLen(int index) const;
};

class CEdit : public CWnd {
public:
    // The limit binds what the user types or pastes; text the program sets is never cut.
    void SetLimitText(UINT max);
    void LimitText(int max = 0) { SetLimitText(static_cast<UINT>(max)); }
    UINT GetLimitText() const;
    // The characters the user may type, paste or drop: first to last, `excluded` aside. Input
    // with any other character is refused whole; text the program sets is never checked.
    void SetCharRange(WCHAR first, WCHAR last, WCHAR excluded);
    // Lines as displayed, wrapped lines counted; 1 for an empty edit.
    int GetLineCount() const;
    BOOL LineScroll(int lines, int chars = 0);
    int GetFirstVisibleLine() const;
};

class CStatic : public CWnd {};
