/*
 * Routes window messages, message boxes and waits to the installed window system, or to a built-in
 * one that needs no user interface. The global functions ask current() on each call, so installing
 * or removing a system takes effect from the next call. The built-in one keeps its handlers and
 * recorded boxes in one process-wide object, guarded by a single mutex.
 */
#include "platform/win32/messages.h"

#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace win32 {

namespace {

struct PlainWindows : WindowSystem {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<MessageHandler>> windows;
    // Grows by 0x10 per registration (0x10000, then 0x10010) and is not wound back, so a stale
    // handle finds no window instead of a newer one.
    std::uintptr_t next = 0x10000;
    std::vector<std::u16string> boxes;

    LRESULT send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        std::shared_ptr<MessageHandler> handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = windows.find(reinterpret_cast<std::uintptr_t>(window));
            if (it == windows.end())
                return 0;
            // The shared pointer keeps the handler alive if it is unregistered while running.
            // Calling it after the lock is released lets it send messages or register windows
            // itself without deadlocking.
            handler = it->second;
        }
        return (*handler)(message, wParam, lParam);
    }
    BOOL post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        // Without a message loop, a posted message is handled at once.
        send(window, message, wParam, lParam);
        // TRUE even for an unknown window, since the result of send is dropped.
        return TRUE;
    }
    int message_box(HWND, const std::u16string& text, const std::u16string& caption,
                    UINT) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Only the text is recorded; the caption goes to stderr alone.
            boxes.push_back(text);
        }
        std::fprintf(stderr, "[%s] %s\n", utf16_to_utf8(caption).c_str(),
                     utf16_to_utf8(text).c_str());
        return IDOK;
    }
    DWORD wait_serving_messages(HANDLE handle, DWORD milliseconds) override {
        // Plain windows run their messages on the sending thread: nothing to serve here.
        return WaitForSingleObject(handle, milliseconds);
    }
};

PlainWindows& plain() {
    static PlainWindows* p = new PlainWindows; // used until the very end of the process
    return *p;
}

std::atomic<WindowSystem*> g_system{nullptr};

WindowSystem& current() {
    WindowSystem* system = g_system.load();
    return system != nullptr ? *system : plain();
}

} // namespace

void set_window_system(WindowSystem* system) {
    // A call already under way keeps the system it loaded, so the previous one must outlive such
    // calls.
    g_system = system;
}

bool wait_in_window_system(HANDLE handle, DWORD milliseconds, DWORD& outcome) {
    return current().wait_keeping_windows_alive(handle, milliseconds, outcome);
}

HWND register_window(MessageHandler handler) {
    PlainWindows& p = plain();
    std::lock_guard<std::mutex> lock(p.mutex);
    std::uintptr_t value = p.next;
    p.next += 0x10;
    p.windows.emplace(value, std::make_shared<MessageHandler>(std::move(handler)));
    return reinterpret_cast<HWND>(value);
}

void unregister_window(HWND window) {
    PlainWindows& p = plain();
    std::lock_guard<std::mutex> lock(p.mutex);
    // A handler that send has already fetched may still run after this returns.
    p.windows.erase(reinterpret_cast<std::uintptr_t>(window));
}

std::vector<std::u16string> recorded_message_boxes() {
    PlainWindows& p = plain();
    std::lock_guard<std::mutex> lock(p.mutex);
    // Returns a copy made under the lock, so boxes added later do not disturb the caller's list.
    return p.boxes;
}

void clear_recorded_message_boxes() {
    PlainWindows& p = plain();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.boxes.clear();
}

} // namespace win32

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == nullptr)
        return 0;
    return win32::current().send(window, message, wParam, lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == nullptr)
        return FALSE;
    return win32::current().post(window, message, wParam, lParam);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return win32::current().message_box(owner, text == nullptr ? u"" : text,
                                        caption == nullptr ? u"" : caption, type);
}

DWORD WaitServingMessages(HANDLE handle, DWORD milliseconds) {
    return win32::current().wait_serving_messages(handle, milliseconds);
}
