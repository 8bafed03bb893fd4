// The window system behind the framework's windows: window records, the UI thread's task
// queue that serves SendMessageW from other threads, and the widget kinds of dialog controls.
#pragma once

#include "platform/afx/ui/afxui.h"
#include "platform/afx/ui/qt/qt_access.h"
#include "platform/afx/ui/qt/window_system.h"

#include <QEventLoop>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class QPainter;

namespace afx::ui {

enum class Kind {
    Dialog,
    Label,
    GroupBox,
    PushButton,
    CheckBox,
    RadioButton,
    Combo,
    Edit,
    MultiEdit,
    Icon
};

// Dialog base units: the average character width and the character height of a dialog's font.
struct DialogUnits {
    int cx = 0;
    int cy = 0;
    int x(int dlu) const;
    int y(int dlu) const;
};

// a * b / c rounded half away from zero; -1 when c is 0.
int mul_div(int a, int b, int c);

// Everything the window system knows about one window. Only the UI thread reads or writes a
// record's fields; other threads only ask whether a handle is still registered.
struct Window {
    HWND hwnd = nullptr;
    Kind kind = Kind::Dialog;
    int id = 0;
    DWORD style = 0;
    int group = 0; // controls between two WS_GROUP controls share a group
    QPointer<QWidget> widget;
    CWnd* handler = nullptr;   // receives the window's messages
    std::unique_ptr<CWnd> own; // a control's own object, used while no member is bound
    Window* parent = nullptr;  // the dialog of a control
    std::vector<std::shared_ptr<Window>> children;
    std::u16string text; // the exact text of windows that display it differently
    // Controls whose new texts are announced (see ControlAccess), and what is announced instead
    // when the program's own message set the text (empty: the text itself).
    bool announcesText = false;
    std::u16string privateMessageText;
    // Dialogs only.
    std::unique_ptr<CMenu> systemMenu;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    DialogUnits units;
    // A control that had the focus was disabled when no push button could take it: the index
    // of that control, until a push button after it is enabled and takes the focus; else -1.
    int focusAfter = -1;
    // The object that carries the dialog's announcements to screen readers, if it makes any.
    QPointer<QWidget> announcer;
};

// Defined here, where the event loop is known; the framework's dialogs only point at one.
struct ModalLoop {
    QEventLoop loop;
};

// A piece of work another thread asks the UI thread to do, waiting for its result.
struct Task {
    HWND target = nullptr; // a window the task is for: it ends with result 0 if that goes
    std::function<LRESULT()> run;
    LRESULT result = 0;
    bool done = false;
};

class Dispatcher;

class UiSystem final : public win32::WindowSystem {
public:
    static UiSystem& instance();

    // Called on the thread that owns the Qt application.
    void start();
    void stop();
    bool active() const;
    bool on_ui_thread() const;

    HWND add(const std::shared_ptr<Window>& window);
    // Unregisters a window; messages sent to it from now on return 0 at once, and so do
    // those still waiting for the UI thread.
    void remove(HWND window);
    std::shared_ptr<Window> find(HWND window) const;

    LRESULT send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    int message_box(HWND owner, const std::u16string& text, const std::u16string& caption,
                    UINT type) override;
    // On the UI thread, waits on a handle while serving the tasks other threads queue.
    DWORD wait_serving_messages(HANDLE handle, DWORD milliseconds) override;
    // On the UI thread, waits without serving them (see wait_busy).
    bool wait_keeping_windows_alive(HANDLE handle, DWORD milliseconds, DWORD& outcome) override;

    // Runs the tasks other threads have queued (UI thread).
    void serve_tasks();
    std::size_t queued_task_count() const;

    // Runs the work on the UI thread and waits for its result; 0 when the system has stopped
    // or `target` (a window the work is for; may be null) is gone before it runs.
    LRESULT run_on_ui_thread(HWND target, std::function<LRESULT()> run);

private:
    UiSystem() = default;
    // A wait of the UI thread (a null handle: a sleep) that keeps the windows painting and
    // answering the desktop, shows the busy cursor and drops the user's input; messages other
    // threads send are served meanwhile only when serveSends is set.
    DWORD wait_busy(HANDLE handle, DWORD milliseconds, bool serveSends);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows_;
    std::deque<std::shared_ptr<Task>> tasks_;
    Dispatcher* dispatcher_ = nullptr;
    std::thread::id ui_thread_;
    std::uintptr_t next_handle_ = 0x20000;
    bool active_ = false;
};

// Runs a message on the UI thread: the window's handler object, else its default handling.
LRESULT dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The default handling of each kind of window.
LRESULT default_proc(Window& window, UINT message, WPARAM wParam, LPARAM lParam);
// Sends WM_COMMAND with a notification from a control to its dialog.
void notify_parent(HWND control, UINT code);

std::shared_ptr<Window> find_window(HWND window);
// The widget property that holds the handle of the window a widget is.
inline constexpr char kHwndProperty[] = "afx.hwnd";

std::u16string window_text(const Window& window);
void set_window_text(Window& window, const std::u16string& text);

// Dialog windows.
// Makes the control of a template item on a dialog whose widget, font and units are set, and
// registers it as a window among the dialog's children.
void add_control(Window& dialog, const DialogItem& item, int group);
void show_system_menu(HWND dialog, const QPoint& globalPos);
QFont dialog_font(const DialogTemplate& tmpl);
DialogUnits dialog_units(const QFont& font);
std::unique_ptr<CMenu> default_system_menu(DWORD style);

// Accessibility: what screen readers are told of dialogs and their controls.
// Installs the accessible objects of this framework's own widgets (once the application exists).
void install_accessibility();
// Once all of a dialog's controls exist: labels as their controls' buddies, the names and
// announcements the template's ControlAccess entries give, radio groups' tab stops.
void set_up_accessibility(Window& dialog, const DialogTemplate& tmpl);
// Announces a control's new text when the control announces its texts.
void announce_text(const Window& control, const std::u16string& text);
// While a dialog handles a message: the innermost such message, for announce_text.
class DialogMessageScope {
public:
    explicit DialogMessageScope(UINT message);
    ~DialogMessageScope();
    DialogMessageScope(const DialogMessageScope&) = delete;
    DialogMessageScope& operator=(const DialogMessageScope&) = delete;

private:
    UINT outer_;
};
// Moves the focus to the next (or previous) radio button of a radio button's group, the way
// the arrow keys do, and clicks it when it is an automatic one.
void move_in_radio_group(HWND radio, bool forward);

// Message boxes, on the UI thread.
int show_message_box(HWND owner, const std::u16string& text, const std::u16string& caption,
                     UINT type);

// Icons.
QIcon icon_for(HICON icon);

// The painter of a device context handle the window hands out, else nullptr.
QPainter* painter_for(HDC dc);

QString to_qstring(const std::u16string& text);
QString to_qstring(const WCHAR* text);
std::u16string from_qstring(const QString& text);

} // namespace afx::ui
