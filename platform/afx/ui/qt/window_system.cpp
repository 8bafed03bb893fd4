/*
 * Carries window messages between threads and Qt's event loop, and keeps the table that maps
 * handles to window records. A send on the UI thread is dispatched at once; from another thread it
 * becomes a queued task, and the sender blocks until the UI thread has run it or the window or
 * system goes away. Posts travel as Qt events to one dispatcher object, which passes them to the
 * window's handler. A single mutex guards the table, the queue and the active flag, and is
 * released while a task runs. During a busy wait an event filter decides which of these may
 * proceed.
 */
#include "platform/afx/ui/qt/internal.h"

#include <QApplication>
#include <QEvent>

#include <atomic>

namespace afx::ui {

namespace {

// Types from QEvent::User upwards are free for applications; these values must stay distinct,
// because both Dispatcher and BusyWait choose by type alone.
const QEvent::Type kServeTasks = static_cast<QEvent::Type>(QEvent::User + 0x51);
const QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::User + 0x52);
// Wakes the UI thread when a busy wait's handle is signalled or its time is up.
const QEvent::Type kWaitOver = static_cast<QEvent::Type>(QEvent::User + 0x53);

struct PostedMessage : QEvent {
    PostedMessage(HWND w, UINT m, WPARAM wp, LPARAM lp)
        : QEvent(kPostedMessage), window(w), message(m), wParam(wp), lParam(lp) {}
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Shortcut events are listed beside key presses because a key can trigger a shortcut without
// arriving as a plain key press. Mouse moves are absent, so they still get through.
bool is_user_input(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// Installed on the application while the UI thread waits inside a handler: painting, layout and
// the window system's own events go on, but nothing the user does can start another handler,
// now or once the wait is over, and messages meant for the event loop wait for it.
class BusyWait : public QObject {
public:
    // The modal widget active at the start is remembered, so that one opened during the wait can
    // be told apart from it.
    BusyWait(QObject* dispatcher, bool serveSends)
        : dispatcher_(dispatcher), serve_sends_(serveSends),
          modal_(QApplication::activeModalWidget()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Qt runs the filter installed last first, so in nested waits the inner one decides before
        // the outer one sees the event.
        qApp->installEventFilter(this);
    }
    // The filter goes before anything is posted again. If an outer wait is still running, its own
    // filter catches these events and holds them in turn.
    ~BusyWait() override {
        qApp->removeEventFilter(this);
        QApplication::restoreOverrideCursor();
        // What was held back goes to the event loop, in the order it came.
        for (const Held& m : held_)
            QCoreApplication::postEvent(dispatcher_,
                                        new PostedMessage(m.window, m.message, m.wParam, m.lParam));
        // One wake-up stands for all those held back, since serve_tasks empties the whole queue.
        if (sends_held_)
            QCoreApplication::postEvent(dispatcher_, new QEvent(kServeTasks));
    }
    BusyWait(const BusyWait&) = delete;
    BusyWait& operator=(const BusyWait&) = delete;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        const QEvent::Type type = event->type();
        // Checked before the modal widget, so posted messages stay held even while a message box
        // opened during the wait is up.
        if (object == dispatcher_) {
            if (type == kServeTasks) {
                if (serve_sends_)
                    UiSystem::instance().serve_tasks();
                else
                    sends_held_ = true;
                return true;
            }
            if (type == kPostedMessage) {
                const auto* m = static_cast<PostedMessage*>(event);
                // The fields are copied because Qt deletes the event once it has been delivered.
                held_.push_back({m->window, m->message, m->wParam, m->lParam});
                return true;
            }
            return false;
        }
        // A message box a served message opens takes its input as usual.
        if (QApplication::activeModalWidget() != modal_)
            return false;
        // Input is dropped here, not kept: the destructor posts only window messages and the task
        // wake-up.
        if (is_user_input(type))
            return true;
        // The desktop's close button would run a handler inside this one.
        return type == QEvent::Close && event->spontaneous();
    }

private:
    struct Held {
        HWND window;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    QObject* dispatcher_;
    bool serve_sends_;
    QPointer<QWidget> modal_;
    std::vector<Held> held_;
    bool sends_held_ = false;
};

} // namespace

// Lives on the UI thread; other threads wake it with posted events.
class Dispatcher : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == kServeTasks) {
            UiSystem::instance().serve_tasks();
            return true;
        }
        if (event->type() == kPostedMessage) {
            auto* posted = static_cast<PostedMessage*>(event);
            dispatch(posted->window, posted->message, posted->wParam, posted->lParam);
            return true;
        }
        return QObject::event(event);
    }
};

UiSystem& UiSystem::instance() {
    // Threads may still call in while the process ends, so it is never destroyed.
    static UiSystem* system = new UiSystem;
    return *system;
}

// Must be called on the thread that is to run the windows: its id is recorded and the dispatcher
// belongs to it. Registering comes last, when calls arriving through win32 already find the system
// active.
void UiSystem::start() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ui_thread_ = std::this_thread::get_id();
        dispatcher_ = new Dispatcher;
        active_ = true;
    }
    win32::set_window_system(this);
}

// Senders still waiting are released without their tasks being run. The flag and the dispatcher
// pointer change under one lock, so run_on_ui_thread and post, which check the flag under it,
// cannot post to the deleted dispatcher.
void UiSystem::stop() {
    win32::set_window_system(nullptr);
    Dispatcher* dispatcher = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        active_ = false;
        for (auto& task : tasks_)
            task->done = true;
        tasks_.clear();
        dispatcher = dispatcher_;
        dispatcher_ = nullptr;
    }
    changed_.notify_all();
    delete dispatcher;
}

bool UiSystem::active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

bool UiSystem::on_ui_thread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_ && std::this_thread::get_id() == ui_thread_;
}

HWND UiSystem::add(const std::shared_ptr<Window>& window) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uintptr_t value = next_handle_;
    // Values only count up, so the handle of a removed window is not given to the next one added.
    next_handle_ += 0x10;
    window->hwnd = reinterpret_cast<HWND>(value);
    windows_.emplace(value, window);
    return window->hwnd;
}

void UiSystem::remove(HWND window) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        windows_.erase(reinterpret_cast<std::uintptr_t>(window));
        // Senders waiting on the removed window get 0 instead of blocking on. A task already taken
        // off the queue is not affected and finishes in serve_tasks.
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if ((*it)->target == window) {
                (*it)->done = true;
                (*it)->result = 0;
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    changed_.notify_all();
}

// The returned pointer shares ownership, so the record stays usable after the lock is released,
// even if the window is removed meanwhile.
std::shared_ptr<Window> UiSystem::find(HWND window) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(reinterpret_cast<std::uintptr_t>(window));
    return it == windows_.end() ? nullptr : it->second;
}

// Not for the UI thread, which would block waiting for a task that it alone can run. A null target
// skips the window check and ties the task to no window.
LRESULT UiSystem::run_on_ui_thread(HWND target, std::function<LRESULT()> run) {
    auto task = std::make_shared<Task>();
    task->target = target;
    task->run = std::move(run);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_)
        return 0;
    if (target != nullptr && windows_.count(reinterpret_cast<std::uintptr_t>(target)) == 0)
        return 0;
    tasks_.push_back(task);
    // The UI thread hears of it in its event loop, or here when it is in a serving wait.
    QCoreApplication::postEvent(dispatcher_, new QEvent(kServeTasks));
    changed_.notify_all();
    // Waiting releases the mutex, which the UI thread needs to take the task. Every change wakes
    // all waiters, so each one checks its own task.
    changed_.wait(lock, [&] { return task->done; });
    return task->result;
}

void UiSystem::serve_tasks() {
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty())
                return;
            task = tasks_.front();
            // The task leaves the queue before it runs, and the lock is dropped, because its
            // handler may look up windows or wait itself. If task A enters a serving wait, task B
            // runs inside it and finishes before A.
            tasks_.pop_front();
        }
        LRESULT result = task->run();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task->result = result;
            task->done = true;
        }
        changed_.notify_all();
    }
}

std::size_t UiSystem::queued_task_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}

bool on_ui_thread() {
    return UiSystem::instance().on_ui_thread();
}

std::size_t queued_send_count() {
    return UiSystem::instance().queued_task_count();
}

// A copy of the handles in child order, empty for an unknown dialog; a control may be gone by the
// time its handle is used.
std::vector<HWND> dialog_controls(HWND dialog) {
    std::vector<HWND> controls;
    if (std::shared_ptr<Window> window = find_window(dialog))
        for (const auto& control : window->children)
            controls.push_back(control->hwnd);
    return controls;
}

DWORD UiSystem::wait_serving_messages(HANDLE handle, DWORD milliseconds) {
    if (!on_ui_thread())
        return WaitForSingleObject(handle, milliseconds);
    return wait_busy(handle, milliseconds, true);
}

// False means that no wait took place and `outcome` is untouched, so the caller has to wait by
// other means. Sends from other threads are held until the wait ends.
bool UiSystem::wait_keeping_windows_alive(HANDLE handle, DWORD milliseconds, DWORD& outcome) {
    if (!on_ui_thread() || QCoreApplication::instance() == nullptr)
        return false;
    outcome = wait_busy(handle, milliseconds, false);
    return true;
}

DWORD UiSystem::wait_busy(HANDLE handle, DWORD milliseconds, bool serveSends) {
    // Only the UI thread gets here, and it is the one that starts and stops the system.
    QObject* dispatcher = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dispatcher = dispatcher_;
    }
    if (serveSends)
        serve_tasks(); // those whose wake-up an outer wait has held back
    BusyWait busy(dispatcher, serveSends);
    // A helper thread does the wait itself (plainly: it runs no windows) and wakes the event
    // loop when it is over, so the UI thread sleeps in the loop until there is something to do.
    std::atomic<DWORD> outcome{WAIT_FAILED};
    // Set after the outcome and before the wake-up event, so the loop that sees it true reads a
    // final outcome, and the event ends a sleep begun just before.
    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        // Without a handle this is a plain pause that reports a timeout.
        if (handle == nullptr) {
            Sleep(milliseconds);
            outcome = WAIT_TIMEOUT;
        } else {
            outcome = WaitForSingleObject(handle, milliseconds);
        }
        finished = true;
        QCoreApplication::postEvent(dispatcher, new QEvent(kWaitOver));
    });
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The thread refers to locals of this function, so it must have ended before they go.
    waiter.join();
    return outcome;
}

LRESULT UiSystem::send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (on_ui_thread())
        return dispatch(window, message, wParam, lParam);
    return run_on_ui_thread(window, [=] { return dispatch(window, message, wParam, lParam); });
}

BOOL UiSystem::post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The lock is held through the posting so that stop cannot delete the dispatcher in between.
    // TRUE means queued, not handled: if the window goes first, dispatch finds no record and does
    // nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || windows_.count(reinterpret_cast<std::uintptr_t>(window)) == 0)
        return FALSE;
    QCoreApplication::postEvent(dispatcher_, new PostedMessage(window, message, wParam, lParam));
    return TRUE;
}

int UiSystem::message_box(HWND owner, const std::u16string& text, const std::u16string& caption,
                          UINT type) {
    if (on_ui_thread())
        return show_message_box(owner, text, caption, type);
    // The task has no target window, so removing the owner does not cancel a box still waiting to
    // be shown.
    return static_cast<int>(run_on_ui_thread(nullptr, [=] {
        return static_cast<LRESULT>(show_message_box(owner, text, caption, type));
    }));
}

std::shared_ptr<Window> find_window(HWND window) {
    if (window == nullptr)
        return nullptr;
    return UiSystem::instance().find(window);
}

// Null also when the record still exists but its widget has been destroyed.
QWidget* widget_for(HWND window) {
    auto record = find_window(window);
    return record ? record->widget.data() : nullptr;
}

LRESULT dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // This reference keeps the record alive while a handler runs that may destroy its own window.
    std::shared_ptr<Window> record = find_window(window);
    if (!record)
        return 0;
    if (record->kind != Kind::Dialog) {
        if (record->handler != nullptr)
            return record->handler->WindowProc(message, wParam, lParam);
        return default_proc(*record, message, wParam, lParam);
    }
    // Lives until the function returns, so it spans the handler or the default handling, whichever
    // runs.
    const DialogMessageScope scope(message);
    if (record->handler != nullptr)
        return record->handler->WindowProc(message, wParam, lParam);
    return default_proc(*record, message, wParam, lParam);
}

// The handler runs before this returns. Id 0x3E9 with code 1 is packed as 0x000103E9, id in the
// low word.
void notify_parent(HWND control, UINT code) {
    std::shared_ptr<Window> record = find_window(control);
    if (!record || record->parent == nullptr)
        return;
    dispatch(record->parent->hwnd, WM_COMMAND,
             MAKEWPARAM(static_cast<WORD>(record->id), static_cast<WORD>(code)),
             reinterpret_cast<LPARAM>(control));
}

// The explicit length keeps any embedded zero characters, where the pointer version below stops at
// the first.
QString to_qstring(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString to_qstring(const WCHAR* text) {
    return text == nullptr ? QString() : QString::fromUtf16(text);
}

std::u16string from_qstring(const QString& text) {
    return text.toStdU16String();
}

} // namespace afx::ui
