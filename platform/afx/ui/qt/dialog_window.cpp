// Dialog windows made from templates: the window, its font and units, its controls at their
// template places, its system menu; and their end.
#include "platform/afx/ui/qt/widgets.h"

#include <QAction>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <algorithm>

namespace afx::ui {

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
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const bool shellFont = (tmpl.style & DS_FIXEDSYS) != 0 ||
                           face.startsWith(QStringLiteral("MS Shell Dlg"), Qt::CaseInsensitive);
    if (!shellFont && !face.isEmpty()) {
        QFont wanted(face);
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

namespace {

const char kHwndProperty[] = "afx.hwnd";

void uncheck_group_siblings(HWND radio) {
    std::shared_ptr<Window> self = find_window(radio);
    if (!self || self->parent == nullptr)
        return;
    for (const auto& other : self->parent->children) {
        if (other.get() == self.get() || other->kind != Kind::RadioButton ||
            other->group != self->group || (other->style & BS_TYPEMASK) != BS_AUTORADIOBUTTON)
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(other->widget.data()))
            button->setChecked(false);
    }
}

template <class Control> std::unique_ptr<CWnd> make_own(HWND hwnd) {
    auto own = std::make_unique<Control>();
    own->m_hWnd = hwnd;
    return own;
}

void connect_clicked(QAbstractButton* button, HWND hwnd) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [hwnd] { notify_parent(hwnd, BN_CLICKED); });
}

QWidget* make_control(Window& control, const DialogItem& item, QWidget* dialog) {
    const QString text = to_qstring(item.text);
    const HWND hwnd = control.hwnd;
    switch (item.windowClass) {
    case ControlClass::Button: {
        const DWORD type = item.style & BS_TYPEMASK;
        control.own = make_own<CButton>(hwnd);
        if (type == BS_GROUPBOX) {
            control.kind = Kind::GroupBox;
            return new GroupFrame(text, dialog);
        }
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
            control.kind = Kind::CheckBox;
            auto* box = new CheckButton(text, type == BS_AUTOCHECKBOX, dialog);
            connect_clicked(box, hwnd);
            return box;
        }
        if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
            control.kind = Kind::RadioButton;
            auto* radio = new RadioButton(
                text, type == BS_AUTORADIOBUTTON, [hwnd] { uncheck_group_siblings(hwnd); }, dialog);
            connect_clicked(radio, hwnd);
            return radio;
        }
        control.kind = Kind::PushButton;
        auto* button = new QPushButton(text, dialog);
        button->setAutoDefault(false);
        button->setDefault(type == BS_DEFPUSHBUTTON);
        connect_clicked(button, hwnd);
        return button;
    }
    case ControlClass::Static: {
        control.own = make_own<CStatic>(hwnd);
        if ((item.style & SS_TYPEMASK) == SS_ICON) {
            control.kind = Kind::Icon;
            return new IconWidget(load_icon(item.iconId), dialog);
        }
        control.kind = Kind::Label;
        auto* label = new QLabel(dialog);
        label->setTextFormat(Qt::PlainText);
        Qt::Alignment align = Qt::AlignLeft;
        if ((item.style & SS_TYPEMASK) == SS_CENTER)
            align = Qt::AlignHCenter;
        else if ((item.style & SS_TYPEMASK) == SS_RIGHT)
            align = Qt::AlignRight;
        label->setAlignment(align | Qt::AlignTop);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    }
    case ControlClass::Edit: {
        control.own = make_own<CEdit>(hwnd);
        const bool readOnly = (item.style & ES_READONLY) != 0;
        Qt::Alignment align = Qt::AlignLeft;
        if (item.style & ES_CENTER)
            align = Qt::AlignHCenter;
        else if (item.style & ES_RIGHT)
            align = Qt::AlignRight;
        if (item.style & ES_MULTILINE) {
            control.kind = Kind::MultiEdit;
            auto* edit = new MultiLineEdit(dialog);
            edit->setReadOnly(readOnly);
            edit->setAlignment(align);
            edit->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                       : Qt::ScrollBarAlwaysOff);
            if (!(item.style & WS_BORDER))
                edit->setFrameShape(QFrame::NoFrame);
            if (readOnly) {
                // A read-only edit shows the dialog's colour, and keys still move in it.
                QPalette palette = edit->palette();
                palette.setBrush(QPalette::Base, palette.brush(QPalette::Window));
                edit->setPalette(palette);
                edit->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
            }
            return edit;
        }
        control.kind = Kind::Edit;
        auto* edit = new LimitedLineEdit(dialog);
        edit->setReadOnly(readOnly);
        edit->setAlignment(align | Qt::AlignVCenter);
        edit->setFrame((item.style & WS_BORDER) != 0);
        return edit;
    }
    case ControlClass::ComboBox: {
        control.kind = Kind::Combo;
        control.own = make_own<CComboBox>(hwnd);
        auto* combo = new QComboBox(dialog);
        if ((item.style & CBS_TYPEMASK) != CBS_DROPDOWNLIST) {
            combo->setEditable(true);
            // Typing never adds an item, and nothing completes what is typed.
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setCompleter(nullptr);
        }
        combo->setDuplicatesEnabled(true);
        combo->setMaxVisibleItems(30);
        QObject::connect(combo, &QComboBox::activated, combo,
                         [hwnd](int) { notify_parent(hwnd, CBN_SELCHANGE); });
        return combo;
    }
    }
    return nullptr;
}

QRect control_rect(const Window& control, const DialogItem& item, const DialogUnits& units,
                   QWidget* widget) {
    QRect rect(units.x(item.x), units.y(item.y), units.x(item.cx), units.y(item.cy));
    if (control.kind == Kind::Combo) {
        // The template's height is that of the dropped list; the field keeps its own.
        rect.setHeight(std::min(widget->sizeHint().height(), rect.height()));
    } else if (control.kind == Kind::Icon) {
        rect.setSize(QSize(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)));
    }
    return rect;
}

} // namespace

HWND create_dialog_window(CDialog* dialog, const DialogTemplate& tmpl, HWND parent) {
    UiSystem& system = UiSystem::instance();
    auto window = std::make_shared<Window>();
    window->kind = Kind::Dialog;
    window->style = tmpl.style;
    window->handler = dialog;
    const HWND hwnd = system.add(window);

    QWidget* owner = parent != nullptr ? widget_for(parent) : nullptr;
    if (owner != nullptr)
        owner = owner->window();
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

    int group = 0;
    for (int i = 0; i < tmpl.itemCount; ++i) {
        const DialogItem& item = tmpl.items[i];
        if (item.style & WS_GROUP)
            ++group;
        auto control = std::make_shared<Window>();
        control->id = item.id;
        control->style = item.style;
        control->group = group;
        control->parent = window.get();
        control->text = item.text != nullptr ? item.text : u"";
        const HWND controlHwnd = system.add(control);
        QWidget* controlWidget = make_control(*control, item, widget);
        control->widget = controlWidget;
        control->handler = control->own.get();
        controlWidget->setProperty(kHwndProperty,
                                   QVariant::fromValue(reinterpret_cast<quintptr>(controlHwnd)));
        set_window_text(*control, control->text);
        if (item.style & WS_TABSTOP)
            controlWidget->setFocusPolicy(Qt::StrongFocus);
        else if (control->kind == Kind::Label || control->kind == Kind::GroupBox ||
                 control->kind == Kind::Icon)
            controlWidget->setFocusPolicy(Qt::NoFocus);
        else
            controlWidget->setFocusPolicy(Qt::ClickFocus);
        controlWidget->setGeometry(control_rect(*control, item, window->units, controlWidget));
        if (control->kind == Kind::Label) {
            // A label wraps its words only when its height has room for another line.
            auto* label = static_cast<QLabel*>(controlWidget);
            label->setWordWrap((item.style & SS_TYPEMASK) != SS_LEFTNOWORDWRAP &&
                               controlWidget->height() >= 2 * window->units.cy);
        }
        controlWidget->setEnabled((item.style & WS_DISABLED) == 0);
        controlWidget->setVisible((item.style & WS_VISIBLE) != 0);
        window->children.push_back(control);
    }
    return hwnd;
}

void show_dialog(HWND dialog, bool modal) {
    QWidget* widget = widget_for(dialog);
    if (widget == nullptr)
        return;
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
        if ((control->style & WS_TABSTOP) && widget != nullptr && widget->isEnabled() &&
            !widget->isHidden()) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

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
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const CMenu::Item& item : window->systemMenu->Items()) {
        if (item.flags & MF_SEPARATOR) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(to_qstring(item.text.str()));
        action->setEnabled((item.flags & (MF_GRAYED | MF_DISABLED)) == 0);
        const UINT id = item.id;
        QObject::connect(action, &QAction::triggered, menu,
                         [dialog, id] { PostMessageW(dialog, WM_SYSCOMMAND, id, 0); });
    }
    menu->popup(globalPos);
}

} // namespace afx::ui
