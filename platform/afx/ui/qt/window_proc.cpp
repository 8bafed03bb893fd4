// The default handling of window messages, by the kind of window.
#include "platform/afx/ui/qt/widgets.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <cstring>

namespace afx::ui {

namespace {

// A static's text without mnemonic markers: "&&" shows one "&", a single "&" nothing.
QString without_mnemonics(const QString& text) {
    // "R&&D &Log" becomes "R&D Log": the pair yields one "&" and its second half is skipped, while
    // the lone one is dropped. A "&" at the very end is dropped too, the bounds check coming
    // before the look ahead.
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                shown += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        shown += text[i];
    }
    return shown;
}

// The capacity includes the terminator: "Hello" with room for 4 gives min(5, 3) = 3, so "Hel" and
// a 0 are written and 3 is returned. Capacity 0 has to leave early, or capacity - 1 would wrap to
// a huge count.
LRESULT copy_text(const std::u16string& text, WPARAM capacity, LPARAM buffer) {
    auto* out = reinterpret_cast<WCHAR*>(buffer);
    if (out == nullptr || capacity == 0)
        return 0;
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::copy_n(text.data(), n, out);
    out[n] = 0;
    return static_cast<LRESULT>(n);
}

// Qt's -1 for "no current item" equals CB_ERR, so a combo without a field can return its index
// unchanged.
int current_selection(QComboBox* combo) {
    const int index = combo->currentIndex();
    if (!combo->isEditable())
        return index;
    // Text the user typed selects nothing unless it is the selected item's text.
    if (index >= 0 && combo->itemText(index) == combo->lineEdit()->text())
        return index;
    return CB_ERR;
}

// Closing goes through several dispatches: SC_CLOSE sends WM_CLOSE, which sends WM_COMMAND with
// IDCANCEL. Each goes to the dialog's handler first, if it has one, so a dialog can step in at any
// stage.
LRESULT dialog_proc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    QWidget* widget = window.widget.data();
    switch (message) {
    case WM_CLOSE:
        // A dialog closes the way its cancel command does.
        dispatch(window.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    case WM_SYSCOMMAND:
        if (widget == nullptr)
            return 0;
        // Windows uses the low four bits of the command itself, so they are masked off before
        // comparing: 0xF063 becomes 0xF060, which is SC_CLOSE.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            dispatch(window.hwnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            widget->showMinimized();
            break;
        case SC_MAXIMIZE:
            widget->showMaximized();
            break;
        case SC_RESTORE:
            widget->showNormal();
            break;
        case SC_MOVE:
            // A widget has no window handle until its native window exists; with one, the window
            // system carries out the move.
            if (widget->windowHandle() != nullptr)
                widget->windowHandle()->startSystemMove();
            break;
        default:
            break;
        }
        return 0;
    case WM_SETICON: {
        HICON icon = reinterpret_cast<HICON>(lParam);
        // The slot is a reference, so the old icon must be read before the new one is stored; it
        // is returned to the caller.
        HICON& slot = wParam == ICON_BIG ? window.bigIcon : window.smallIcon;
        HICON previous = slot;
        slot = icon;
        if (widget != nullptr) {
            // The big icon is shown whenever there is one, even if the small one was just set.
            // Clearing the big one falls back to the small one.
            HICON shown = window.bigIcon != nullptr ? window.bigIcon : window.smallIcon;
            widget->setWindowIcon(icon_for(shown));
        }
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON:
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? window.bigIcon : window.smallIcon);
    case WM_ICONERASEBKGND: {
        // wParam carries the device context to fill. The result 0 tells the sender that the
        // background was not painted.
        QPainter* painter = painter_for(reinterpret_cast<HDC>(wParam));
        if (painter == nullptr || widget == nullptr)
            return 0;
        painter->fillRect(widget->rect(), widget->palette().window());
        return 1;
    }
    case WM_COMMAND: {
        // Commands the dialog does not handle go to the application.
        LRESULT result = 0;
        if (CWinApp* app = AfxGetApp())
            app->DispatchFromMap(message, wParam, lParam, &result);
        return result;
    }
    default:
        return 0;
    }
}

LRESULT button_proc(Window& window, UINT message, WPARAM wParam, LPARAM) {
    // Group boxes are routed here too, but their widget is a GroupFrame, not a button, so the cast
    // gives null and every message returns 0.
    auto* button = qobject_cast<QAbstractButton*>(window.widget.data());
    if (button == nullptr)
        return 0;
    const bool checkable = window.kind == Kind::CheckBox || window.kind == Kind::RadioButton;
    switch (message) {
    case BM_GETCHECK:
        return checkable && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
        // There is no third state: any value other than BST_CHECKED clears the button. Push
        // buttons ignore the message.
        if (checkable)
            button->setChecked(wParam == static_cast<WPARAM>(BST_CHECKED));
        return 0;
    case BM_CLICK:
        // Takes Qt's own click path, so a disabled button does nothing and nextCheckState decides
        // whether the check changes.
        button->click();
        return 0;
    default:
        return 0;
    }
}

LRESULT combo_proc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* combo = qobject_cast<QComboBox*>(window.widget.data());
    if (combo == nullptr)
        return CB_ERR;
    switch (message) {
    case CB_RESETCONTENT:
        combo->clear();
        if (combo->isEditable())
            combo->lineEdit()->clear();
        return 0;
    case CB_ADDSTRING: {
        // Qt selects the first item added to an empty combo and puts its text in the field, so
        // both are noted before the item goes in. The field is put back after the index, because
        // resetting the index changes the field as well. An existing selection is not moved by an
        // item added at the end.
        const int before = combo->currentIndex();
        const QString field = combo->isEditable() ? combo->lineEdit()->text() : QString();
        combo->addItem(to_qstring(reinterpret_cast<const WCHAR*>(lParam)));
        if (before < 0) {
            // Adding an item selects nothing and leaves the field as it was.
            combo->setCurrentIndex(-1);
            if (combo->isEditable())
                combo->lineEdit()->setText(field);
        }
        return combo->count() - 1;
    }
    case CB_GETCOUNT:
        return combo->count();
    case CB_GETCURSEL:
        return current_selection(combo);
    case CB_SETCURSEL: {
        // The index arrives unsigned; going through the signed type turns an all-ones wParam back
        // into -1. That clears the selection and still returns CB_ERR, as does any index past the
        // end.
        const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
        if (index < 0 || index >= combo->count()) {
            combo->setCurrentIndex(-1);
            if (combo->isEditable())
                combo->lineEdit()->clear();
            return CB_ERR;
        }
        // With the field set to the item's own text, current_selection reports this index even if
        // the user had typed something else before.
        combo->setCurrentIndex(index);
        if (combo->isEditable())
            combo->lineEdit()->setText(combo->itemText(index));
        return index;
    }
    case CB_GETLBTEXTLEN: {
        const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
        if (index < 0 || index >= combo->count())
            return CB_ERR;
        // The length leaves out the terminator, so a buffer for CB_GETLBTEXT needs one unit more.
        return combo->itemText(index).size();
    }
    case CB_GETLBTEXT: {
        const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
        // The message carries no buffer size, so nothing can be cut to fit: the caller must
        // provide the full length plus one. "COM1" needs 5 units.
        auto* out = reinterpret_cast<WCHAR*>(lParam);
        if (index < 0 || index >= combo->count() || out == nullptr)
            return CB_ERR;
        const std::u16string text = from_qstring(combo->itemText(index));
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = 0;
        return static_cast<LRESULT>(text.size());
    }
    default:
        return 0;
    }
}

LRESULT edit_proc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    // One procedure serves both kinds of edit, so at most one of these pointers is set. A message
    // meant for the other kind gets a fixed answer, such as a line count of 1 for a single-line
    // edit.
    auto* line = dynamic_cast<LimitedLineEdit*>(window.widget.data());
    auto* multi = dynamic_cast<MultiLineEdit*>(window.widget.data());
    switch (message) {
    case EM_LIMITTEXT:
        // Zero asks for the largest limit. The minimum is taken in the unsigned type before the
        // cast, so 0xFFFFFFFF becomes 0x7FFFFFFE instead of a negative limit.
        if (line != nullptr)
            line->set_limit(wParam == 0 ? 0x7FFFFFFE
                                        : static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE)));
        return 0;
    case EM_SETCHARRANGE:
        // The range is packed into wParam, first character in the low word and last in the high
        // word: 0x00390030 allows "0" (0x30) to "9" (0x39). lParam holds the excluded one.
        if (line != nullptr)
            line->set_char_range(LOWORD(wParam), HIWORD(wParam), static_cast<char16_t>(lParam));
        return 0;
    case EM_GETLIMITTEXT:
        return line != nullptr ? line->limit() : 0x7FFFFFFE;
    case EM_GETLINECOUNT:
        return multi != nullptr ? multi->displayed_line_count() : 1;
    case EM_GETFIRSTVISIBLELINE:
        return multi != nullptr ? multi->first_visible_line() : 0;
    case EM_LINESCROLL:
        if (multi == nullptr)
            return FALSE;
        // Only the vertical amount in lParam counts; a horizontal one in wParam is ignored.
        multi->scroll_lines(static_cast<int>(lParam));
        return TRUE;
    default:
        return 0;
    }
}

} // namespace

// Titles, combo texts and single-line edits are read from the widget, where they can change
// without set_window_text. Other kinds return the stored text exactly as the program set it, with
// a label's "&" markers still in it. Once the widget is gone the result is empty, whatever is
// stored.
std::u16string window_text(const Window& window) {
    QWidget* widget = window.widget.data();
    if (widget == nullptr)
        return {};
    switch (window.kind) {
    case Kind::Dialog:
        return from_qstring(widget->windowTitle());
    case Kind::Combo: {
        auto* combo = static_cast<QComboBox*>(widget);
        return from_qstring(combo->currentText());
    }
    case Kind::Edit:
        return from_qstring(static_cast<QLineEdit*>(widget)->text());
    default:
        return window.text;
    }
}

void set_window_text(Window& window, const std::u16string& text) {
    QWidget* widget = window.widget.data();
    if (widget == nullptr)
        return;
    // The text is stored before it is adapted for display, since window_text returns this copy for
    // labels, buttons and multi-line edits.
    window.text = text;
    const QString qtext = to_qstring(text);
    switch (window.kind) {
    case Kind::Dialog:
        widget->setWindowTitle(qtext);
        break;
    case Kind::Label: {
        auto* label = static_cast<QLabel*>(widget);
        // With a buddy, "Save && &Exit" is first reduced to "Save & Exit" and then doubled to
        // "Save && Exit", which the label shows as "Save & Exit".
        QString shown = (window.style & SS_NOPREFIX) ? qtext : without_mnemonics(qtext);
        // A label with a buddy takes "&" as a mnemonic marker itself.
        if (label->buddy() != nullptr)
            shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        label->setText(shown);
        break;
    }
    case Kind::GroupBox:
        static_cast<GroupFrame*>(widget)->set_title(qtext);
        break;
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
        static_cast<QAbstractButton*>(widget)->setText(qtext);
        break;
    case Kind::Combo: {
        auto* combo = static_cast<QComboBox*>(widget);
        // A combo without a field keeps showing its current item, and window_text goes on
        // returning that item's text.
        if (combo->isEditable())
            combo->lineEdit()->setText(qtext);
        break;
    }
    case Kind::Edit:
        static_cast<LimitedLineEdit*>(widget)->set_program_text(qtext);
        break;
    case Kind::MultiEdit:
        static_cast<MultiLineEdit*>(widget)->set_display_text(text);
        break;
    case Kind::Icon:
        break;
    }
    announce_text(window, text);
}

// The text messages are answered here for every kind, so the procedures below do not see them.
// Labels and icons have no other default handling and return 0.
LRESULT default_proc(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<const WCHAR*>(lParam);
        set_window_text(window, text != nullptr ? std::u16string(text) : std::u16string());
        return TRUE;
    }
    case WM_GETTEXTLENGTH:
        // Counted in UTF-16 units without the terminator; WM_GETTEXT needs a capacity one larger
        // to get the whole text.
        return static_cast<LRESULT>(window_text(window).size());
    case WM_GETTEXT:
        return copy_text(window_text(window), wParam, lParam);
    default:
        break;
    }
    switch (window.kind) {
    case Kind::Dialog:
        return dialog_proc(window, message, wParam, lParam);
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
    case Kind::GroupBox:
        return button_proc(window, message, wParam, lParam);
    case Kind::Combo:
        return combo_proc(window, message, wParam, lParam);
    case Kind::Edit:
    case Kind::MultiEdit:
        return edit_proc(window, message, wParam, lParam);
    default:
        return 0;
    }
}

} // namespace afx::ui
