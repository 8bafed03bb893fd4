// Window messages and message boxes, as the non-UI layers see them. The user-interface layer
// installs the real implementations; until it does (tests without a UI), a window registered
// with register_window receives messages on the calling thread, and message boxes are
// recorded and answered with IDOK.
#pragma once

#include "platform/win32/types.h"

#include <functional>
#include <string>
#include <vector>

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Runs the window's handler for the message and returns its result; 0 for a null or unknown
// window, or a window that is gone.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// WaitForSingleObject that keeps serving SendMessageW from other threads meanwhile.
DWORD WaitServingMessages(HANDLE handle, DWORD milliseconds);

namespace win32 {

using MessageHandler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

// The seam for a window system.
struct WindowSystem {
    virtual ~WindowSystem() = default;
    virtual LRESULT send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual BOOL post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual int message_box(HWND owner, const std::u16string& text, const std::u16string& caption,
                            UINT type) = 0;
    // Waits on a handle while still running messages other threads send to this thread's
    // windows, so a thread blocked in SendMessageW can finish and be waited for.
    virtual DWORD wait_serving_messages(HANDLE handle, DWORD milliseconds) = 0;
    // WaitForSingleObject and Sleep (a null handle) ask this first. A thread that runs windows
    // keeps them painted and answering the desktop while it waits, and drops the input the user
    // makes meanwhile; it puts the wait's result in outcome and answers true. Any other thread
    // gets false and waits plainly.
    virtual bool wait_keeping_windows_alive(HANDLE, DWORD, DWORD&) { return false; }
};

// Installs a window system (nullptr restores the plain one below). Not owned.
void set_window_system(WindowSystem* system);
// Asks the installed window system to do the wait (see wait_keeping_windows_alive).
bool wait_in_window_system(HANDLE handle, DWORD milliseconds, DWORD& outcome);

// The plain window system: windows are handlers registered here, called on the sending
// thread; message boxes are recorded.
HWND register_window(MessageHandler handler);
void unregister_window(HWND window);
std::vector<std::u16string> recorded_message_boxes();
void clear_recorded_message_boxes();

} // namespace win32
