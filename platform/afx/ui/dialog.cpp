/*
 * Builds a dialog window from its template and runs it on its own message loop or on the caller's.
 * DoModal and Create share CreateWindowFromTemplate, which makes the window, sends WM_INITDIALOG
 * so that OnInitDialog can fill the controls, then shows it. OnOK and OnCancel, reached through
 * the message map, finish in EndDialog, which records the result and stops the loop or hides the
 * window.
 */
#include "platform/afx/ui/dialog.h"

#include "platform/afx/ui/qt/window_system.h"
#include "platform/afx/ui/resources.h"
#include "platform/afx/ui/winapp.h"

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDHelp(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() {
    // A modeless dialog is only hidden by EndDialog, so its window can still exist here.
    if (m_hWnd != nullptr)
        DestroyWindow();
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG)
        return OnInitDialog();
    return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialog::CreateWindowFromTemplate(CWnd* parent, bool modal) {
    const afx::DialogTemplate* tmpl = afx::find_dialog_template(m_nIDHelp);
    if (tmpl == nullptr || m_hWnd != nullptr || !afx::ui::on_ui_thread())
        return FALSE;
    // Cleared on each opening, so a dialog object can be run again after it has ended.
    m_bEnded = FALSE;
    m_nModalResult = -1;
    m_hWnd =
        afx::ui::create_dialog_window(this, *tmpl, parent != nullptr ? parent->m_hWnd : nullptr);
    const BOOL setFocus = static_cast<BOOL>(SendMessage(WM_INITDIALOG, 0, 0));
    // Tested after the message, so one check covers a window never made and a handle cleared while
    // OnInitDialog ran.
    if (m_hWnd == nullptr)
        return FALSE;
    if (modal || (tmpl->style & WS_VISIBLE))
        afx::ui::show_dialog(m_hWnd, modal);
    // TRUE from OnInitDialog leaves the focus choice to the dialog: its first tab stop.
    if (setFocus)
        afx::ui::focus_first_tab_stop(m_hWnd);
    return TRUE;
}

INT_PTR CDialog::DoModal() {
    CWnd* parent = m_pParentWnd;
    if (parent == nullptr) {
        CWnd* main = AfxGetMainWnd();
        if (main != nullptr && main != this && main->m_hWnd != nullptr)
            parent = main;
    }
    if (!CreateWindowFromTemplate(parent, true))
        return -1;
    // EndDialog called from OnInitDialog finds no loop to stop and leaves only m_bEnded; the loop
    // must then not be entered.
    if (!m_bEnded)
        afx::ui::run_modal_loop(m_pModalLoop);
    DestroyWindow();
    return m_nModalResult;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_nIDHelp = templateId;
    return CreateWindowFromTemplate(parent != nullptr ? parent : m_pParentWnd, false);
}

void CDialog::EndDialog(int result) {
    m_nModalResult = result;
    m_bEnded = TRUE;
    if (m_pModalLoop != nullptr) {
        afx::ui::end_modal_loop(*m_pModalLoop);
        return;
    }
    afx::ui::show_window(m_hWnd, SW_HIDE);
}

void CDialog::MapDialogRect(LPRECT rect) const {
    if (rect != nullptr)
        afx::ui::map_dialog_rect(m_hWnd, *rect);
}

void CDialog::OnOK() {
    // Data that cannot be taken from the controls keeps the dialog open.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}
