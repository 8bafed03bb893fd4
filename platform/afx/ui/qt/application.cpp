// The Qt application host: the UI thread, keyboard handling of dialogs and message boxes.
#include "platform/afx/ui/qt/widgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace afx::ui {

namespace {

// Enter clicks the focused push button, else the default push button (IDOK when there is none).
void press_enter(Window& dialog, QWidget* target) {
    // A focused push button takes the key even when it is disabled; the default button is not
    // tried then.
    if (auto* button = qobject_cast<QPushButton*>(target)) {
        if (button->isEnabled())
            button->click();
        return;
    }
    // Without a default push button the command goes out as IDOK with a null control handle. The
    // first BS_DEFPUSHBUTTON in template order decides: when it is disabled or its widget is gone,
    // Enter does nothing instead of falling back to IDOK.
    int id = IDOK;
    HWND from = nullptr;
    for (const auto& control : dialog.children) {
        if (control->kind == Kind::PushButton &&
            (control->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            if (control->widget.isNull() || !control->widget->isEnabled())
                return;
            id = control->id;
            from = control->hwnd;
            break;
        }
    }
    dispatch(dialog.hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
             reinterpret_cast<LPARAM>(from));
}

bool wants_return(const Window& dialog, QWidget* target) {
    for (const auto& control : dialog.children) {
        // The key's target may be a child widget inside the edit, so ancestry is checked as well
        // as the edit itself.
        if (control->kind == Kind::MultiEdit && (control->style & ES_WANTRETURN) &&
            control->widget != nullptr &&
            (control->widget == target || control->widget->isAncestorOf(target)))
            return true;
    }
    return false;
}

// The dialog keys: Escape cancels, Enter confirms or clicks, the menu key and Shift+F10 open
// the system menu, F1 asks for help.
class DialogKeys : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on the application, so it sees a key press before the widget it is sent to.
    // Returning true consumes the key; returning false leaves it to Qt, as for windows that are no
    // DialogWidget, such as a QMessageBox.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !object->isWidgetType())
            return false;
        auto* target = static_cast<QWidget*>(object);
        auto* dialogWidget = dynamic_cast<DialogWidget*>(target->window());
        if (dialogWidget == nullptr)
            return false;
        // The shared pointer keeps the record alive through the calls below, whose handlers may
        // destroy the dialog.
        std::shared_ptr<Window> dialog = find_window(dialogWidget->hwnd());
        if (!dialog)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Enter carries KeypadModifier, which must not count as a held modifier.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        switch (key->key()) {
        case Qt::Key_Escape:
            if (mods != Qt::NoModifier)
                return false;
            dispatch(dialog->hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Shift is not in the mask, so Shift+Enter confirms like Enter. With Ctrl, Alt or
            // Meta, or in a multi-line edit with ES_WANTRETURN, the key goes on to the widget.
            if ((mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ||
                wants_return(*dialog, target))
                return false;
            press_enter(*dialog, target);
            return true;
        case Qt::Key_Menu:
            show_system_menu(dialog->hwnd, dialogWidget->mapToGlobal(QPoint(0, 0)));
            return true;
        case Qt::Key_F10:
            if (mods != Qt::ShiftModifier)
                return false;
            show_system_menu(dialog->hwnd, dialogWidget->mapToGlobal(QPoint(0, 0)));
            return true;
        case Qt::Key_F1:
            if (mods != Qt::NoModifier)
                return false;
            dispatch(dialog->hwnd, WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
            return true;
        default:
            return false;
        }
    }
};

QString version_text(const WORD (&v)[4]) {
    return QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
}

} // namespace

// Blocks in a modal box with an OK button and returns IDOK however it is closed; the button bits
// of type are not read.
int show_message_box(HWND owner, const std::u16string& text, const std::u16string& caption,
                     UINT type) {
    // The box belongs to the owner's top-level window; when the owner is null or has no widget,
    // the active window takes its place, and that may be null too.
    QWidget* parent = owner != nullptr ? widget_for(owner) : nullptr;
    if (parent != nullptr)
        parent = parent->window();
    else
        parent = QApplication::activeWindow();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type & 0xF0) {
    case MB_ICONERROR:
        icon = QMessageBox::Critical;
        break;
    case 0x20:
        icon = QMessageBox::Question;
        break;
    case MB_ICONWARNING:
        icon = QMessageBox::Warning;
        break;
    case MB_ICONINFORMATION:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    QString shown = to_qstring(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QString title = caption.empty() ? to_qstring(AfxGetAppName()) : to_qstring(caption);
    QMessageBox box(icon, title, shown, QMessageBox::Ok, parent);
    // Plain text keeps Qt from reading a "<" in the message as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return IDOK;
}

struct Application::Host {
    std::unique_ptr<QApplication> app;
    QObject* keys = nullptr;
};

Application::Application(int& argc, char** argv) : host_(std::make_unique<Host>()) {
    // Qt takes the rounding policy only before the application object exists. PassThrough keeps a
    // fractional scale such as 1.5 as it is.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    host_->app = std::make_unique<QApplication>(argc, argv);
    // After the application has installed the accessible objects of Qt's own widgets: the last
    // factory installed is asked first.
    install_accessibility();
    // Dialogs run their own loops; closing the last window must not end an outer one.
    QApplication::setQuitOnLastWindowClosed(false);
    if (const VersionInfo* version = find_version_info()) {
        QApplication::setApplicationVersion(version_text(version->productVersion));
        if (version->desktopName != nullptr)
            QGuiApplication::setDesktopFileName(QString::fromUtf8(version->desktopName));
    }
    // Metric-compatible faces for fonts dialog templates name.
    QFont::insertSubstitution(QStringLiteral("Calibri"), QStringLiteral("Carlito"));
    host_->keys = new DialogKeys(host_->app.get());
    host_->app->installEventFilter(host_->keys);
    UiSystem::instance().start();
}

// The UI system stops while the application still exists, and the filter comes off before the
// application is destroyed, which deletes the filter too, as its child.
Application::~Application() {
    UiSystem::instance().stop();
    host_->app->removeEventFilter(host_->keys);
    host_->app.reset();
}

// Reverses the constructor's setting, so that closing the last window ends exec(). The setting
// stays on afterwards.
void Application::run_until_last_window_closes() {
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::exec();
}

std::u16string application_name() {
    return from_qstring(QCoreApplication::applicationName());
}

} // namespace afx::ui
