// What the user sees of a window: enabled, shown, minimized, its place, its painting and the
// keyboard focus, read from and applied to the window's widget.
#include "platform/afx/ui/qt/internal.h"

#include <QApplication>
#include <QVariant>

#include <algorithm>

namespace afx::ui {

namespace {

// The first enabled, shown push button after the control in tab order, wrapping, other than
// `except`; nullptr when there is none.
QWidget* next_push_button(const Window& dialog, std::size_t after,
                          const QWidget* except = nullptr) {
    const auto& controls = dialog.children;
    for (std::size_t step = 1; step <= controls.size(); ++step) {
        const Window& next = *controls[(after + step) % controls.size()];
        QWidget* candidate = next.widget;
        if (next.kind == Kind::PushButton && candidate != nullptr && candidate != except &&
            candidate->isEnabled() && candidate->isVisibleTo(dialog.widget) &&
            candidate->focusPolicy() != Qt::NoFocus)
            return candidate;
    }
    return nullptr;
}

// Gives the focus to the next push button after the control that lost it, once there is one.
void settle_focus(HWND dialogHwnd) {
    const std::shared_ptr<Window> dialog = find_window(dialogHwnd);
    if (!dialog || dialog->focusAfter < 0 || dialog->widget == nullptr)
        return;
    if (dialog->widget->focusWidget() != nullptr) { // placed meanwhile by the program or user
        dialog->focusAfter = -1;
        return;
    }
    if (QWidget* button = next_push_button(*dialog, static_cast<std::size_t>(dialog->focusAfter))) {
        dialog->focusAfter = -1;
        button->setFocus(Qt::TabFocusReason);
    }
}

// A control about to be disabled while it has the focus hands it to the next push button, not
// to whatever comes next: Qt's own choice may be an edit with its text selected, where the next
// stray key replaces the text. A handler often disables one control before it enables the
// others (Connect, then what a connection offers), so when no button can take the focus yet,
// it waits for the first one enabled after the handler's other changes.
void pass_focus_to_next_button(HWND control, QWidget* widget) {
    QWidget* focus = widget->window()->focusWidget();
    if (focus == nullptr || (focus != widget && !widget->isAncestorOf(focus)))
        return;
    const std::shared_ptr<Window> window = find_window(control);
    if (!window || window->parent == nullptr || window->parent->widget == nullptr)
        return;
    Window& dialog = *window->parent;
    const auto self = std::find(dialog.children.begin(), dialog.children.end(), window);
    if (self == dialog.children.end())
        return;
    const auto index = static_cast<std::size_t>(self - dialog.children.begin());
    if (QWidget* button = next_push_button(dialog, index, widget)) {
        button->setFocus(Qt::TabFocusReason);
        return;
    }
    widget->clearFocus();
    dialog.focusAfter = static_cast<int>(index);
}

// A push button enabled while a dialog waits to place the focus settles it, once the handler
// that enables it has made its other changes too.
void push_button_enabled(HWND control) {
    const std::shared_ptr<Window> window = find_window(control);
    if (!window || window->kind != Kind::PushButton || window->parent == nullptr ||
        window->parent->focusAfter < 0 || window->parent->widget == nullptr)
        return;
    const HWND dialogHwnd = window->parent->hwnd;
    QMetaObject::invokeMethod(
        window->parent->widget, [dialogHwnd] { settle_focus(dialogHwnd); }, Qt::QueuedConnection);
}

} // namespace

bool enable_window(HWND window, bool enable) {
    QWidget* widget = widget_for(window);
    if (widget == nullptr)
        return false;
    const bool wasDisabled = widget->testAttribute(Qt::WA_ForceDisabled);
    if (!enable)
        pass_focus_to_next_button(window, widget);
    widget->setEnabled(enable);
    if (enable)
        push_button_enabled(window);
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
