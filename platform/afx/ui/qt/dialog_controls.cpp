// The controls of dialog windows: for each control class of a template item, the widget that
// behaves as the program expects of it, placed and registered as a window of its dialog.
#include "platform/afx/ui/qt/widgets.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace afx::ui {

namespace {

// Clears the other automatic radio buttons of the group; manual ones are left to the program.
// setChecked emits toggled but not clicked, so the cleared buttons send no BN_CLICKED, while the
// group's tab stop is still worked out again.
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

// Makes an object of the control's class, already bound to the handle. The Window record owns it
// through its own member, and destroy_window clears the handle again.
template <class Control> std::unique_ptr<CWnd> make_own(HWND hwnd) {
    auto own = std::make_unique<Control>();
    own->m_hWnd = hwnd;
    return own;
}

// The lambda holds the handle, not the record, so it keeps no pointer that could dangle. Qt emits
// clicked for the user's clicks and for click(), but not for setChecked, so checking a button from
// code sends no notification.
void connect_clicked(QAbstractButton* button, HWND hwnd) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [hwnd] { notify_parent(hwnd, BN_CLICKED); });
}

QWidget* make_button(Window& control, const DialogItem& item, QWidget* dialog) {
    const QString text = to_qstring(item.text);
    const HWND hwnd = control.hwnd;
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
            text, type == BS_AUTORADIOBUTTON, [hwnd] { uncheck_group_siblings(hwnd); },
            [hwnd](bool forward) { move_in_radio_group(hwnd, forward); }, dialog);
        connect_clicked(radio, hwnd);
        return radio;
    }
    // A button type not handled above becomes a push button.
    control.kind = Kind::PushButton;
    auto* button = new QPushButton(text, dialog);
    // With auto-default off, only a BS_DEFPUSHBUTTON is marked as the default, the same style
    // press_enter looks for.
    button->setAutoDefault(false);
    button->setDefault(type == BS_DEFPUSHBUTTON);
    connect_clicked(button, hwnd);
    return button;
}

// Makes an icon or a label. The label's text is not set here: add_control sets it through
// set_window_text once the record points at the widget.
QWidget* make_static(Window& control, const DialogItem& item, QWidget* dialog) {
    control.own = make_own<CStatic>(control.hwnd);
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
    // Clicks on a label pass through to the dialog beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QWidget* make_multi_line_edit(const DialogItem& item, Qt::Alignment align, QWidget* dialog) {
    const bool readOnly = (item.style & ES_READONLY) != 0;
    auto* edit = new MultiLineEdit(dialog);
    edit->setReadOnly(readOnly);
    edit->setAlignment(align);
    // The bar follows the style, not the length of the text: without WS_VSCROLL even a long text
    // shows none.
    edit->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                               : Qt::ScrollBarAlwaysOff);
    if (!(item.style & WS_BORDER))
        edit->setFrameShape(QFrame::NoFrame);
    if (readOnly) {
        // A read-only edit shows the dialog's colour, and keys still move in it.
        QPalette palette = edit->palette();
        palette.setBrush(QPalette::Base, palette.brush(QPalette::Window));
        edit->setPalette(palette);
        edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    return edit;
}

QWidget* make_edit(Window& control, const DialogItem& item, QWidget* dialog) {
    control.own = make_own<CEdit>(control.hwnd);
    Qt::Alignment align = Qt::AlignLeft;
    // ES_CENTER wins when both alignment bits are set.
    if (item.style & ES_CENTER)
        align = Qt::AlignHCenter;
    else if (item.style & ES_RIGHT)
        align = Qt::AlignRight;
    if (item.style & ES_MULTILINE) {
        control.kind = Kind::MultiEdit;
        return make_multi_line_edit(item, align, dialog);
    }
    control.kind = Kind::Edit;
    auto* edit = new LimitedLineEdit(dialog);
    edit->setReadOnly((item.style & ES_READONLY) != 0);
    edit->setAlignment(align | Qt::AlignVCenter);
    edit->setFrame((item.style & WS_BORDER) != 0);
    return edit;
}

QWidget* make_combo(Window& control, const DialogItem& item, QWidget* dialog) {
    const HWND hwnd = control.hwnd;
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
    // Qt emits activated when the user picks an item, even the current one again, and not when
    // code changes the index, so a selection made by the program sends no CBN_SELCHANGE.
    QObject::connect(combo, &QComboBox::activated, combo,
                     [hwnd](int) { notify_parent(hwnd, CBN_SELCHANGE); });
    return combo;
}

QWidget* make_control(Window& control, const DialogItem& item, QWidget* dialog) {
    switch (item.windowClass) {
    case ControlClass::Button:
        return make_button(control, item, dialog);
    case ControlClass::Static:
        return make_static(control, item, dialog);
    case ControlClass::Edit:
        return make_edit(control, item, dialog);
    case ControlClass::ComboBox:
        return make_combo(control, item, dialog);
    }
    return nullptr;
}

// Turns template units into pixels within the dialog. A combo whose template height comes to 100
// pixels and whose size hint is 24 gets 24; a template height below the hint is kept. Icons take
// the system's icon size whatever the template says.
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

// WS_TABSTOP is tested first, so it makes even a label focusable. For radio buttons the result is
// provisional: keep_one_tab_stop sets their policy again once the dialog has all its controls.
Qt::FocusPolicy focus_policy(const Window& control) {
    if (control.style & WS_TABSTOP)
        return Qt::StrongFocus;
    if (control.kind == Kind::Label || control.kind == Kind::GroupBox || control.kind == Kind::Icon)
        return Qt::NoFocus;
    return Qt::ClickFocus;
}

} // namespace

// Adds one template item to the dialog, in an order that matters. The record is registered first,
// because the widget's callbacks capture the handle; the widget is stored before set_window_text
// works on the record; and the geometry is set before the wrapping test reads the height.
void add_control(Window& dialog, const DialogItem& item, int group) {
    auto control = std::make_shared<Window>();
    control->id = item.id;
    control->style = item.style;
    control->group = group;
    // A plain pointer back to the dialog, which owns its children, so a control's record must not
    // be used for its parent after the dialog's is gone.
    control->parent = &dialog;
    control->text = item.text != nullptr ? item.text : u"";
    const HWND hwnd = UiSystem::instance().add(control);
    QWidget* widget = make_control(*control, item, dialog.widget.data());
    control->widget = widget;
    control->handler = control->own.get();
    widget->setProperty(kHwndProperty, QVariant::fromValue(reinterpret_cast<quintptr>(hwnd)));
    set_window_text(*control, control->text);
    widget->setFocusPolicy(focus_policy(*control));
    widget->setGeometry(control_rect(*control, item, dialog.units, widget));
    // With units.cy at 16, a label 8 units high is 16 pixels and does not wrap; one 16 units high
    // is 32 pixels, just at the limit, and does.
    if (control->kind == Kind::Label) {
        // A label wraps its words only when its height has room for another line.
        static_cast<QLabel*>(widget)->setWordWrap((item.style & SS_TYPEMASK) != SS_LEFTNOWORDWRAP &&
                                                  widget->height() >= 2 * dialog.units.cy);
    }
    widget->setEnabled((item.style & WS_DISABLED) == 0);
    widget->setVisible((item.style & WS_VISIBLE) != 0);
    // Template order must be kept: label naming, the first tab stop and the radio groups are all
    // read from this list in sequence.
    dialog.children.push_back(control);
}

} // namespace afx::ui
