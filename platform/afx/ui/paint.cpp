#include "platform/afx/ui/paint.h"

#include "platform/afx/ui/qt/internal.h"

#include <QPainter>

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
    QPainter* painter = afx::ui::painter_for(m_hDC);
    const QIcon image = afx::ui::icon_for(icon);
    if (painter == nullptr || image.isNull())
        return FALSE;
    const int size = GetSystemMetrics(SM_CXICON);
    image.paint(painter, QRect(x, y, size, size));
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* window) : m_pWnd(window) {
    if (window != nullptr)
        m_hDC = reinterpret_cast<HDC>(afx::ui::begin_window_paint(window->m_hWnd));
}

CPaintDC::~CPaintDC() {
    if (m_pWnd != nullptr)
        afx::ui::end_window_paint(m_pWnd->m_hWnd, afx::ui::painter_for(m_hDC));
}
