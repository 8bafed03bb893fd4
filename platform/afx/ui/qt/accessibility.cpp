// What screen readers are told of dialogs and their controls, through Qt's accessibility
// (AT-SPI on Linux): a control is named by the label before it in the template, as the dialog
// manager names it; group boxes are groupings named by their titles; radio buttons are radio
// buttons, and their group takes one tab stop; dialogs are dialogs; and a control that
// announces its texts speaks each new one through its dialog's announcer.
#include "platform/afx/ui/qt/widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QtGlobal>

#include <vector>

namespace afx::ui {

namespace {

// The innermost message a dialog is handling on the UI thread, WM_NULL outside any.
UINT g_dialog_message = WM_NULL;

// A text as it reads without its mnemonic markers: "&&" reads as "&", a single "&" as nothing.
QString read_without_mnemonics(const QString& text) {
    QString read;
    read.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                read += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        read += text[i];
    }
    return read;
}

// A group box: a grouping named by its title.
class GroupAccess : public QAccessibleWidget {
public:
    explicit GroupAccess(GroupFrame* frame) : QAccessibleWidget(frame, QAccessible::Grouping) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return read_without_mnemonics(static_cast<GroupFrame*>(widget())->title());
        return QAccessibleWidget::text(t);
    }
};

// A radio button, which Qt would call a check box since its group is kept by the framework.
class RadioAccess : public QAccessibleWidget {
public:
    explicit RadioAccess(RadioButton* radio) : QAccessibleWidget(radio, QAccessible::RadioButton) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return read_without_mnemonics(button()->text());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled())
            names << QAccessibleActionInterface::toggleAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (!widget()->isEnabled())
            return;
        if (name == QAccessibleActionInterface::toggleAction() ||
            name == QAccessibleActionInterface::pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* make_accessible(const QString&, QObject* object) {
    if (auto* radio = dynamic_cast<RadioButton*>(object))
        return new RadioAccess(radio);
    if (auto* frame = dynamic_cast<GroupFrame*>(object))
        return new GroupAccess(frame);
    if (auto* announcer = dynamic_cast<Announcer*>(object))
        return new QAccessibleWidget(announcer, QAccessible::Notification);
    if (auto* dialog = dynamic_cast<DialogWidget*>(object))
        return new QAccessibleWidget(dialog, QAccessible::Dialog);
    return nullptr;
}

bool names_itself(Kind kind) {
    return kind != Kind::Edit && kind != Kind::MultiEdit && kind != Kind::Combo;
}

// The radio buttons of each group, in template order.
std::vector<std::vector<QAbstractButton*>> radio_groups(const Window& dialog) {
    std::vector<std::vector<QAbstractButton*>> groups;
    int group = -1;
    for (const auto& control : dialog.children) {
        auto* radio = qobject_cast<QAbstractButton*>(control->widget.data());
        if (control->kind != Kind::RadioButton || radio == nullptr)
            continue;
        if (groups.empty() || control->group != group)
            groups.emplace_back();
        group = control->group;
        groups.back().push_back(radio);
    }
    return groups;
}

// Tab reaches a group of radio buttons once: at its checked button, else at its first.
void keep_one_tab_stop(const std::vector<QAbstractButton*>& group) {
    QAbstractButton* stop = group.front();
    for (QAbstractButton* radio : group) {
        if (radio->isChecked()) {
            stop = radio;
            break;
        }
    }
    for (QAbstractButton* radio : group)
        radio->setFocusPolicy(radio == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

} // namespace

void install_accessibility() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&make_accessible);
}

DialogMessageScope::DialogMessageScope(UINT message) : outer_(g_dialog_message) {
    g_dialog_message = message;
}

DialogMessageScope::~DialogMessageScope() {
    g_dialog_message = outer_;
}

void set_up_accessibility(Window& dialog, const DialogTemplate& tmpl) {
    // A control that shows no name of its own is named by the label just before it.
    for (std::size_t i = 1; i < dialog.children.size(); ++i) {
        Window& control = *dialog.children[i];
        Window& before = *dialog.children[i - 1];
        auto* label = qobject_cast<QLabel*>(before.widget.data());
        if (names_itself(control.kind) || before.kind != Kind::Label || label == nullptr)
            continue;
        label->setBuddy(control.widget.data());
        set_window_text(before, before.text); // with a buddy, the label shows "&" as "&&"
    }
    for (int i = 0; i < tmpl.accessCount; ++i) {
        const ControlAccess& access = tmpl.access[i];
        for (const auto& control : dialog.children) {
            QWidget* widget = control->widget.data();
            if (control->id != access.id || widget == nullptr)
                continue;
            if (access.name != nullptr && control->kind == Kind::Combo) {
                // On Linux, Qt names a combo box by its value; its label names it.
                auto* label = new QLabel(to_qstring(access.name), dialog.widget.data());
                label->setTextFormat(Qt::PlainText);
                label->setBuddy(widget);
                label->hide();
            } else if (access.name != nullptr) {
                widget->setAccessibleName(to_qstring(access.name));
            }
            control->announcesText = access.announcesText;
            if (access.privateMessageText != nullptr)
                control->privateMessageText = access.privateMessageText;
            if (access.announcesText && dialog.announcer.isNull())
                dialog.announcer = new Announcer(dialog.widget.data());
        }
    }
    for (const auto& group : radio_groups(dialog)) {
        keep_one_tab_stop(group);
        for (QAbstractButton* radio : group)
            QObject::connect(radio, &QAbstractButton::toggled, radio,
                             [group] { keep_one_tab_stop(group); });
    }
}

void announce_text(const Window& control, const std::u16string& text) {
    if (!control.announcesText || text.empty() || control.parent == nullptr)
        return;
    auto* announcer = static_cast<Announcer*>(control.parent->announcer.data());
    if (announcer == nullptr || !announcer->window()->isVisible())
        return;
    QString message = to_qstring(text);
    if (g_dialog_message >= WM_USER && !control.privateMessageText.empty())
        message = to_qstring(control.privateMessageText);
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(announcer->window(), message);
    QAccessible::updateAccessibility(&event);
#else
    announcer->announce(message);
#endif
}

void move_in_radio_group(HWND radio, bool forward) {
    std::shared_ptr<Window> self = find_window(radio);
    if (!self || self->parent == nullptr)
        return;
    std::vector<Window*> group;
    std::size_t at = 0;
    for (const auto& other : self->parent->children) {
        if (other->kind != Kind::RadioButton || other->group != self->group)
            continue;
        if (other.get() == self.get())
            at = group.size();
        group.push_back(other.get());
    }
    const std::size_t n = group.size();
    for (std::size_t step = 1; step < n; ++step) {
        Window* next = group[forward ? (at + step) % n : (at + n - step) % n];
        auto* button = qobject_cast<QAbstractButton*>(next->widget.data());
        if (button == nullptr || !button->isEnabled() || button->isHidden())
            continue;
        button->setFocus(Qt::OtherFocusReason);
        // As the dialog manager does: the arrow keys check an automatic radio button they reach.
        if ((next->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            button->click();
        return;
    }
}

} // namespace afx::ui
