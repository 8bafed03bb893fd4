// What the user sees of a window: enabled, shown, minimized, its place, its painting and the
// keyboard focus, read from and applied to the window's widget.
#include "platform/afx/ui/qt/internal.h"

#include <QApplication>
#include <QVariant>

namespace afx::ui {

bool enable_window(HWND window, bool enable) {
    QWidget* widget = widget_for(window);
    if (widget == nullptr)
        return false;
    const bool wasDisabled = widget->testAttribute(Qt::WA_ForceDisabled);
    widget->setEnabled(enable);
    return wasDisabled;
}

bool is_window_enabled(HWND window) {
    // Qt's isEnabled() also says no when the parent is disabled; the attribute is the window's
    // own state.
    QWidget* widget = widget_for(window);
    return widget != nullptr && !widget->testAttribute(Qt::WA_ForceDisabled);
}

bool is_window_visible(HWND window) {
    QWidget* widget = widget_for(window);
    return widget != nullptr && widget->isVisible();
}

bool show_window(HWND window, int command) {
    QWidget* widget = widget_for(window);
    if (widget == nullptr)
        return false;
    const bool wasVisible = widget->isVisible();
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

bool is_window_minimized(HWND window) {
    QWidget* widget = widget_for(window);
    return widget != nullptr && widget->isWindow() && widget->isMinimized();
}

RECT client_rect(HWND window) {
    QWidget* widget = widget_for(window);
    return RECT{0, 0, widget ? widget->width() : 0, widget ? widget->height() : 0};
}

RECT window_rect(HWND window) {
    QWidget* widget = widget_for(window);
    if (widget == nullptr)
        return RECT{0, 0, 0, 0};
    const QRect frame = widget->isWindow()
                            ? widget->frameGeometry()
                            : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return RECT{frame.left(), frame.top(), frame.left() + frame.width(),
                frame.top() + frame.height()};
}

void invalidate_window(HWND window) {
    if (QWidget* widget = widget_for(window))
        widget->update();
}

void repaint_window(HWND window) {
    if (QWidget* widget = widget_for(window))
        widget->repaint();
}

void set_focus(HWND window) {
    if (QWidget* widget = widget_for(window))
        widget->setFocus(Qt::OtherFocusReason);
}

HWND focus_window() {
    // The focus may be on a part of a control (the field of a combo box, say).
    for (QWidget* widget = QApplication::focusWidget(); widget != nullptr;
         widget = widget->parentWidget()) {
        const QVariant value = widget->property(kHwndProperty);
        if (value.isValid())
            return reinterpret_cast<HWND>(value.value<quintptr>());
    }
    return nullptr;
}

} // namespace afx::ui
