// Window records as the framework's classes reach them: the object that handles a window's
// messages, binding controls, the default handling, and what a record holds.
#include "platform/afx/ui/qt/internal.h"

namespace afx::ui {

// Null means either that the handle has no record or that the record has no handler at present;
// callers cannot tell the two apart.
CWnd* window_handler(HWND window) {
    std::shared_ptr<Window> record = find_window(window);
    return record ? record->handler : nullptr;
}

// Acts only while `handler` is still the one on record, so an object whose control has since been
// bound to another one changes nothing. A dialog is destroyed along with its handler.
void release_window_handler(HWND hwnd, const CWnd* handler) {
    std::shared_ptr<Window> window = find_window(hwnd);
    if (!window || window->handler != handler)
        return;
    if (window->kind == Kind::Dialog)
        destroy_window(hwnd);
    else
        window->handler = window->own.get(); // the control goes on without this member
}

// The first child with the id wins, so a later duplicate cannot be bound this way. The record
// keeps a plain pointer to `control`, which must stay alive until release_window_handler takes it
// back.
bool bind_control(HWND dialog, int id, CWnd& control) {
    std::shared_ptr<Window> window = find_window(dialog);
    if (!window)
        return false;
    for (const auto& item : window->children) {
        if (item->id == id) {
            control.m_hWnd = item->hwnd;
            item->handler = &control;
            return true;
        }
    }
    return false;
}

CWnd* control_handler(HWND dialog, int id) {
    std::shared_ptr<Window> window = find_window(dialog);
    if (!window)
        return nullptr;
    for (const auto& control : window->children)
        if (control->id == id)
            return control->handler;
    return nullptr;
}

CWnd* parent_handler(HWND hwnd) {
    std::shared_ptr<Window> window = find_window(hwnd);
    return window && window->parent != nullptr ? window->parent->handler : nullptr;
}

LRESULT default_window_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Holding the record here keeps it alive even if handling the message removes the window.
    std::shared_ptr<Window> window = find_window(hwnd);
    return window ? default_proc(*window, message, wParam, lParam) : 0;
}

std::u16string get_window_text(HWND hwnd) {
    std::shared_ptr<Window> window = find_window(hwnd);
    return window ? window_text(*window) : std::u16string();
}

DWORD window_style(HWND hwnd) {
    std::shared_ptr<Window> window = find_window(hwnd);
    return window ? window->style : 0;
}

int window_id(HWND hwnd) {
    std::shared_ptr<Window> window = find_window(hwnd);
    return window ? window->id : 0;
}

// Reverting builds a fresh default menu from the window's style and returns null; a menu pointer
// obtained before that may no longer be valid.
CMenu* system_menu(HWND hwnd, bool revert) {
    std::shared_ptr<Window> window = find_window(hwnd);
    if (!window || !window->systemMenu)
        return nullptr;
    if (revert) {
        window->systemMenu = default_system_menu(window->style);
        return nullptr;
    }
    return window->systemMenu.get();
}

} // namespace afx::ui
