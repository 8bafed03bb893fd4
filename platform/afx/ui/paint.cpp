/*
 * Painting is opened by the CPaintDC constructor and closed by its destructor, which reads the
 * window again, so the CWnd must outlive the context.
 */
#include "platform/afx/ui/paint.h"

#include "platform/afx/ui/qt/window_system.h"

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
    return afx::ui::draw_icon(m_hDC, x, y, GetSystemMetrics(SM_CXICON), icon) ? TRUE : FALSE;
}

CPaintDC::CPaintDC(CWnd* window) : m_pWnd(window) {
    if (window != nullptr)
        m_hDC = afx::ui::begin_window_paint(window->m_hWnd);
}

CPaintDC::~CPaintDC() {
    if (m_pWnd != nullptr)
        afx::ui::end_window_paint(m_pWnd->m_hWnd, m_hDC);
}
