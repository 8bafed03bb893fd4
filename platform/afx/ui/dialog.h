// Dialogs built from a dialog template: modal (DoModal) or modeless (Create).
#pragma once

#include "platform/afx/ui/wnd.h"

namespace afx::ui {
struct ModalLoop; // the window system's, while DoModal runs one
}

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Creates the window, runs OnInitDialog, shows it and runs its own message loop until
    // EndDialog; the window is destroyed before the result returns. -1 when the template is
    // missing or the window cannot be made.
    virtual INT_PTR DoModal();
    // Creates the window without a loop of its own (the caller's loop serves it).
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    // Ends the dialog with a result: a modal loop returns; a modeless dialog is hidden.
    void EndDialog(int result);
    virtual BOOL OnInitDialog();

    // Converts a rectangle from this dialog's units into pixels.
    void MapDialogRect(LPRECT rect) const;

    // The result EndDialog was given; -1 while the dialog has not ended.
    int GetEndResult() const { return m_nModalResult; }
    BOOL HasEnded() const { return m_bEnded; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    afx_msg virtual void OnOK();
    afx_msg virtual void OnCancel();

protected:
    UINT m_nIDHelp;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()

private:
    BOOL CreateWindowFromTemplate(CWnd* parent, bool modal);

    int m_nModalResult = -1;
    BOOL m_bEnded = FALSE;
    afx::ui::ModalLoop* m_pModalLoop = nullptr;
};

class CDialogEx : public CDialog {
public:
    explicit CDialogEx(UINT templateId, CWnd* parent = nullptr) : CDialog(templateId, parent) {}

protected:
    DECLARE_MESSAGE_MAP()
};
