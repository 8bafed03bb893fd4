// The Qt side of the framework's windows, for tests that drive a live dialog: the widget
// behind a window handle, the controls of a dialog, and the queue of the UI thread.
#pragma once

#include "platform/afx/ui/afxui.h"
#include "platform/afx/ui/qt/window_system.h"

#include <QWidget>

#include <cstddef>
#include <vector>

namespace afx::ui {

// The widget of a window or control; nullptr once it is gone.
QWidget* widget_for(HWND window);
inline QWidget* widget_for(const CWnd& window) {
    return widget_for(window.m_hWnd);
}

// The controls of a dialog, in template (and tab) order.
std::vector<HWND> dialog_controls(HWND dialog);

// How many SendMessageW calls from other threads wait for the UI thread right now.
std::size_t queued_send_count();

} // namespace afx::ui
