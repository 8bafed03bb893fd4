// The Qt side of the framework's windows, for the entry point and for tests that drive a live
// dialog: the application host, and the widget behind a window handle.
#pragma once

#include "platform/afx/ui/afxui.h"

#include <QApplication>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <vector>

namespace afx::ui {

// Hosts the Qt application on the calling thread, which becomes the UI thread: installs the
// window system (SendMessageW, PostMessageW, MessageBoxW, WaitServingMessages), keyboard
// handling of dialogs and fonts. One at a time.
class Application {
public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    QApplication& qt() { return *app_; }

private:
    std::unique_ptr<QApplication> app_;
    QObject* keys_ = nullptr;
};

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
