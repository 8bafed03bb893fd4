// The main dialog and the About box, live on Qt's offscreen platform.
#include "tests/ui/ui_support.h"

#include "app/AboutDlg.h"
#include "app/T830StripewrightApp.h"
#include "app/T830StripewrightDlg.h"
#include "link/ReaderLink.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

// The application object the program defines; the dialog takes its icon from it.
CT830StripewrightApp theApp;

namespace {

using ui_test::pump;
using ui_test::soon;

// The status box's text before anything has happened; the first-state test compares it whole.
const char16_t kPrompt[] =
    u"Please press the [Connect] button to connect the device and start setting.";

// Each test gets its own dialog, because gtest builds a new fixture for every test: buttons
// enabled by hand, text put into the link or a connected flag set in one test do not reach the
// next. The dialog is created modeless, so the test body keeps control and lets events run through
// pump(), where DoModal would block.
class MainDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the window
        // handle without checking it again.
        ASSERT_TRUE(dlg.Create(IDD_MAIN_DIALOG));
        pump();
    }
    // Goes from control ID to CWnd to window handle to the Qt widget behind it. The ID must be one
    // the dialog has, since the CWnd is dereferenced at once.
    QWidget* widget(int id) const { return afx::ui::widget_for(dlg.GetDlgItem(id)->m_hWnd); }
    // The cast is unchecked, so pass only the ID of a combo box.
    QComboBox* combo(int id) const { return static_cast<QComboBox*>(widget(id)); }
    // One answer for both baud combos: the value returned is that of m_cboBaud, and a differing
    // m_cboSetBaud is recorded as a failure without ending the test.
    bool baud_combos_enabled() const {
        const bool baud = dlg.m_cboBaud.IsWindowEnabled();
        EXPECT_EQ(baud, static_cast<bool>(dlg.m_cboSetBaud.IsWindowEnabled()));
        return baud;
    }

    CT830StripewrightDlg dlg;
};

std::vector<std::u16string> items_of(const CComboBox& combo) {
    std::vector<std::u16string> items;
    for (int i = 0; i < combo.GetCount(); ++i) {
        CString text;
        combo.GetLBText(i, text);
        items.push_back(text.str());
    }
    return items;
}

TEST_F(MainDialog, StartsDisconnectedWithEveryControlInItsFirstState) {
    struct Control {
        int id;
        bool enabled;
        int check; // -1: not a check box or radio button
        const char16_t* text;
    };
    const Control controls[] = {
        {IDC_COMBO_INTERFACE, true, -1, u"HID"},
        {IDC_COMBO_BAUD, false, -1, u"115200"},
        {IDC_BTN_CONNECT, true, -1, u"Connect"},
        {IDC_BTN_DISCONNECT, false, -1, u"Disconnect"},
        {IDC_BTN_GET_VERSION, false, -1, u"Get Version"},
        {IDC_BTN_COMMAND_READ, false, -1, u"Command Read"},
        {IDC_BTN_AUTO_READ, false, -1, u"Auto Read"},
        {IDC_BTN_GET_CONFIG, false, -1, u"Get Config"},
        {IDC_BTN_SET_BAUD, false, -1, u"Baud Rate"},
        {IDC_COMBO_SET_BAUD, false, -1, u"9600"},
        {IDC_BTN_RESET_CONFIG, false, -1, u"Reset Config"},
        {IDC_BTN_IF_USB_HID, false, -1, u"USB_HID"},
        {IDC_BTN_IF_UART, false, -1, u"UART_RS232"},
        {IDC_EDIT_T1_START, true, -1, u"%"},
        {IDC_EDIT_T1_END, true, -1, u"?"},
        {IDC_EDIT_T2_START, true, -1, u";"},
        {IDC_EDIT_T2_END, true, -1, u"?"},
        {IDC_EDIT_T3_START, true, -1, u"+"},
        {IDC_EDIT_T3_END, true, -1, u"?"},
        {IDC_CHK_TRACK1, false, BST_CHECKED, u"Track 1"},
        {IDC_CHK_TRACK2, false, BST_CHECKED, u"Track 2"},
        {IDC_CHK_TRACK3, false, BST_CHECKED, u"Track 3"},
        {IDC_BTN_SET_FORMAT, false, -1, u"Set MagCard Output Package Format"},
        {IDC_EDIT_STATUS, true, -1, kPrompt},
        {IDC_CHK_T1_CR, false, BST_CHECKED, u"+ 0x0D"},
        {IDC_CHK_T1_LF, false, BST_CHECKED, u"+ 0x0A"},
        {IDC_CHK_T2_CR, false, BST_CHECKED, u"+ 0x0D"},
        {IDC_CHK_T2_LF, false, BST_CHECKED, u"+ 0x0A"},
        {IDC_CHK_T3_CR, false, BST_CHECKED, u"+ 0x0D"},
        {IDC_CHK_T3_LF, false, BST_CHECKED, u"+ 0x0A"},
        {IDC_BTN_CLEAR, false, -1, u"Clear"},
        {IDC_BTN_IF_USB_KEYBOARD, false, -1, u"USB_KEYBOARD"},
        {IDC_RADIO_ERR_NO, false, BST_UNCHECKED, u"No"},
        {IDC_RADIO_ERR_YES, false, BST_CHECKED, u"Yes"},
    };
    // Collects the IDs of the table. Being a set, it would come out smaller than the table if an
    // ID were listed twice, which the size check below would show.
    std::set<int> listed;
    for (const Control& c : controls) {
        SCOPED_TRACE(c.id);
        listed.insert(c.id);
        CWnd* item = dlg.GetDlgItem(c.id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(static_cast<bool>(item->IsWindowEnabled()), c.enabled);
        // The state is read once through the CWnd and once from the Qt widget, so a dialog that
        // reports a control as disabled while its widget still takes clicks fails here.
        EXPECT_EQ(widget(c.id)->isEnabled(), c.enabled);
        CString text;
        item->GetWindowText(text);
        EXPECT_EQ(text, c.text);
        if (c.check >= 0) {
            EXPECT_EQ(static_cast<CButton*>(item)->GetCheck(), c.check);
        }
    }
    EXPECT_EQ(listed.size(), 34u);

    // Every other control is a label or a group box, and those are enabled.
    const std::vector<HWND> all = afx::ui::dialog_controls(dlg.m_hWnd);
    // With 58 controls in the dialog and 34 in the table, 24 are left for IDC_STATIC when each
    // listed ID occurs once. A control added to the template needs a row above, or IDC_STATIC as
    // its ID, and a new count here.
    EXPECT_EQ(all.size(), 58u);
    for (HWND control : all) {
        CWnd* item = CWnd::FromHandle(control);
        if (item->GetDlgCtrlID() == IDC_STATIC) {
            EXPECT_TRUE(item->IsWindowEnabled());
        } else {
            EXPECT_EQ(listed.count(item->GetDlgCtrlID()), 1u) << item->GetDlgCtrlID();
        }
    }

    // Index 0 is HID and index n is COMn, which the tests that choose by index rely on: 3 is COM3
    // and 10 is COM10.
    EXPECT_EQ(items_of(dlg.m_cboInterface),
              (std::vector<std::u16string>{u"HID", u"COM1", u"COM2", u"COM3", u"COM4", u"COM5",
                                           u"COM6", u"COM7", u"COM8", u"COM9", u"COM10"}));
    EXPECT_EQ(dlg.m_cboInterface.GetCurSel(), 0);
    // Both baud combos offer the same list but start apart: index 5 is 115200 for the connection,
    // index 0 is 9600 for the rate to set, as the texts in the table say.
    const std::vector<std::u16string> rates{u"9600",  u"19200", u"28800",
                                            u"38400", u"57600", u"115200"};
    EXPECT_EQ(items_of(dlg.m_cboBaud), rates);
    EXPECT_EQ(dlg.m_cboBaud.GetCurSel(), 5);
    EXPECT_EQ(items_of(dlg.m_cboSetBaud), rates);
    EXPECT_EQ(dlg.m_cboSetBaud.GetCurSel(), 0);

    EXPECT_NE(dlg.m_pLink, nullptr);
    EXPECT_EQ(dlg.m_bSerialConnected, 0);
    EXPECT_EQ(dlg.m_bHidConnected, 0);
    QWidget* window = afx::ui::widget_for(dlg.m_hWnd);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Stripewright v1_0"));
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(dlg.GetIcon(TRUE), dlg.m_hIcon);
    EXPECT_EQ(dlg.GetIcon(FALSE), dlg.m_hIcon);
    // The focus may rest on a child inside the combo, such as its line edit, so a descendant of
    // the combo counts as well.
    QWidget* focus = window->focusWidget();
    EXPECT_TRUE(focus == widget(IDC_COMBO_INTERFACE) ||
                widget(IDC_COMBO_INTERFACE)->isAncestorOf(focus))
        << "the focus starts on the first tab stop";

    CMenu* menu = dlg.GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    // Positions are counted from the end, so the test does not depend on how many entries come
    // before. With 9 entries the separator is at 7 and the About entry at 8.
    const int count = static_cast<int>(menu->GetMenuItemCount());
    ASSERT_GE(count, 3);
    EXPECT_TRUE(menu->GetMenuState(count - 2, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(menu->GetMenuItemID(count - 1), static_cast<UINT>(IDM_ABOUTBOX));
    CString about;
    menu->GetMenuString(count - 1, about, MF_BYPOSITION);
    EXPECT_EQ(about, u"&About Quenlor Stripewright...");
}

TEST_F(MainDialog, SentinelEditTakesOneTypedCharacterButKeepsLongerProgramText) {
    for (int id : {IDC_EDIT_T1_START, IDC_EDIT_T3_END}) {
        SCOPED_TRACE(id);
        auto* edit = static_cast<QLineEdit*>(widget(id));
        CString original;
        dlg.GetDlgItemText(id, original);
        edit->setFocus();
        // Puts the cursor after the one character with nothing selected. With a selection the
        // typed key would replace the text instead of adding to it, and the limit would not be
        // tested.
        edit->end(false);
        QTest::keyClicks(edit, "x");
        CString text;
        dlg.GetDlgItemText(id, text);
        EXPECT_EQ(text, original) << "a second character is refused";
        // With the old character selected, the new one takes its place and the length stays at
        // one, so the same limit now lets it in.
        edit->selectAll();
        QTest::keyClicks(edit, "#");
        dlg.GetDlgItemText(id, text);
        EXPECT_EQ(text, u"#");
        dlg.SetDlgItemText(id, u"%%");
        dlg.GetDlgItemText(id, text);
        EXPECT_EQ(text, u"%%") << "text the program sets is not cut";
    }
}

// Tries each of the three ways of entry with each of the ten inputs. An input that is refused must
// leave the old "%" standing, not empty the field.
TEST_F(MainDialog, SentinelEditRefusesWhatOneLatin1ByteCannotHoldHoweverItIsEntered) {
    struct Way {
        const char* name;
        std::function<void(QLineEdit*, const QString&)> enter;
    };
    const Way ways[] = {
        {"typed",
         [](QLineEdit* edit, const QString& text) {
             // The event carries the text itself with an unknown key code, so characters that have
             // no key, such as the euro sign or NUL, can be sent as typed input.
             QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
             QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
             QApplication::sendEvent(edit, &press);
             QApplication::sendEvent(edit, &release);
         }},
        {"composed",
         [](QLineEdit* edit, const QString& text) {
             // An input method delivers finished text as a commit string without a key event, so a
             // check placed only on key presses would miss it.
             QInputMethodEvent commit;
             commit.setCommitString(text);
             QApplication::sendEvent(edit, &commit);
         }},
        {"pasted",
         [](QLineEdit* edit, const QString& text) {
             // Writes to the application's clipboard, replacing what was there.
             QGuiApplication::clipboard()->setText(text);
             edit->paste();
         }},
    };
    struct Case {
        QString input;
        const char16_t* expected;
    };
    // The refused inputs are a character above U+00FF, one that takes two UTF-16 units, and
    // control characters including DEL and NUL. U+00FF and U+00A0 are accepted, so the bound is
    // Latin-1 and not ASCII.
    const Case cases[] = {
        {QStringLiteral("\u20AC"), u"%"}, {QString::fromUtf8("\xF0\x9F\x98\x80"), u"%"},
        {QStringLiteral("\t"), u"%"},     {QStringLiteral("\r"), u"%"},
        {QStringLiteral("\x7F"), u"%"},   {QString(QChar(u'\0')), u"%"},
        {QStringLiteral("a"), u"a"},      {QStringLiteral("\u00FF"), u"\u00FF"},
        {QStringLiteral(" "), u" "},      {QStringLiteral("\u00A0"), u"\u00A0"},
    };
    auto* edit = static_cast<QLineEdit*>(widget(IDC_EDIT_T1_START));
    edit->setFocus();
    for (const Way& way : ways) {
        for (const Case& c : cases) {
            // Names the way and the first UTF-16 unit in hex. For the emoji U+1F600 that is d83d,
            // the first half of its surrogate pair.
            SCOPED_TRACE(testing::Message() << way.name << " U+" << std::hex
                                            << static_cast<int>(c.input.front().unicode()));
            // Starts each case from a selected "%". One character then always fits within the
            // limit of one, so a refusal is due to the character and not to the length.
            dlg.SetDlgItemText(IDC_EDIT_T1_START, u"%");
            edit->selectAll();
            way.enter(edit, c.input);
            pump();
            CString text;
            dlg.GetDlgItemText(IDC_EDIT_T1_START, text);
            EXPECT_EQ(text, c.expected);
            EXPECT_EQ(dlg.m_editT1Start.GetLimitText(), 1u);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no message box";
        }
    }
}

// The steps build on one another: each starts from the selection and the flag the step before
// left, so their order matters.
TEST_F(MainDialog, ChoosingAComPortEnablesBothBaudCombosWhetherConnectedOrNot) {
    QComboBox* box = combo(IDC_COMBO_INTERFACE);
    // Chooses as a user does, by opening the list and pressing Return on an entry. SetCurSel would
    // not do, because a selection made by the program raises no change, as the first step shows.
    auto chooseFromList = [box](int index) {
        box->showPopup();
        QAbstractItemView* list = box->view();
        list->setCurrentIndex(list->model()->index(index, 0));
        QTest::keyClick(list, Qt::Key_Return);
        pump();
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        int selection;
        bool enabled;
    };
    const Step steps[] = {
        {"the program's selection raises no change", [&] { dlg.m_cboInterface.SetCurSel(3); }, 3,
         false},
        {"COM1 chosen with the arrow key",
         [&] {
             // The step before left COM3 selected. Going back to HID by program raises no change,
             // so the baud combos are still disabled when the Down key moves from index 0 to 1.
             dlg.m_cboInterface.SetCurSel(0);
             QTest::keyClick(box->lineEdit(), Qt::Key_Down);
         },
         1, true},
        {"HID chosen from the list", [&] { chooseFromList(0); }, 0, false},
        {"COM10 chosen from the list", [&] { chooseFromList(10); }, 10, true},
        {"while connected: HID chosen",
         [&] {
             // Sets only the flag, with no port opened. It stays set for the last step too, so
             // both directions are tried while connected.
             dlg.m_bSerialConnected = 1;
             chooseFromList(0);
         },
         0, false},
        {"while connected: COM3 chosen", [&] { chooseFromList(3); }, 3, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(dlg.m_cboInterface.GetCurSel(), step.selection);
        EXPECT_EQ(baud_combos_enabled(), step.enabled);
    }
}

// Sends WM_CARD_DATA as the serial reader does, from its own thread, and serves it.
LRESULT send_card_data_from_reader(HWND dialog) {
    // Set after the result is written. It is atomic because the reader thread writes it while the
    // main thread polls it.
    std::atomic<bool> done{false};
    LRESULT result = 0;
    std::thread reader([&] {
        result = SendMessageW(dialog, WM_CARD_DATA, 0, 0);
        done = true;
    });
    // SendMessageW from another thread returns only when the dialog's thread has handled the
    // message, so this thread must go on serving events. Calling join() first would leave both
    // threads waiting for each other. The 5 ms limit brings the loop back to look at the flag.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    reader.join();
    return result;
}

TEST_F(MainDialog, CardTextReplacesTheMessageScrolledToItsLastLine) {
    // Twelve rounds of two lines and a last one make 25 lines, enough to overflow the box; the
    // check that the scroll bar's maximum is above 0 confirms it.
    CString card;
    for (int i = 0; i < 12; ++i)
        card += u"%B4111111111111111^DOE/JOHN^2512101?\r\n;4111111111111111=2512101?\r\n";
    card += u"+LAST?";
    // The text is put straight into the link, since the message carries none: both its parameters
    // are 0, and the handler has to fetch the text itself.
    dlg.m_pLink->m_strReceived = card;
    EXPECT_EQ(send_card_data_from_reader(dlg.m_hWnd), 1);

    CString shown;
    dlg.m_editStatus.GetWindowText(shown);
    EXPECT_EQ(shown, card);
    auto* status = static_cast<QTextEdit*>(widget(IDC_EDIT_STATUS));
    QScrollBar* bar = status->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // textCursor() returns a copy, so moving it to the end neither moves the box's own cursor nor
    // scrolls the view being checked.
    QTextCursor end = status->textCursor();
    end.movePosition(QTextCursor::End);
    EXPECT_TRUE(status->viewport()->rect().contains(status->cursorRect(end)))
        << "the last line is in view";
}

TEST_F(MainDialog, ClearEmptiesTheBoxAndTheNextCardStartsFromNothing) {
    dlg.m_pLink->m_strReceived = u"old card";
    // The button starts disabled while nothing is connected, and a disabled widget ignores the
    // click.
    dlg.m_btnClear.EnableWindow(TRUE);
    QTest::mouseClick(widget(IDC_BTN_CLEAR), Qt::LeftButton);
    CString shown;
    dlg.m_editStatus.GetWindowText(shown);
    EXPECT_EQ(shown, u"") << "the prompt is gone";
    // The link's buffer must be emptied along with the box. The next card is appended to it, so
    // text left behind would make the box show "old card;123?".
    EXPECT_EQ(dlg.m_pLink->CopyReceivedText(), u"");

    dlg.m_pLink->m_strReceived += u";123?";
    EXPECT_EQ(send_card_data_from_reader(dlg.m_hWnd), 1);
    dlg.m_editStatus.GetWindowText(shown);
    EXPECT_EQ(shown, u";123?");
}

// What the dialog's notification object says, and whether it is shown; empty when it has none.
struct Spoken {
    QString text;
    bool shown = false;
};

// Looks only at the direct children of the dialog's accessible object and returns the first with
// the Notification role. With none, the result is an empty text that is not shown.
Spoken announcement(QWidget* window) {
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(window);
    for (int i = 0; i < dialog->childCount(); ++i) {
        QAccessibleInterface* child = dialog->child(i);
        if (child->role() == QAccessible::Notification)
            return {child->text(QAccessible::Name), !child->state().invisible};
    }
    return {};
}

TEST_F(MainDialog, NewStatusMessagesAreAnnouncedAndCardDataOnlyAsItsArrival) {
    QWidget* window = afx::ui::widget_for(dlg.m_hWnd);
    // Not connected, Get Version fails with a message of its own.
    dlg.m_btnGetVersion.EnableWindow(TRUE);
    QTest::mouseClick(widget(IDC_BTN_GET_VERSION), Qt::LeftButton);
    Spoken spoken = announcement(window);
    EXPECT_EQ(spoken.text, QStringLiteral("Get Firmware Version ...Fail!"));
    EXPECT_TRUE(spoken.shown);

    // The account number and name are in the link and in the box, but the spoken text must be the
    // fixed phrase, so a screen reader does not say them aloud. The last check makes sure that the
    // box itself still shows everything.
    dlg.m_pLink->m_strReceived = u"%B4111111111111111^DOE/JOHN^2512101?\r\n;4111111111111111=2512?";
    EXPECT_EQ(send_card_data_from_reader(dlg.m_hWnd), 1);
    spoken = announcement(window);
    EXPECT_EQ(spoken.text, QStringLiteral("card data received")) << "never the card's digits";
    EXPECT_TRUE(spoken.shown);
    CString shown;
    dlg.m_editStatus.GetWindowText(shown);
    EXPECT_EQ(shown, dlg.m_pLink->CopyReceivedText()) << "the box still shows the card";
}

TEST_F(MainDialog, TabKeepsTheTemplateOrderAndStopsOnceAtTheCheckedDataErrorButton) {
    const std::vector<HWND> all = afx::ui::dialog_controls(dlg.m_hWnd);
    std::vector<int> expected;
    for (HWND control : all) {
        // Tab passes over disabled controls, and many start disabled, so each is enabled before
        // its tab stop is noted. The list follows the order in which the dialog gives its
        // controls.
        CWnd::FromHandle(control)->EnableWindow(TRUE);
        if (CWnd::FromHandle(control)->GetStyle() & WS_TABSTOP)
            expected.push_back(CWnd::FromHandle(control)->GetDlgCtrlID());
    }
    expected.push_back(IDC_RADIO_ERR_YES); // the checked one of the pair, where the pair stands
    QWidget* window = afx::ui::widget_for(dlg.m_hWnd);
    // The focus can be on a widget inside a control, such as a combo's line edit, so this climbs
    // the parents until one is a control's own widget. It gives 0 when none is.
    auto focused_id = [&] {
        for (QWidget* w = window->focusWidget(); w != nullptr; w = w->parentWidget())
            for (HWND control : all)
                if (afx::ui::widget_for(control) == w)
                    return CWnd::FromHandle(control)->GetDlgCtrlID();
        return 0;
    };
    // Sends the key to whatever has the focus now and returns the control that has it afterwards,
    // so calls can be chained as steps.
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(window->focusWidget(), key, mods);
        pump();
        return focused_id();
    };
    ASSERT_EQ(focused_id(), IDC_COMBO_INTERFACE);
    // The starting control counts as the first stop, so one press fewer than there are stops
    // visits them all; the press after that must come round to the start.
    std::vector<int> visited{IDC_COMBO_INTERFACE};
    for (std::size_t i = 1; i < expected.size(); ++i)
        visited.push_back(press(Qt::Key_Tab));
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(press(Qt::Key_Tab), IDC_COMBO_INTERFACE) << "round to the first control";

    // The arrow keys move within the pair and check the button they reach, as a click does.
    EXPECT_EQ(press(Qt::Key_Tab, Qt::ShiftModifier), IDC_RADIO_ERR_YES);
    EXPECT_EQ(press(Qt::Key_Up), IDC_RADIO_ERR_NO);
    EXPECT_EQ(dlg.m_radioErrNo.GetCheck(), BST_CHECKED);
    EXPECT_EQ(dlg.m_radioErrYes.GetCheck(), BST_UNCHECKED);
    // Leaving the pair backwards and coming back must land on No, which the arrow key has just
    // checked. A tab stop fixed to Yes would pass the first round but fail here.
    EXPECT_EQ(press(Qt::Key_Tab, Qt::ShiftModifier), IDC_BTN_IF_USB_KEYBOARD);
    EXPECT_EQ(press(Qt::Key_Tab), IDC_RADIO_ERR_NO) << "the tab stop follows the check";
    // With Yes disabled there is no other button in the pair to go to, so the arrow key must leave
    // both the focus and the check on No.
    dlg.m_radioErrYes.EnableWindow(FALSE);
    EXPECT_EQ(press(Qt::Key_Right), IDC_RADIO_ERR_NO) << "a disabled button is passed over";
    EXPECT_EQ(dlg.m_radioErrYes.GetCheck(), BST_UNCHECKED);
}

TEST_F(MainDialog, MessageBoxesAreTitledWithTheProgramsName) {
    QString title;
    QAccessible::Role role = QAccessible::NoRole;
    // Queued before MessageBox is called, because that call blocks until the box is closed. The
    // action returns false, and so is tried again, until the box is the active modal widget;
    // clicking OK then lets the call return.
    ui_test::when([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return false;
        title = box->windowTitle();
        role = QAccessible::queryAccessibleInterface(box)->role();
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    // No title is passed, so the box falls back to the program's name, which differs from the main
    // window's title "Stripewright v1_0".
    dlg.MessageBox(u"The reader settings were not saved.", nullptr, MB_ICONERROR);
    EXPECT_EQ(title, QStringLiteral("Stripewright"));
    EXPECT_EQ(role, QAccessible::AlertMessage);
}

TEST_F(MainDialog, AboutBoxOpensFromTheSystemMenuAndClosesWithOk) {
    QWidget* window = afx::ui::widget_for(dlg.m_hWnd);
    // The click goes to the native window and not to a chosen widget, so Qt finds the target under
    // the point, 4 pixels in from the bottom right corner, as for a real click.
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                      QPoint(window->width() - 4, window->height() - 4));
    pump();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* about = menu->actions().value(menu->actions().size() - 1);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QStringLiteral("&About Quenlor Stripewright..."));
    EXPECT_TRUE(menu->actions().value(menu->actions().size() - 2)->isSeparator());

    QStringList labels;
    bool modal = false;
    QAccessible::Role role = QAccessible::NoRole;
    // Set up before the entry is triggered, since the About box runs its own loop. What it finds
    // is copied into locals, because the box is gone by the time the checks after the loop run.
    ui_test::when([&] {
        QWidget* box = ui_test::find_window(QStringLiteral("About Quenlor Stripewright"));
        if (box == nullptr)
            return false;
        modal = box->isModal();
        role = QAccessible::queryAccessibleInterface(box)->role();
        for (QLabel* label : box->findChildren<QLabel*>())
            labels << label->text();
        auto* ok = box->findChild<QPushButton*>();
        EXPECT_EQ(ok->text(), QStringLiteral("OK"));
        QTest::mouseClick(ok, Qt::LeftButton);
        return true;
    });
    about->trigger();
    menu->close();
    pump(); // runs the About box's own loop until OK ends it

    EXPECT_TRUE(modal);
    EXPECT_EQ(role, QAccessible::Dialog) << "a screen reader reads a dialog's texts";
    EXPECT_TRUE(labels.contains(QStringLiteral("Stripewright, Version 1.0")));
    EXPECT_EQ(ui_test::find_window(QStringLiteral("About Quenlor Stripewright")), nullptr);
    EXPECT_NE(dlg.m_hWnd, nullptr) << "the main dialog goes on";
    EXPECT_FALSE(dlg.HasEnded());
}

// Uses DoModal and not the fixture, since the value it returns is what is checked: IDCANCEL for
// Escape and IDOK for Enter.
TEST(MainDialogKeys, EscapeAndEnterEndTheDialogWithoutClosingIt) {
    struct Case {
        const char* what;
        int id;
        Qt::Key key;
        INT_PTR result;
    };
    for (const Case& c :
         {Case{"Escape in the interface combo", IDC_COMBO_INTERFACE, Qt::Key_Escape, IDCANCEL},
          Case{"Enter in a sentinel edit", IDC_EDIT_T2_START, Qt::Key_Return, IDOK}}) {
        SCOPED_TRACE(c.what);
        CT830StripewrightDlg dlg;
        soon([&] {
            QWidget* target = afx::ui::widget_for(dlg.GetDlgItem(c.id)->m_hWnd);
            // An editable combo takes its keys in its line edit, so the key is sent there.
            if (auto* box = qobject_cast<QComboBox*>(target))
                target = box->lineEdit();
            QTest::keyClick(target, c.key);
        });
        // Queued after the key press as a way out. If the key did not end the dialog, this ends it
        // with -77, which matches neither expected result, so the test fails instead of hanging.
        soon([&] {
            if (!dlg.HasEnded())
                dlg.EndDialog(-77);
        });
        EXPECT_EQ(dlg.DoModal(), c.result);
    }
}

// Dialog units to pixels as dialogs define them: the average width of the alphabet's letters
// (rounded to whole pixels) over 4 and the font's height over 8, rounded half away from zero.
struct Units {
    explicit Units(const QFont& font) {
        const QFontMetrics metrics(font);
        const int letters = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        // The text has 52 letters, so this is the average width rounded to the nearest pixel in
        // whole numbers. A total of 338 gives 338 / 26 = 13, then 14 / 2 = 7, for an average of
        // 6.5.
        cx = (letters / 26 + 1) / 2;
        cy = metrics.height();
    }
    // Dividing by 4.0 keeps the fraction for lround: with cx at 7, 50 units are 350 / 4.0 = 87.5
    // and become 88 pixels.
    int x(int dlu) const { return static_cast<int>(std::lround(dlu * cx / 4.0)); }
    int y(int dlu) const { return static_cast<int>(std::lround(dlu * cy / 8.0)); }
    int cx, cy;
};

// Pairs the controls with the template's items by index, so it relies on dialog_controls giving
// them in template order. The count is asserted first to keep the index in range. A failed
// assertion leaves only this function, and the caller goes on.
void expect_template_layout(HWND dialog, UINT templateId) {
    const afx::DialogTemplate* tmpl = afx::find_dialog_template(templateId);
    ASSERT_NE(tmpl, nullptr);
    QWidget* window = afx::ui::widget_for(dialog);
    const Units units(window->font());
    ASSERT_GT(units.cx, 0);
    EXPECT_EQ(window->size(), QSize(units.x(tmpl->cx), units.y(tmpl->cy)));
    const std::vector<HWND> controls = afx::ui::dialog_controls(dialog);
    ASSERT_EQ(controls.size(), static_cast<std::size_t>(tmpl->itemCount));
    for (int i = 0; i < tmpl->itemCount; ++i) {
        const afx::DialogItem& item = tmpl->items[i];
        SCOPED_TRACE(testing::Message() << "control " << i + 1 << " (id " << item.id << ")");
        // Position and size are rounded separately, so a right edge can differ from the rounded
        // sum. With cx at 7, x 3 and width 3 give 5 + 5 = 10 pixels, while x(6) is 11.
        const QRect expected(units.x(item.x), units.y(item.y), units.x(item.cx), units.y(item.cy));
        const QRect actual = afx::ui::widget_for(controls[i])->geometry();
        if (item.windowClass == afx::ControlClass::ComboBox) {
            // The template's height is the dropped list's; the field is as high as it needs.
            EXPECT_EQ(actual.topLeft(), expected.topLeft());
            EXPECT_EQ(actual.width(), expected.width());
            EXPECT_GT(actual.height(), 0);
            EXPECT_LE(actual.height(), expected.height());
        } else if ((item.style & SS_TYPEMASK) == SS_ICON &&
                   item.windowClass == afx::ControlClass::Static) {
            // An icon keeps its place but is 32 by 32 pixels whatever size the template gives. The
            // class is tested along with the style, since the same low style bits mean other
            // things for other control classes.
            EXPECT_EQ(actual, QRect(expected.topLeft(), QSize(32, 32)));
        } else {
            EXPECT_EQ(actual, expected);
        }
    }
}

TEST_F(MainDialog, EveryControlSitsAtItsTemplateRectangle) {
    ASSERT_EQ(afx::find_dialog_template(IDD_MAIN_DIALOG)->itemCount, 58);
    expect_template_layout(dlg.m_hWnd, IDD_MAIN_DIALOG);
    const QFont font = afx::ui::widget_for(dlg.m_hWnd)->font();
    // 10 * 96 / 72 is 13.3, rounded to 13.
    EXPECT_EQ(font.pixelSize(), 13) << "10 points at 96 pixels per inch";
    // The family can be checked only where the font is installed. QFontInfo tells which font is
    // really used, where QFont would only repeat what was asked for.
    if (QFontDatabase::hasFamily(QStringLiteral("Carlito"))) {
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Carlito"));
    }
}

TEST(AboutBox, ControlsSitAtTheirTemplateRectanglesInTheDesktopFont) {
    CAboutDlg about;
    // The window exists only while DoModal runs, so the checks run from its loop. EndDialog comes
    // last and is reached even when a layout assertion fails, so DoModal returns.
    soon([&] {
        expect_template_layout(about.m_hWnd, IDD_ABOUTBOX);
        const QFont font = afx::ui::widget_for(about.m_hWnd)->font();
        // 8 * 96 / 72 is 10.7, rounded to 11.
        EXPECT_EQ(font.pixelSize(), 11) << "8 points at 96 pixels per inch";
        EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        about.EndDialog(IDOK);
    });
    EXPECT_EQ(about.DoModal(), IDOK);
}

TEST_F(MainDialog, MinimizedWindowPaintsItsIconCentred) {
    QWidget* window = afx::ui::widget_for(dlg.m_hWnd);
    const QImage icon = window->windowIcon()
                            .pixmap(QSize(32, 32), 1.0)
                            .toImage()
                            .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), QSize(32, 32));
    // Draws the window's own background without its children. Whatever the window leaves unpainted
    // stays magenta, so the later check at pixel (2, 2) proves that the background was painted.
    auto paint = [window] {
        QImage image(window->size(), QImage::Format_ARGB32);
        image.fill(Qt::magenta);
        window->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return image;
    };
    // Compares only the fully opaque pixels, since the others are blended with the background.
    // More than 100 of them must exist, so an almost empty icon cannot pass by having nothing to
    // compare.
    auto iconPixelsMatch = [&icon](const QImage& image, int x0, int y0) {
        int opaque = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (qAlpha(icon.pixel(x, y)) == 255) {
                    ++opaque;
                    if (image.pixel(x0 + x, y0 + y) != icon.pixel(x, y))
                        return false;
                }
        return opaque > 100;
    };
    // Adding 1 rounds a half pixel up: a width of 401 gives 370 / 2 = 185, and 400 gives 369 / 2 =
    // 184.
    const int x0 = (window->width() - 32 + 1) / 2;
    const int y0 = (window->height() - 32 + 1) / 2;

    // Checked before minimizing, so that the match afterwards can only come from the minimized
    // state.
    EXPECT_FALSE(iconPixelsMatch(paint(), x0, y0)) << "a normal window paints no icon";
    window->showMinimized();
    pump();
    ASSERT_TRUE(dlg.IsIconic());
    const QImage minimized = paint();
    EXPECT_TRUE(iconPixelsMatch(minimized, x0, y0));
    EXPECT_EQ(minimized.pixel(2, 2), window->palette().window().color().rgba())
        << "the background is erased first";
    EXPECT_EQ(dlg.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(dlg.m_hIcon));
    window->showNormal();
    pump();
}

TEST(Application, InitInstanceRunsTheDialogModallyAndReturnsFalse) {
    EXPECT_EQ(theApp.m_dwRestartManagerSupportFlags, AFX_RESTART_MANAGER_SUPPORT_RESTART);
    bool mainIsTheDialog = false;
    bool modal = false;
    // InitInstance blocks until the dialog ends, so the main window is examined from inside its
    // loop and the findings are kept in locals. A failed ASSERT here leaves only this lambda; the
    // dialog is then ended by the next action.
    soon([&] {
        mainIsTheDialog = dynamic_cast<CT830StripewrightDlg*>(theApp.m_pMainWnd) != nullptr;
        QWidget* window = ui_test::find_window(QStringLiteral("Stripewright v1_0"));
        ASSERT_NE(window, nullptr);
        modal = window->isModal();
        QTest::keyClick(window->focusWidget() != nullptr ? window->focusWidget() : window,
                        Qt::Key_Escape);
    });
    // Ends the dialog if Escape did not, so that InitInstance returns. The cast gives nullptr when
    // the main window is missing or is no dialog, and then nothing is done.
    soon([&] {
        auto* dialog = dynamic_cast<CDialog*>(theApp.m_pMainWnd);
        if (dialog != nullptr && !dialog->HasEnded())
            dialog->EndDialog(-77);
    });
    // In MFC a false return means the program exits without entering the main message loop, which
    // is right once the dialog has closed.
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_TRUE(mainIsTheDialog);
    EXPECT_TRUE(modal);
    EXPECT_EQ(theApp.m_strRegistryKey, u"Local AppWizard-Generated Applications");
    EXPECT_EQ(ui_test::find_window(QStringLiteral("Stripewright v1_0")), nullptr);
}

} // namespace
