// Dialog windows made from templates: the window, its font and units, its system menu, its
// modal loop; and their end.
#include "platform/afx/ui/qt/widgets.h"

#include <QAction>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeySequence>
#include <QMenu>

#include <algorithm>

namespace afx::ui {

// Computes a * b / c with a 64-bit product, rounded to the nearest whole number, halves away from
// zero: mul_div(8, 96, 72) is (768 + 36) / 72 = 11, and mul_div(-5, 1, 2) is -3. A zero divisor
// gives -1.
int mul_div(int a, int b, int c) {
    if (c == 0)
        return -1;
    long long n = static_cast<long long>(a) * b;
    long long d = c;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    const long long q = n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
    return static_cast<int>(q);
}

// Four horizontal units make cx pixels, and eight vertical ones make cy. With cx at 7, 50 units
// are 350 / 4 = 87.5, rounded to 88 pixels.
int DialogUnits::x(int dlu) const {
    return mul_div(dlu, cx, 4);
}
int DialogUnits::y(int dlu) const {
    return mul_div(dlu, cy, 8);
}

QFont dialog_font(const DialogTemplate& tmpl) {
    const QString face = to_qstring(tmpl.fontFace);
    // Point sizes are meant at 96 pixels per inch; Qt scales logical pixels for the screen.
    const int pixels = mul_div(tmpl.pointSize > 0 ? tmpl.pointSize : 8, 96, 72);
    // The desktop's font is both the start and the fallback; the template's size, weight and slant
    // are applied to whichever font is chosen.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const bool shellFont = (tmpl.style & DS_FIXEDSYS) != 0 ||
                           face.startsWith(QStringLiteral("MS Shell Dlg"), Qt::CaseInsensitive);
    if (!shellFont && !face.isEmpty()) {
        QFont wanted(face);
        // QFontInfo tells the family really matched. For Calibri with only Carlito installed that
        // is Carlito, which the Application constructor registers as a substitute, so the wanted
        // font is kept.
        const QString found = QFontInfo(wanted).family();
        // The face itself or a metric-compatible substitute; anything else falls back to the
        // desktop's font, so the dialog never takes an arbitrary look-alike.
        if (found.compare(face, Qt::CaseInsensitive) == 0 ||
            QFont::substitutes(face).contains(found, Qt::CaseInsensitive))
            font = wanted;
    }
    font.setPixelSize(pixels);
    if (tmpl.weight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp(tmpl.weight, 1, 1000)));
    font.setItalic(tmpl.italic);
    return font;
}

// The horizontal base is the average width of the 52 letters, rounded: a width of 364 gives 14,
// then 15 / 2 = 7; a width of 390 gives 15, then 16 / 2 = 8.
DialogUnits dialog_units(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogUnits{(width / 26 + 1) / 2, metrics.height()};
}

std::unique_ptr<CMenu> default_system_menu(DWORD style) {
    auto menu = std::make_unique<CMenu>();
    bool sizing = false;
    if (style & WS_MINIMIZEBOX) {
        menu->AppendMenu(MF_STRING, SC_MINIMIZE, u"Mi&nimize");
        sizing = true;
    }
    if (style & WS_MAXIMIZEBOX) {
        menu->AppendMenu(MF_STRING, SC_MAXIMIZE, u"Ma&ximize");
        sizing = true;
    }
    if (sizing)
        menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, SC_CLOSE, u"&Close\tAlt+F4");
    return menu;
}

// Builds the window and its controls but leaves it hidden until show_dialog. Each step feeds the
// next: the font gives the units, and the units give the client size and the places of the
// controls.
HWND create_dialog_window(CDialog* dialog, const DialogTemplate& tmpl, HWND parent) {
    UiSystem& system = UiSystem::instance();
    auto window = std::make_shared<Window>();
    window->kind = Kind::Dialog;
    window->style = tmpl.style;
    window->handler = dialog;
    const HWND hwnd = system.add(window);

    // The parent may be a control, so the top-level window around it becomes the owner.
    QWidget* owner = parent != nullptr ? widget_for(parent) : nullptr;
    if (owner != nullptr)
        owner = owner->window();
    // CustomizeWindowHint drops Qt's default title bar hints, so the buttons are just those the
    // style asks for below.
    Qt::WindowFlags flags = (owner != nullptr ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                            Qt::WindowTitleHint;
    if (tmpl.style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (tmpl.style & WS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    if (tmpl.style & WS_MAXIMIZEBOX)
        flags |= Qt::WindowMaximizeButtonHint;
    auto* widget = new DialogWidget(hwnd, owner, flags);
    window->widget = widget;
    widget->setProperty(kHwndProperty, QVariant::fromValue(reinterpret_cast<quintptr>(hwnd)));
    widget->setWindowTitle(to_qstring(tmpl.caption));
    const QFont font = dialog_font(tmpl);
    widget->setFont(font);
    window->units = dialog_units(font);
    const QSize client(window->units.x(tmpl.cx), window->units.y(tmpl.cy));
    // A sizing border lets the window be resized; the controls keep their places.
    if (tmpl.style & WS_THICKFRAME)
        widget->resize(client);
    else
        widget->setFixedSize(client);
    if (tmpl.style & WS_SYSMENU)
        window->systemMenu = default_system_menu(tmpl.style);

    // Each WS_GROUP item starts a new group, and items before the first belong to group 0: four
    // items of which the second and fourth have the style get 0, 1, 1, 2.
    int group = 0;
    for (int i = 0; i < tmpl.itemCount; ++i) {
        const DialogItem& item = tmpl.items[i];
        if (item.style & WS_GROUP)
            ++group;
        add_control(*window, item, group);
    }
    set_up_accessibility(*window, tmpl);
    return hwnd;
}

bool map_dialog_rect(HWND dialog, RECT& rect) {
    std::shared_ptr<Window> window = find_window(dialog);
    if (!window)
        return false;
    const DialogUnits& units = window->units;
    rect = RECT{units.x(rect.left), units.y(rect.top), units.x(rect.right), units.y(rect.bottom)};
    return true;
}

// The loop lives in this stack frame, so running points at it only while exec() runs; a handler
// called meanwhile can pass it to end_modal_loop, which makes exec() return.
void run_modal_loop(ModalLoop*& running) {
    ModalLoop loop;
    running = &loop;
    loop.loop.exec(QEventLoop::DialogExec);
    running = nullptr;
}

void end_modal_loop(ModalLoop& loop) {
    loop.loop.exit(0);
}

void show_dialog(HWND dialog, bool modal) {
    QWidget* widget = widget_for(dialog);
    if (widget == nullptr)
        return;
    // Modality must be set before show(): Qt does not apply a change to a window already on
    // screen.
    widget->setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    widget->show();
    widget->activateWindow();
}

void focus_first_tab_stop(HWND dialog) {
    std::shared_ptr<Window> window = find_window(dialog);
    if (!window)
        return;
    for (const auto& control : window->children) {
        QWidget* widget = control->widget.data();
        // isHidden tells whether the control itself was hidden, so this also works before the
        // dialog is shown, when isVisible would still be false.
        if ((control->style & WS_TABSTOP) && widget != nullptr && widget->isEnabled() &&
            !widget->isHidden()) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// Ends a dialog; other kinds of window are ignored. The local shared pointer keeps the record
// alive after its removal. Handlers are unbound and handles unregistered before the widget is
// deleted, so events Qt raises during deletion find no handler in the records. Deleting the
// dialog's widget deletes the controls' widgets with it.
void destroy_window(HWND hwnd) {
    std::shared_ptr<Window> window = find_window(hwnd);
    if (!window || window->kind != Kind::Dialog)
        return;
    UiSystem& system = UiSystem::instance();
    for (const auto& control : window->children) {
        // A member control bound to the window lets go of it, as the window's own object does.
        if (control->handler != nullptr)
            control->handler->m_hWnd = nullptr;
        if (control->own)
            control->own->m_hWnd = nullptr;
        control->handler = nullptr;
        system.remove(control->hwnd);
    }
    system.remove(hwnd);
    if (window->handler != nullptr)
        window->handler->m_hWnd = nullptr;
    window->handler = nullptr;
    delete window->widget.data();
    window->children.clear();
}

void show_system_menu(HWND dialog, const QPoint& globalPos) {
    std::shared_ptr<Window> window = find_window(dialog);
    if (!window || !window->systemMenu || window->widget.isNull())
        return;
    auto* menu = new QMenu(window->widget.data());
    // popup() returns at once, so the menu must delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const CMenu::Item& item : window->systemMenu->Items()) {
        if (item.flags & MF_SEPARATOR) {
            menu->addSeparator();
            continue;
        }
        // "text\tAccelerator": the accelerator is the item's shortcut, shown and read as one.
        const QString text = to_qstring(item.text.str());
        // In "&Close\tAlt+F4" the tab is at 6, so the label is "&Close" and the shortcut is read
        // from position 7.
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        QAction* action = menu->addAction(tab < 0 ? text : text.left(tab));
        if (tab >= 0) {
            action->setShortcut(QKeySequence(text.mid(tab + 1), QKeySequence::PortableText));
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        action->setEnabled((item.flags & (MF_GRAYED | MF_DISABLED)) == 0);
        const UINT id = item.id;
        // Posting instead of dispatching lets the menu's signal finish first, since the command
        // may destroy the dialog and this menu with it.
        QObject::connect(action, &QAction::triggered, menu,
                         [dialog, id] { PostMessageW(dialog, WM_SYSCOMMAND, id, 0); });
    }
    menu->popup(globalPos);
}

} // namespace afx::ui
