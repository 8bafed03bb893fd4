/*
 * Adapts Qt widgets to the behaviour of the framework's dialogs and controls. The dialog widget
 * turns close and paint events into messages passed to dispatch, and marks the time in which a
 * painter may be handed out. The single-line edit compares each change by the user with the last
 * committed text and trims or refuses it, while text set by the program passes unchecked. The
 * multi-line edit measures its displayed lines anew for each count or scroll. Check and radio
 * buttons change on a click only when automatic, and radio buttons report clicks and arrow keys
 * through callbacks.
 */
#include "platform/afx/ui/qt/widgets.h"

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace afx::ui {

DialogWidget::DialogWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), hwnd_(hwnd) {}

void DialogWidget::closeEvent(QCloseEvent* event) {
    // The window's close button asks the window to close; the window decides.
    event->ignore();
    dispatch(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWidget::paintEvent(QPaintEvent*) {
    // begin_window_paint refuses a painter unless this is set, so a window can paint itself only
    // while it handles this WM_PAINT.
    painting = true;
    dispatch(hwnd_, WM_PAINT, 0, 0);
    painting = false;
}

void DialogWidget::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    show_system_menu(hwnd_, event->globalPos());
}

LimitedLineEdit::LimitedLineEdit(QWidget* parent) : QLineEdit(parent) {
    // Far above QLineEdit's default maximum, so that Qt does not cut the text first and the
    // Limiter sees the whole input.
    setMaxLength(1 << 24);
    setValidator(new Limiter(this));
    // The Limiter needs the text as it was before the user's next change.
    connect(this, &QLineEdit::textChanged, this,
            [this](const QString& text) { committed_ = text; });
}

void LimitedLineEdit::set_program_text(const QString& text) {
    program_setting_ = true;
    setText(text);
    program_setting_ = false;
    // Set here as well, because textChanged is not emitted when the text stays the same or signals
    // are blocked.
    committed_ = text;
}

// The range includes both ends, less one excluded character, and is tested per UTF-16 unit.
bool LimitedLineEdit::accepts(QChar c) const {
    const char16_t u = c.unicode();
    return u >= char_first_ && u <= char_last_ && u != char_excluded_;
}

// Every path returns Acceptable: Invalid would make QLineEdit undo the whole change, so a change
// is cut down by rewriting input and pos instead.
QValidator::State LimitedLineEdit::Limiter::validate(QString& input, int& pos) const {
    const QString& old = edit_->committed_;
    const int limit = edit_->limit_;
    if (edit_->program_setting_)
        return Acceptable;
    // Text already over the limit, as the program may set it, can still be edited as long as it
    // does not grow.
    const bool fits = input.size() <= limit || input.size() <= old.size();
    if (fits && !edit_->char_range_)
        return Acceptable;
    // The user's change replaced old[prefix, old.size() - suffix) by the input's middle part.
    const int oldLen = static_cast<int>(old.size());
    const int newLen = static_cast<int>(input.size());
    int prefix = 0;
    while (prefix < oldLen && prefix < newLen && old[prefix] == input[prefix])
        ++prefix;
    // The suffix may not overlap the prefix. From "aa" to "aaa" the prefix is 2 and the suffix 0,
    // so one character was inserted; without the bound the suffix would be 2 and both counts
    // negative.
    int suffix = 0;
    while (suffix < oldLen - prefix && suffix < newLen - prefix &&
           old[oldLen - 1 - suffix] == input[newLen - 1 - suffix])
        ++suffix;
    const int removed = oldLen - prefix - suffix;
    const int inserted = newLen - prefix - suffix;
    // A character the edit cannot hold refuses the whole change, as a full edit refuses typing.
    for (int i = prefix; i < prefix + inserted; ++i) {
        // Only inserted characters are tested, so those already in the text do not block editing
        // elsewhere.
        if (!edit_->accepts(input[i])) {
            input = old;
            pos = prefix;
            return Acceptable;
        }
    }
    if (fits)
        return Acceptable;
    // Keep only as much of what was inserted as the limit leaves room for.
    const int keep = std::clamp(limit - (oldLen - removed), 0, inserted);
    input = old.left(prefix) + input.mid(prefix, keep) + old.right(suffix);
    pos = prefix + keep;
    return Acceptable;
}

MultiLineEdit::MultiLineEdit(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control instead of being typed into the text.
    setTabChangesFocus(true);
    document()->setDocumentMargin(2);
}

void MultiLineEdit::set_display_text(const std::u16string& text) {
    QString display = to_qstring(text);
    // Pairs go first: replacing the lone carriage returns before them would turn one line break
    // into two.
    display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    display.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setPlainText(display);
}

namespace {

// The top of every displayed line, in document coordinates, in order.
std::vector<qreal> line_tops(QTextDocument* doc) {
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    layout->documentSize(); // lays the whole document out
    std::vector<qreal> tops;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const qreal blockTop = layout->blockBoundingRect(block).top();
        QTextLayout* lines = block.layout();
        // A block with no laid-out lines still counts as one line.
        if (lines == nullptr || lines->lineCount() == 0) {
            tops.push_back(blockTop);
            continue;
        }
        for (int i = 0; i < lines->lineCount(); ++i)
            tops.push_back(blockTop + lines->lineAt(i).y());
    }
    // Never returns an empty list, so callers can index the first line and clamp to the last.
    if (tops.empty())
        tops.push_back(0);
    return tops;
}

} // namespace

int MultiLineEdit::displayed_line_count() {
    return static_cast<int>(line_tops(document()).size());
}

int MultiLineEdit::first_visible_line() {
    std::vector<qreal> tops = line_tops(document());
    const int value = verticalScrollBar()->value();
    int line = 0;
    while (line + 1 < static_cast<int>(tops.size()) && tops[line + 1] <= value)
        ++line;
    return line;
}

// Negative counts scroll up; the target is held between the first and the last line.
void MultiLineEdit::scroll_lines(int lines) {
    std::vector<qreal> tops = line_tops(document());
    const int last = static_cast<int>(tops.size()) - 1;
    const int target = std::clamp(first_visible_line() + lines, 0, last);
    // The scroll bar stops where the last line reaches the bottom of the box.
    verticalScrollBar()->setValue(static_cast<int>(tops[target]));
}

// A button that is not automatic keeps its state when clicked, leaving the change to the program.
void CheckButton::nextCheckState() {
    if (automatic_)
        QCheckBox::nextCheckState();
}

RadioButton::RadioButton(const QString& text, bool automatic, std::function<void()> on_user_check,
                         std::function<void(bool)> on_arrow, QWidget* parent)
    : QRadioButton(parent), automatic_(automatic), on_user_check_(std::move(on_user_check)),
      on_arrow_(std::move(on_arrow)) {
    // The text is set once this is a RadioButton: setting it makes its accessible object, which
    // is the framework's own only for a RadioButton.
    setText(text);
    // Qt's exclusive radio buttons refuse to clear the checked one; the group is kept here.
    setAutoExclusive(false);
}

// Reached by clicks, not by the program's setChecked. With auto-exclusion off, nothing here clears
// the group's other buttons; the callback runs even if this one was already checked.
void RadioButton::nextCheckState() {
    if (!automatic_)
        return;
    setChecked(true);
    if (on_user_check_)
        on_user_check_();
}

void RadioButton::keyPressEvent(QKeyEvent* event) {
    // Arrows on the numeric keypad carry this modifier and must count as plain arrows; with Ctrl,
    // Shift or Alt the key goes to Qt.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const bool back = key == Qt::Key_Up || key == Qt::Key_Left;
    const bool forward = key == Qt::Key_Down || key == Qt::Key_Right;
    if (mods == Qt::NoModifier && (back || forward) && on_arrow_) {
        event->accept();
        on_arrow_(forward);
        return;
    }
    QRadioButton::keyPressEvent(event);
}

GroupFrame::GroupFrame(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    // Lets clicks reach whatever lies beneath the frame's rectangle.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GroupFrame::set_title(const QString& title) {
    title_ = title;
    update();
}

void GroupFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    QStyleOptionFrame frame;
    frame.initFrom(this);
    // The frame starts half a text line down, so its top edge runs through the middle of the
    // title: at height 16 it starts at 8.
    frame.rect = rect().adjusted(0, metrics.height() / 2, 0, 0);
    frame.lineWidth = 1;
    frame.features = QStyleOptionFrame::None;
    style()->drawPrimitive(QStyle::PE_FrameGroupBox, &frame, &painter, this);
    if (title_.isEmpty())
        return;
    const int indent = metrics.averageCharWidth();
    QRect text = metrics.boundingRect(QRect(indent, 0, width() - 2 * indent, metrics.height()),
                                      Qt::TextShowMnemonic | Qt::AlignLeft | Qt::AlignTop, title_);
    text.adjust(-2, 0, 2, 0);
    // Erases the frame's edge behind the title, so it must come after the frame and before the
    // text.
    painter.fillRect(text, palette().brush(QPalette::Window));
    style()->drawItemText(&painter, text, Qt::TextShowMnemonic | Qt::AlignCenter, palette(),
                          isEnabled(), title_, QPalette::WindowText);
}

Announcer::Announcer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 0, 0);
    hide();
}

void Announcer::announce(const QString& message) {
    // Hidden and shown again, so that the same message twice is heard twice.
    hide();
    // Named before it is shown, so the name is in place when showing it notifies accessibility
    // clients.
    setAccessibleName(message);
    show();
}

void IconWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A null or unknown handle gives an empty icon, which paints nothing.
    icon_for(icon_).paint(&painter, rect());
}

} // namespace afx::ui
