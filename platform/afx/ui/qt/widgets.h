// The Qt widgets behind dialogs and their controls, where a plain Qt widget behaves
// differently from what a dialog program relies on.
#pragma once

#include "platform/afx/ui/qt/internal.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QValidator>

namespace afx::ui {

// A dialog's top-level window: closing it, painting it and asking for its context menu become
// window messages.
class DialogWidget : public QWidget {
public:
    DialogWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags flags);
    HWND hwnd() const { return hwnd_; }
    // True while the window's WM_PAINT runs; the painter of its CPaintDC meanwhile.
    bool painting = false;
    QPainter* painter = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    HWND hwnd_;
};

// A single-line edit whose text limit binds what the user types, pastes or drops, and never
// what the program sets; a paste longer than the room left is cut to fit.
class LimitedLineEdit : public QLineEdit {
public:
    explicit LimitedLineEdit(QWidget* parent);
    void set_program_text(const QString& text);
    void set_limit(int limit) { limit_ = limit; }
    int limit() const { return limit_; }
    // Only characters in [first, last] other than `excluded` can be typed, pasted or dropped.
    void set_char_range(char16_t first, char16_t last, char16_t excluded) {
        char_range_ = true;
        char_first_ = first;
        char_last_ = last;
        char_excluded_ = excluded;
    }

private:
    class Limiter : public QValidator {
    public:
        explicit Limiter(LimitedLineEdit* edit) : QValidator(edit), edit_(edit) {}
        State validate(QString& input, int& pos) const override;

    private:
        LimitedLineEdit* edit_;
    };

    QString committed_;
    bool accepts(QChar c) const;

    int limit_ = 30000;
    bool program_setting_ = false;
    bool char_range_ = false;
    char16_t char_first_ = 0;
    char16_t char_last_ = 0xFFFF;
    char16_t char_excluded_ = 0;
};

// The multi-line, read-only edit: wraps long lines, keeps a vertical scroll bar, shows
// "\r\n" as one line break, and counts lines as they are displayed.
class MultiLineEdit : public QTextEdit {
public:
    explicit MultiLineEdit(QWidget* parent);
    void set_display_text(const std::u16string& text);
    int displayed_line_count();
    int first_visible_line();
    void scroll_lines(int lines);
};

// A check box that toggles itself when clicked only when it is an automatic one.
class CheckButton : public QCheckBox {
public:
    CheckButton(const QString& text, bool automatic, QWidget* parent)
        : QCheckBox(text, parent), automatic_(automatic) {}

protected:
    void nextCheckState() override;

private:
    bool automatic_;
};

// A radio button that a click sets (never clears) and that clears the other automatic radio
// buttons of its group; the program may set or clear any of them freely.
// The arrow keys move to the next or previous radio button of the group (on_arrow).
class RadioButton : public QRadioButton {
public:
    RadioButton(const QString& text, bool automatic, std::function<void()> on_user_check,
                std::function<void(bool forward)> on_arrow, QWidget* parent);

protected:
    void nextCheckState() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool automatic_;
    std::function<void()> on_user_check_;
    std::function<void(bool)> on_arrow_;
};

// A group box as a dialog draws it: a frame whose top line runs through the middle of the
// caption, which shows mnemonics ("&&" is one "&"). It takes no input.
class GroupFrame : public QWidget {
public:
    GroupFrame(const QString& title, QWidget* parent);
    void set_title(const QString& title);
    const QString& title() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

// What a dialog says to screen readers without moving the focus: an object that shows nothing
// on the screen (it has no size) and is shown again with each new message, which screen
// readers read out at once.
class Announcer : public QWidget {
public:
    explicit Announcer(QWidget* parent);
    void announce(const QString& message);
};

// A static icon drawn at the standard icon size.
class IconWidget : public QWidget {
public:
    IconWidget(HICON icon, QWidget* parent) : QWidget(parent), icon_(icon) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HICON icon_;
};

} // namespace afx::ui
