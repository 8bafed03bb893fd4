// Shared by the user-interface tests: the Qt application on the test's main thread (the UI
// thread) and small helpers to drive live windows.
#pragma once

#include "platform/afx/ui/qt/qt_access.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>

namespace ui_test {

// Handles every event that is waiting, including events those events post.
void pump();

// A visible top-level window with this title, or nullptr.
QWidget* find_window(const QString& title);

// Runs the action from the event loop, once the current loop (a modal one, say) is running.
void soon(std::function<void()> action);

// Polls from the event loop until the action returns true.
void when(std::function<bool()> action);

QString text_of(const std::u16string& text);

// Answers the next file dialog once it is open, as the user does: enters `name` (a name or a
// path) and confirms it, or cancels the dialog when `name` is empty.
void answer_file_dialog(const QString& name);

template <class T> T* widget_as(HWND window) {
    return dynamic_cast<T*>(afx::ui::widget_for(window));
}

} // namespace ui_test
