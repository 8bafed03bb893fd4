// Painting: a device context is a painter on the window being painted.
#pragma once

#include "platform/afx/ui/wnd.h"

class CDC {
public:
    CDC() = default;
    virtual ~CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    // Draws an icon at its standard size (SM_CXICON x SM_CYICON) with its top-left at x, y.
    BOOL DrawIcon(int x, int y, HICON icon);

    HDC m_hDC = nullptr;
};

// Opens painting on a window while it handles WM_PAINT; outside that, m_hDC stays null and
// drawing does nothing.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;

private:
    CWnd* m_pWnd;
};
