// The window system as the framework's classes see it: plain functions on window handles.
// They are defined in this folder on Qt Widgets; this header names no Qt type, so the classes
// outside the folder (CWnd, CDialog, CDC, CWinApp, the entry point) build without Qt.
#pragma once

#include "platform/afx/ui/winuser.h"

#include <memory>
#include <string>
#include <vector>

class CWnd;
class CMenu;
class CDialog;

namespace afx {
struct DialogTemplate;
}

namespace afx::ui {

// Windows and the objects that receive their messages.

// The window's handler object, or nullptr for an unknown window.
CWnd* window_handler(HWND window);
// A handler object going away lets go of its window: a dialog is destroyed with it, a control
// goes on with its own object.
void release_window_handler(HWND window, const CWnd* handler);
// Binds a member control object to the control with this id; false when there is none.
bool bind_control(HWND dialog, int id, CWnd& control);
// The handler of the dialog's control with this id, or nullptr.
CWnd* control_handler(HWND dialog, int id);
// The handler of a control's dialog, or nullptr.
CWnd* parent_handler(HWND window);
// The default handling of a window's kind; 0 for an unknown window.
LRESULT default_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
std::u16string get_window_text(HWND window);
DWORD window_style(HWND window);
int window_id(HWND window);
// The window's system menu (reset to the default one when revert is set), or nullptr.
CMenu* system_menu(HWND window, bool revert);
void destroy_window(HWND window);

// What the user sees of a window. Each does nothing (and answers false or an empty rectangle)
// for an unknown window.

// Returns whether the window itself was disabled before.
bool enable_window(HWND window, bool enable);
// The window's own state, whatever its parent's.
bool is_window_enabled(HWND window);
bool is_window_visible(HWND window);
// Takes a ShowWindow command; returns whether the window was visible before.
bool show_window(HWND window, int command);
bool is_window_minimized(HWND window);
RECT client_rect(HWND window);
// On the screen, frame included.
RECT window_rect(HWND window);
void invalidate_window(HWND window);
void repaint_window(HWND window);
void set_focus(HWND window);
// The window that has the keyboard focus or contains the widget that has it, or nullptr.
HWND focus_window();

// Dialogs.

bool on_ui_thread();
HWND create_dialog_window(CDialog* dialog, const DialogTemplate& tmpl, HWND parent);
void show_dialog(HWND dialog, bool modal);
void focus_first_tab_stop(HWND dialog);
// Converts a rectangle from the dialog's units into pixels; false for an unknown dialog.
bool map_dialog_rect(HWND dialog, RECT& rect);

// A dialog's own message loop. run_modal_loop points running at the loop while it runs and
// clears it when the loop has ended; end_modal_loop makes it end.
struct ModalLoop;
void run_modal_loop(ModalLoop*& running);
void end_modal_loop(ModalLoop& loop);

// File dialogs.

// One entry of a file dialog's type list: "Text files (*.txt)" and its patterns "*.txt;*.log".
struct FileFilter {
    std::u16string description;
    std::u16string patterns;
};

struct FileDialogRequest {
    HWND owner = nullptr;
    bool open = true;                // an existing file to read, else a name to save under
    std::u16string defaultExtension; // without the dot; added to a name typed without one
    std::u16string fileName;         // offered at first: a name, or a path with its folder
    std::vector<FileFilter> filters;
    bool confirmOverwrite = false; // saving over an existing file asks first
    bool fileMustExist = false;    // opening takes only a file that exists
};

// Runs a file dialog modally, like a message box: on the UI thread (a call from another thread
// waits for it there), serving messages meanwhile. False when the user cancels; else `path`
// is the chosen file's absolute path.
bool run_file_dialog(const FileDialogRequest& request, std::u16string& path);

// Icons and painting.

HICON load_icon(UINT id);
// A device context on a window while its WM_PAINT runs, else nullptr; and its end.
HDC begin_window_paint(HWND window);
void end_window_paint(HWND window, HDC dc);
// Draws the icon in a size x size square; false without a live device context or icon.
bool draw_icon(HDC dc, int x, int y, int size, HICON icon);

// The application.

// The name the application runs under (the executable's, unless it was given another).
std::u16string application_name();

// Why the user interface could not reach its display: one line naming what was tried and the
// variable that named it; empty when the display answers (or the platform needs none).
std::string unreachable_display();

// Hosts the user interface on the calling thread, which becomes the UI thread: installs the
// window system (SendMessageW, PostMessageW, MessageBoxW, WaitServingMessages), keyboard
// handling of dialogs and fonts. One at a time.
class Application {
public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Handles events until the last window has closed.
    void run_until_last_window_closes();

private:
    struct Host;
    std::unique_ptr<Host> host_;
};

} // namespace afx::ui
