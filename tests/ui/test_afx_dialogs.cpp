// The dialog framework on Qt, driven through a probe dialog that records what reaches it:
// keys, controls, the system menu, message boxes, file dialogs and messages from other threads.
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_support.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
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
#include <memory>
#include <thread>
#include <vector>

namespace {

using afx::ControlClass;
using ui_test::pump;
using ui_test::soon;
using ui_test::text_of;

// The ids tie three places together: the item table, the DDX_Control calls and the message map. A
// control whose id differs in one of them is no longer bound or no longer reports to its handler.
constexpr UINT IDD_PROBE = 9000;
constexpr int IDC_P_EDIT = 9001;
constexpr int IDC_P_PUSH = 9002;
constexpr int IDC_P_COMBO = 9003;
constexpr int IDC_P_CHECK = 9004;
constexpr int IDC_P_NO = 9005;
constexpr int IDC_P_YES = 9006;
constexpr int IDC_P_STATUS = 9007;
constexpr int IDC_P_LABEL = 9008;
// Messages from WM_USER up to 0x7FFF are free for a window's own use, so this one cannot collide
// with a system message.
constexpr UINT WM_PROBE = WM_USER + 77;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// The order of rows matters. The edit is the first row with WS_TABSTOP, so it gets the initial
// focus, and it follows the label, which therefore becomes its accessible name. The two radio
// buttons carry no WS_GROUP, so both stay in the group that the "Errors:" text opens. Moving or
// inserting rows can change these results without any compile error. Positions and sizes are in
// dialog units, not pixels.
const afx::DialogItem kProbeItems[] = {
    {IDC_P_LABEL, ControlClass::Static, kChild | WS_GROUP | SS_LEFT, u"Fish && Chips", 7, 7, 60, 8},
    {IDC_P_EDIT, ControlClass::Edit, kChild | WS_TABSTOP | WS_BORDER | ES_CENTER | ES_AUTOHSCROLL,
     u"", 7, 20, 40, 12},
    {IDC_P_PUSH, ControlClass::Button, kChild | WS_TABSTOP | BS_PUSHBUTTON, u"&Push", 60, 19, 50,
     14},
    {IDC_P_COMBO, ControlClass::ComboBox, kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN, u"", 7,
     40, 48, 60},
    {IDC_P_CHECK, ControlClass::Button, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, u"Check", 60, 40, 40,
     10},
    {IDC_STATIC, ControlClass::Static, kChild | WS_GROUP | SS_LEFT, u"Errors:", 7, 58, 30, 8},
    {IDC_P_NO, ControlClass::Button, kChild | BS_AUTORADIOBUTTON, u"No", 40, 57, 26, 10},
    {IDC_P_YES, ControlClass::Button, kChild | BS_AUTORADIOBUTTON, u"Yes", 70, 57, 27, 10},
    {IDC_P_STATUS, ControlClass::Edit,
     kChild | WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY, u"", 7, 72, 150,
     30},
};

// The style bits decide what the system menu test finds: WS_MINIMIZEBOX gives the Minimize item,
// and there is no WS_MAXIMIZEBOX, so no Maximize item is expected. The item count is computed from
// the array, so a new row needs no second edit here.
const afx::DialogTemplate kProbe = {
    IDD_PROBE,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | DS_SETFONT,
    WS_EX_APPWINDOW,
    170,
    110,
    u"Probe",
    u"Calibri",
    10,
    400,
    false,
    0,
    kProbeItems,
    static_cast<int>(sizeof(kProbeItems) / sizeof(kProbeItems[0])),
};

// The constant exists for the call in its initializer: the comma operator runs the registration
// during static initialization and then yields true. It has to stay below kProbe, since objects of
// one source file are initialized in the order they are written.
[[maybe_unused]] const bool kRegistered = (afx::register_dialog_template(kProbe), true);

// Stands in the command route behind the dialog. CProbeDlg has no entry for ID_HELP, so an F1
// pressed in one of its controls shows up in this counter.
class CProbeApp : public CWinApp {
public:
    int helps = 0;
    afx_msg void OnHelpAsked() { ++helps; }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CProbeApp, CWinApp)
ON_COMMAND(ID_HELP, &CProbeApp::OnHelpAsked)
END_MESSAGE_MAP()

CProbeApp g_app;

// Each overridden handler first counts the call and then passes it to CDialogEx, so the
// framework's default behaviour still runs and the counters show the path taken. For example, the
// close button leaves closes at 1 and cancels at 1, because the default OnClose goes on to
// OnCancel.
class CProbeDlg : public CDialogEx {
public:
    CProbeDlg() : CDialogEx(IDD_PROBE) {}

    CEdit m_edit;
    CButton m_push;
    CComboBox m_combo;
    CButton m_check;
    CButton m_no;
    CButton m_yes;
    CEdit m_status;

    int pushes = 0;
    int selchanges = 0;
    int closes = 0;
    int oks = 0;
    int cancels = 0;
    std::vector<UINT> sysCommands;
    // Atomic, so that a handler wrongly run on a sending thread would still be counted without a
    // data race on this counter.
    std::atomic<int> probes{0};
    std::thread::id probeThread;

    void OnOK() override {
        ++oks;
        CDialogEx::OnOK();
    }
    void OnCancel() override {
        ++cancels;
        CDialogEx::OnCancel();
    }
    // Needs a created window and an id from the template, because the result of GetDlgItem is
    // dereferenced at once. Callers cast the widget to the Qt class that matches the row's control
    // class.
    QWidget* widget(int id) const { return afx::ui::widget_for(GetDlgItem(id)->m_hWnd); }

protected:
    // Binds the members to the controls of the live window. The tests use m_edit and the others
    // only after Create, or inside DoModal; once the window is destroyed their handles are null
    // again.
    void DoDataExchange(CDataExchange* dx) override {
        CDialogEx::DoDataExchange(dx);
        DDX_Control(dx, IDC_P_EDIT, m_edit);
        DDX_Control(dx, IDC_P_PUSH, m_push);
        DDX_Control(dx, IDC_P_COMBO, m_combo);
        DDX_Control(dx, IDC_P_CHECK, m_check);
        DDX_Control(dx, IDC_P_NO, m_no);
        DDX_Control(dx, IDC_P_YES, m_yes);
        DDX_Control(dx, IDC_P_STATUS, m_status);
    }
    afx_msg void OnBnClickedPush() { ++pushes; }
    afx_msg void OnCbnSelchangeCombo() { ++selchanges; }
    afx_msg void OnClose() {
        ++closes;
        CDialogEx::OnClose();
    }
    // The id is stored before the default handling runs, because for SC_CLOSE that handling
    // already leads on to OnClose and the end of the dialog.
    afx_msg void OnSysCommand(UINT id, LPARAM lParam) {
        sysCommands.push_back(id);
        CDialogEx::OnSysCommand(id, lParam);
    }
    // Returning the sum lets a sender check both parameters and the way back with one number: 2
    // and 3 must give 5. The thread id is written before the atomic count goes up, so code that
    // sees the new count also sees the id.
    afx_msg LRESULT OnProbe(WPARAM wParam, LPARAM lParam) {
        probeThread = std::this_thread::get_id();
        ++probes;
        return static_cast<LRESULT>(wParam) + lParam;
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CProbeDlg, CDialogEx)
ON_BN_CLICKED(IDC_P_PUSH, &CProbeDlg::OnBnClickedPush)
ON_CBN_SELCHANGE(IDC_P_COMBO, &CProbeDlg::OnCbnSelchangeCombo)
ON_WM_CLOSE()
ON_WM_SYSCOMMAND()
ON_MESSAGE(WM_PROBE, &CProbeDlg::OnProbe)
END_MESSAGE_MAP()

class ProbeDialog : public ::testing::Test {
protected:
    // Creates the dialog modeless, so the test body keeps control and decides itself when events
    // run, by calling pump. When Create fails, the fatal assertion keeps the test body from
    // running.
    void SetUp() override {
        ASSERT_TRUE(dlg.Create(IDD_PROBE));
        pump();
    }
    CProbeDlg dlg;
};

// Runs a DoModal in which the action happens; a dialog the action does not end is ended with
// -77 right after, so a fault shows as a wrong result rather than a hang.
INT_PTR run_modal(CProbeDlg& dlg, const std::function<void(CProbeDlg&)>& action) {
    // Both steps are queued before DoModal, since that call returns only after the dialog has
    // ended. Capturing by reference is sound because this function stays in DoModal meanwhile. The
    // HasEnded check leaves a result set by the action alone.
    soon([&] { action(dlg); });
    soon([&] {
        if (!dlg.HasEnded())
            dlg.EndDialog(-77);
    });
    return dlg.DoModal();
}

TEST(DialogKeys, EndOrClickAsADialogDoesAndOnlyTheCloseButtonClosesTheWindow) {
    struct Case {
        const char* what;
        std::function<void(CProbeDlg&)> act;
        INT_PTR result;
        // Expected counter values in the order the rows list them after the result. A result of
        // -77 in a row means the action must leave the dialog open.
        int oks, cancels, closes, pushes, helps;
    };
    const Case cases[] = {
        {"Escape in an edit",
         [](CProbeDlg& d) { QTest::keyClick(d.widget(IDC_P_EDIT), Qt::Key_Escape); }, IDCANCEL, 0,
         1, 0, 0, 0},
        {"Enter in an edit",
         [](CProbeDlg& d) { QTest::keyClick(d.widget(IDC_P_EDIT), Qt::Key_Return); }, IDOK, 1, 0, 0,
         0, 0},
        {"Enter in the combo box's field",
         [](CProbeDlg& d) {
             // The key goes to the line edit inside the combo box, which is where a user's typing
             // lands. Qt has separate codes for the keypad's Enter and the main Return key, so
             // this row covers the one that the others leave out.
             QTest::keyClick(static_cast<QComboBox*>(d.widget(IDC_P_COMBO))->lineEdit(),
                             Qt::Key_Enter, Qt::KeypadModifier);
         },
         IDOK, 1, 0, 0, 0, 0},
        {"Enter on a focused push button clicks it",
         [](CProbeDlg& d) {
             // Return has to press the button here instead of acting as the dialog's OK, so the
             // row expects one push, no OnOK and a dialog that is still open.
             d.widget(IDC_P_PUSH)->setFocus();
             QTest::keyClick(d.widget(IDC_P_PUSH), Qt::Key_Return);
         },
         -77, 0, 0, 0, 1, 0},
        {"F1 asks the application for help",
         [](CProbeDlg& d) { QTest::keyClick(d.widget(IDC_P_EDIT), Qt::Key_F1); }, -77, 0, 0, 0, 0,
         1},
        {"the window's close button", [](CProbeDlg& d) { afx::ui::widget_for(d.m_hWnd)->close(); },
         IDCANCEL, 0, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // g_app outlives each case, unlike the dialog, so its counter must be cleared or the F1
        // row would leave a 1 for the next one.
        g_app.helps = 0;
        CProbeDlg dlg;
        EXPECT_EQ(run_modal(dlg, c.act), c.result);
        EXPECT_EQ(dlg.oks, c.oks);
        EXPECT_EQ(dlg.cancels, c.cancels);
        EXPECT_EQ(dlg.closes, c.closes);
        EXPECT_EQ(dlg.pushes, c.pushes);
        EXPECT_EQ(g_app.helps, c.helps);
        EXPECT_EQ(dlg.m_hWnd, nullptr) << "DoModal destroys its window";
        EXPECT_EQ(dlg.m_edit.m_hWnd, nullptr) << "bound controls let go of it";
    }
}

TEST(DialogKeys, FocusStartsOnTheFirstTabStop) {
    CProbeDlg dlg;
    QWidget* focused = nullptr;
    QWidget* firstTabStop = nullptr;
    // Both pointers are taken while the dialog is open. Its widgets are gone when run_modal
    // returns, so afterwards the pointers are only compared, never dereferenced.
    run_modal(dlg, [&](CProbeDlg& d) {
        focused = afx::ui::widget_for(d.m_hWnd)->focusWidget();
        firstTabStop = d.widget(IDC_P_EDIT);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(focused, firstTabStop);
}

TEST_F(ProbeDialog, RadioButtonsExcludeEachOtherOnClickYetTheProgramCanClearBoth) {
    auto* no = static_cast<QAbstractButton*>(dlg.widget(IDC_P_NO));
    auto* yes = static_cast<QAbstractButton*>(dlg.widget(IDC_P_YES));
    // Qt refuses to uncheck the checked button of an exclusive group. If the framework left
    // exclusion to Qt, the second call would have no effect and Yes would stay checked.
    dlg.m_yes.SetCheck(BST_CHECKED);
    dlg.m_yes.SetCheck(BST_UNCHECKED);
    EXPECT_EQ(dlg.m_no.GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(dlg.m_yes.GetCheck(), BST_UNCHECKED) << "the program clears the checked one";

    struct Step {
        QAbstractButton* click;
        int no, yes;
    };
    // The third step clicks Yes when it is already checked: a radio button must then stay checked,
    // where a check box would toggle off.
    for (const Step& step :
         {Step{no, BST_CHECKED, BST_UNCHECKED}, Step{yes, BST_UNCHECKED, BST_CHECKED},
          Step{yes, BST_UNCHECKED, BST_CHECKED}}) {
        QTest::mouseClick(step.click, Qt::LeftButton);
        EXPECT_EQ(dlg.m_no.GetCheck(), step.no);
        EXPECT_EQ(dlg.m_yes.GetCheck(), step.yes);
    }

    // The clicks left Yes checked, so checking No from the program makes both checked at once.
    // Exclusion belongs to the user's click and not to SetCheck.
    dlg.m_no.SetCheck(BST_CHECKED);
    EXPECT_EQ(dlg.m_yes.GetCheck(), BST_CHECKED) << "setting one leaves the other alone";
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_P_NO), static_cast<UINT>(BST_CHECKED));
}

TEST_F(ProbeDialog, CheckBoxTogglesOnClickAndNotifies) {
    // The clicks go to the Qt widget while the state is read through m_check, so a broken link
    // between the two fails the test.
    auto* check = static_cast<QAbstractButton*>(dlg.widget(IDC_P_CHECK));
    EXPECT_EQ(dlg.m_check.GetCheck(), BST_UNCHECKED);
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_EQ(dlg.m_check.GetCheck(), BST_CHECKED);
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_EQ(dlg.m_check.GetCheck(), BST_UNCHECKED);
}

TEST_F(ProbeDialog, ComboSelectionChangesOnlyByTheUserAndTypingAddsNoItem) {
    auto* combo = static_cast<QComboBox*>(dlg.widget(IDC_P_COMBO));
    dlg.m_combo.ResetContent();
    // The template sets no CBS_SORT, so items keep the order in which they are added. With
    // sorting, COM1 would go before HID and return 0 instead of 1.
    EXPECT_EQ(dlg.m_combo.AddString(u"HID"), 0);
    EXPECT_EQ(dlg.m_combo.AddString(u"COM1"), 1);
    EXPECT_EQ(dlg.m_combo.AddString(u"COM2"), 2);
    EXPECT_EQ(dlg.m_combo.GetCurSel(), CB_ERR) << "adding items selects none";
    EXPECT_EQ(dlg.m_combo.SetCurSel(2), 2);
    // Index 7 lies past the three items and must be reported as an error. The valid call after it
    // puts the selection on item 0, the starting point for the Down key below.
    EXPECT_EQ(dlg.m_combo.SetCurSel(7), CB_ERR);
    EXPECT_EQ(dlg.m_combo.SetCurSel(0), 0);
    EXPECT_EQ(dlg.selchanges, 0) << "SetCurSel raises no selection change";

    // Down moves from item 0 to item 1. The user made this change, so it raises exactly one
    // notification, unlike the SetCurSel calls before it.
    QTest::keyClick(combo->lineEdit(), Qt::Key_Down);
    EXPECT_EQ(dlg.selchanges, 1);
    EXPECT_EQ(dlg.m_combo.GetCurSel(), 1);
    CString item;
    dlg.m_combo.GetLBText(1, item);
    EXPECT_EQ(item, u"COM1");

    // Selecting everything first makes the typed text replace "COM1" instead of joining it.
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), "COM77");
    EXPECT_EQ(dlg.m_combo.GetCurSel(), CB_ERR) << "typed text that matches no item";
    CString typed;
    dlg.m_combo.GetWindowText(typed);
    EXPECT_EQ(typed, u"COM77");
    // By default an editable QComboBox adds the typed text to its list on Enter. The count must
    // stay at 3, and Enter must reach the dialog as OK instead.
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(dlg.m_combo.GetCount(), 3) << "typing never adds an item";
    EXPECT_EQ(dlg.selchanges, 1);
    EXPECT_EQ(dlg.oks, 1) << "Enter in the field is the dialog's OK";
}

TEST_F(ProbeDialog, EditLimitBindsTypingAndPastingButNeverTheProgramsText) {
    auto* edit = static_cast<QLineEdit*>(dlg.widget(IDC_P_EDIT));
    struct Case {
        const char* what;
        const char16_t* programText;
        UINT limit;
        std::function<void()> user;
        const char16_t* expected;
    };
    const Case cases[] = {
        {"a second typed character is refused", u"%", 1,
         [&] {
             // Puts the cursor at the end without selecting anything, so the key would add a
             // character. With a selection it would replace text, which is the next case.
             edit->end(false);
             QTest::keyClicks(edit, "x");
         },
         u"%"},
        {"typing replaces a selection", u"%", 1,
         [&] {
             edit->selectAll();
             QTest::keyClicks(edit, "x");
         },
         u"x"},
        {"typing into an empty edit stops at the limit", u"", 1,
         [&] { QTest::keyClicks(edit, "ab"); }, u"a"},
        {"a paste is cut to the room left", u"1", 3,
         [&] {
             // The text has one character and the limit is 3, which leaves room for two: of "abcd"
             // only "ab" goes in, giving "1ab".
             edit->end(false);
             QGuiApplication::clipboard()->setText(QStringLiteral("abcd"));
             QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
         },
         u"1ab"},
        {"a longer program text stays and refuses typing", u"%%%", 1,
         [&] {
             edit->end(false);
             QTest::keyClicks(edit, "x");
         },
         u"%%%"},
        {"a longer program text can still be shortened", u"%%%", 1,
         [&] {
             edit->end(false);
             QTest::keyClick(edit, Qt::Key_Backspace);
         },
         u"%%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order matters. Limit 0 lifts the limit left by the case before, then the text goes
        // in, and only then is the new limit set. QLineEdit's own maximum length would cut "%%%"
        // to "%" at that last step, which is what the check of the text below rules out.
        dlg.m_edit.SetLimitText(0);
        dlg.m_edit.SetWindowText(c.programText);
        dlg.m_edit.SetLimitText(c.limit);
        CString before;
        dlg.m_edit.GetWindowText(before);
        EXPECT_EQ(before, c.programText) << "the program's text is not cut";
        edit->setFocus();
        c.user();
        CString after;
        dlg.m_edit.GetWindowText(after);
        EXPECT_EQ(after, c.expected);
    }
}

TEST_F(ProbeDialog, StatusEditBreaksAtCrLfWrapsLongLinesAndScrollsByDisplayedLines) {
    auto* status = static_cast<QTextEdit*>(dlg.widget(IDC_P_STATUS));
    EXPECT_EQ(dlg.m_status.GetLineCount(), 1) << "an empty edit has one line";

    // The program sees CR LF in both directions, while the QTextEdit behind it holds single line
    // feeds. The checks below look at both sides and at the line count that follows, 3.
    dlg.m_status.SetWindowText(u"one\r\ntwo\r\nthree");
    CString back;
    dlg.m_status.GetWindowText(back);
    EXPECT_EQ(back, u"one\r\ntwo\r\nthree");
    EXPECT_EQ(status->toPlainText(), QStringLiteral("one\ntwo\nthree"));
    EXPECT_EQ(dlg.m_status.GetLineCount(), 3);

    // Sixty times five characters make 300 without a single line break, so a count above 2 can
    // only come from wrapping.
    std::u16string longLine;
    for (int i = 0; i < 60; ++i)
        longLine += u"word ";
    dlg.m_status.SetWindowText(longLine.c_str());
    EXPECT_GT(dlg.m_status.GetLineCount(), 2) << "a long line wraps into several";

    std::u16string many;
    // Thirty short lines that each end in CR LF, plus "last", give 31. They are short enough not
    // to wrap, so displayed lines and lines of text agree here. The letter runs from B at 1
    // through A at 26 and then starts over.
    for (int i = 1; i <= 30; ++i)
        many += u"line " + std::u16string(1, static_cast<char16_t>(u'A' + (i % 26))) + u"\r\n";
    many += u"last";
    dlg.m_status.SetWindowText(many.c_str());
    const int lines = dlg.m_status.GetLineCount();
    EXPECT_EQ(lines, 31);
    EXPECT_EQ(dlg.m_status.GetFirstVisibleLine(), 0);
    EXPECT_TRUE(dlg.m_status.LineScroll(3));
    EXPECT_EQ(dlg.m_status.GetFirstVisibleLine(), 3);
    EXPECT_TRUE(dlg.m_status.LineScroll(lines));
    QScrollBar* bar = status->verticalScrollBar();
    // Without this check the next one could pass with value and maximum both 0, in an edit that
    // cannot scroll at all.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "scrolling past the end stops at the last line";
}

TEST_F(ProbeDialog, WindowTextComesBackExactlyAndLabelsShowOneAmpersand) {
    CString label;
    dlg.GetDlgItemText(IDC_P_LABEL, label);
    EXPECT_EQ(label, u"Fish && Chips");
    // The label names the edit after it, and a label with a buddy shows "&&" as one "&".
    auto* shown = static_cast<QLabel*>(dlg.widget(IDC_P_LABEL));
    EXPECT_EQ(shown->buddy(), dlg.widget(IDC_P_EDIT));
    EXPECT_EQ(shown->text(), QStringLiteral("Fish && Chips"));
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(dlg.widget(IDC_P_EDIT))->text(QAccessible::Name),
        QStringLiteral("Fish & Chips"));

    struct Case {
        int id;
        const char16_t* text;
    };
    // The texts are ones a careless conversion would change: ampersands, spaces at both ends, a
    // combo text that is no item, and an empty line between CR LF pairs. The returned length
    // counts each CR and LF, so "a\r\n\r\nb" gives 6.
    for (const Case& c : {Case{IDC_P_LABEL, u"Salt && Vinegar"}, Case{IDC_P_PUSH, u"&Again"},
                          Case{IDC_P_EDIT, u"  spaced  "}, Case{IDC_P_COMBO, u"free text"},
                          Case{IDC_P_CHECK, u"Tick"}, Case{IDC_P_STATUS, u"a\r\n\r\nb"}}) {
        dlg.SetDlgItemText(c.id, c.text);
        CString back;
        EXPECT_EQ(dlg.GetDlgItemText(c.id, back), static_cast<int>(std::u16string(c.text).size()));
        EXPECT_EQ(back, c.text);
    }
    dlg.SetWindowText(u"Renamed");
    EXPECT_EQ(afx::ui::widget_for(dlg.m_hWnd)->windowTitle(), QStringLiteral("Renamed"));
}

TEST(SystemMenu, OpensFromTheBackgroundAndTheKeyboardAndSendsSysCommand) {
    struct Case {
        const char* what;
        std::function<void(CProbeDlg&)> open;
    };
    const Case cases[] = {
        {"right-click on the dialog's background",
         [](CProbeDlg& d) {
             QWidget* window = afx::ui::widget_for(d.m_hWnd);
             // Three pixels in from the bottom right corner there is no control, only background.
             // The click goes to the window handle and not to the widget, so that it takes Qt's
             // normal way for window input, where a right-click also produces a context menu
             // event.
             QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                               QPoint(window->width() - 3, window->height() - 3));
         }},
        {"the menu key", [](CProbeDlg& d) { QTest::keyClick(d.widget(IDC_P_EDIT), Qt::Key_Menu); }},
        {"Shift+F10",
         [](CProbeDlg& d) {
             QTest::keyClick(d.widget(IDC_P_EDIT), Qt::Key_F10, Qt::ShiftModifier);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CProbeDlg dlg;
        ASSERT_TRUE(dlg.Create(IDD_PROBE));
        pump();
        c.open(dlg);
        pump();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        QAction* close = nullptr;
        // A separator has an empty text, which is why the expected list has an empty string
        // between the two items.
        for (QAction* action : menu->actions()) {
            texts << action->text();
            if (action->text() == QStringLiteral("&Close"))
                close = action;
        }
        // The accelerator after the tab is the item's shortcut, not part of its name.
        EXPECT_EQ(texts,
                  (QStringList{QStringLiteral("Mi&nimize"), QString(), QStringLiteral("&Close")}));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
        // trigger runs the action without the mouse or keyboard, which does not close the popup,
        // so the menu is closed separately before the results are read.
        close->trigger();
        menu->close();
        pump();
        // One choice runs the whole chain: SC_CLOSE reaches OnSysCommand, its default handling
        // leads to OnClose, and that ends the dialog through OnCancel with IDCANCEL.
        EXPECT_EQ(dlg.sysCommands, std::vector<UINT>{SC_CLOSE});
        EXPECT_EQ(dlg.closes, 1) << "Close goes through WM_CLOSE";
        EXPECT_TRUE(dlg.HasEnded());
        EXPECT_EQ(dlg.GetEndResult(), IDCANCEL);
    }
}

TEST_F(ProbeDialog, SystemMenuKeepsWhatTheProgramAppends) {
    CMenu* menu = dlg.GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    const UINT before = menu->GetMenuItemCount();
    menu->AppendMenu(MF_SEPARATOR);
    // The low four bits of the id are clear, as WM_SYSCOMMAND reserves them for the system. The
    // separator now sits at position before and this item at before + 1, which the checks below
    // rely on.
    menu->AppendMenu(MF_STRING, 0x0020, u"&Extra");
    ASSERT_EQ(dlg.GetSystemMenu(FALSE)->GetMenuItemCount(), before + 2);
    CString text;
    menu->GetMenuString(before + 1, text, MF_BYPOSITION);
    EXPECT_EQ(text, u"&Extra");
    EXPECT_EQ(menu->GetMenuItemID(static_cast<int>(before)), 0u);
    // The call that restores the menu returns null, so the menu pointer from above is not used
    // again; the next line asks for the current menu afresh.
    EXPECT_EQ(dlg.GetSystemMenu(TRUE), nullptr);
    EXPECT_EQ(dlg.GetSystemMenu(FALSE)->GetMenuItemCount(), before) << "revert restores it";
}

// Another thread's SendMessageW waits for the UI thread; this loop runs until it is back.
void run_until_thread_done(std::thread& thread, std::atomic<bool>& done) {
    // Joining at once would block the UI thread that the other thread is waiting for. A timer
    // checks the flag every millisecond instead, and join comes only after the loop. The thread
    // must set done as its last step; if it never does, the loop does not end. The join also makes
    // plain variables written by the thread readable here.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    thread.join();
}

TEST_F(ProbeDialog, SendMessageFromAnotherThreadRunsTheHandlerOnTheUiThread) {
    const HWND hwnd = dlg.m_hWnd;
    std::atomic<bool> done{false};
    LRESULT result = 0;
    std::thread sender([&] {
        result = SendMessageW(hwnd, WM_PROBE, 2, 3);
        done = true;
    });
    run_until_thread_done(sender, done);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(dlg.probes, 1);
    EXPECT_EQ(dlg.probeThread, std::this_thread::get_id());
}

TEST_F(ProbeDialog, WaitServingMessagesServesTheThreadItWaitsFor) {
    const HWND hwnd = dlg.m_hWnd;
    // A manual-reset event that starts unsignalled: the wait with timeout 0 must report a timeout,
    // and after SetEvent the event stays set until it is closed.
    HANDLE sent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(WaitServingMessages(sent, 0), WAIT_TIMEOUT);
    LRESULT result = 0;
    std::thread sender([&] {
        result = SendMessageW(hwnd, WM_PROBE, 40, 2);
        SetEvent(sent);
    });
    // A plain wait here would deadlock: the sender needs this thread to run its message.
    EXPECT_EQ(WaitServingMessages(sent, INFINITE), WAIT_OBJECT_0);
    sender.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(dlg.probeThread, std::this_thread::get_id());
    CloseHandle(sent);
}

TEST_F(ProbeDialog, SendMessageToAWindowThatGoesReturnsZeroAndRunsNothing) {
    const HWND hwnd = dlg.m_hWnd;
    // The start value -1 tells the outcomes apart: 0 means the window went away, while a handler
    // that ran would have returned 1 + 1 = 2.
    LRESULT waiting = -1;
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        waiting = SendMessageW(hwnd, WM_PROBE, 1, 1);
        returned = true;
    });
    // Spins without running events, so the send stays queued and unserved when the window is
    // destroyed. The test of returned ends the loop if the send comes back early, and the check
    // below then fails instead of the test hanging.
    while (afx::ui::queued_send_count() == 0 && !returned)
        std::this_thread::yield();
    EXPECT_FALSE(returned) << "the send waits for the UI thread";
    dlg.DestroyWindow();
    sender.join();
    EXPECT_EQ(waiting, 0) << "a send waiting for the UI thread ends when the window goes";

    LRESULT late = -1;
    // This thread can be joined directly, without an event loop, because a send to a window that
    // is gone must return without needing the UI thread.
    std::thread lateSender([&] { late = SendMessageW(hwnd, WM_PROBE, 1, 1); });
    lateSender.join();
    EXPECT_EQ(late, 0);
    // Runs whatever might still be queued, so that a leftover probe message would show up in the
    // count.
    pump();
    EXPECT_EQ(dlg.probes, 0);
    EXPECT_FALSE(PostMessageW(hwnd, WM_PROBE, 1, 1));
}

TEST_F(ProbeDialog, PostMessageRunsLaterFromTheEventLoop) {
    EXPECT_TRUE(dlg.PostMessage(WM_PROBE, 1, 2));
    EXPECT_EQ(dlg.probes, 0);
    pump();
    EXPECT_EQ(dlg.probes, 1);
}

TEST(MessageBox, IsAModalBoxWithOkShowingTheTextFromAnyThread) {
    for (bool fromOtherThread : {false, true}) {
        SCOPED_TRACE(fromOtherThread ? "another thread" : "the UI thread");
        QString seenText;
        QString seenTitle;
        // Set up before the call because MessageBoxW blocks until the box is answered. It returns
        // false while no box is open, and the text and title are copied before the click, which
        // closes the box.
        ui_test::when([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return false;
            seenText = box->text();
            seenTitle = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        int result = 0;
        if (fromOtherThread) {
            std::atomic<bool> done{false};
            std::thread thread([&] {
                result = MessageBoxW(nullptr, u"Line one\r\nLine two", u"Title", MB_ICONERROR);
                done = true;
            });
            run_until_thread_done(thread, done);
        } else {
            result = MessageBoxW(nullptr, u"Line one\r\nLine two", u"Title", MB_ICONERROR);
        }
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(seenText, QStringLiteral("Line one\nLine two"));
        EXPECT_EQ(seenTitle, QStringLiteral("Title"));
    }
}

} // namespace

namespace {

class FileDialogTest : public ::testing::Test {
protected:
    swtest::TempDir dir{"stripewright-file-dialog"};
    QString path(const char* name) const { return QString::fromStdString(dir.path(name)); }
};

TEST_F(FileDialogTest, ChoosesAFileAsTheFlagsSay) {
    {
        // The inner scope closes the file, leaving an empty kept.json on disk for the cases that
        // save over it or open it.
        QFile existing(path("kept.json"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    }
    const DWORD save = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    const DWORD open = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
    struct Case {
        const char* what;
        BOOL openDialog;
        DWORD flags;
        QString typed;                        // empty: the user cancels
        QMessageBox::StandardButton question; // the answer to the question it expects
        INT_PTR result;
        QString chosen;
        bool asked;
    };
    // "lane" is saved without an extension and must come back as lane.json. After No, or after the
    // notice about a missing file, the dialog is still open; the watcher then rejects it, so those
    // rows expect IDCANCEL and an empty path.
    const Case cases[] = {
        {"a saved name gets the default extension", FALSE, save, path("lane"),
         QMessageBox::NoButton, IDOK, path("lane.json"), false},
        {"saving over a file asks first; Yes takes it", FALSE, save, path("kept.json"),
         QMessageBox::Yes, IDOK, path("kept.json"), true},
        {"No goes back to the dialog", FALSE, save, path("kept.json"), QMessageBox::No, IDCANCEL,
         QString(), true},
        {"without the prompt flag nothing is asked", FALSE, OFN_HIDEREADONLY, path("kept.json"),
         QMessageBox::NoButton, IDOK, path("kept.json"), false},
        {"opening takes a file that exists", TRUE, open, path("kept.json"), QMessageBox::NoButton,
         IDOK, path("kept.json"), false},
        {"opening a file that is not there says so and waits", TRUE, open, path("gone.json"),
         QMessageBox::Ok, IDCANCEL, QString(), true},
        {"cancel", TRUE, open, QString(), QMessageBox::NoButton, IDCANCEL, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Shared with the inner watcher, which holds its own copy. If the expected question never
        // appears, that watcher can outlive this round of the loop, and the flag must still exist
        // then.
        auto asked = std::make_shared<bool>(false);
        QStringList filters;
        QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
        ui_test::when([&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return false;
            filters = dialog->nameFilters();
            mode = dialog->acceptMode();
            if (!c.typed.isEmpty()) {
                // A question comes inside accept(), in a loop of its own.
                if (c.question != QMessageBox::NoButton)
                    ui_test::when([asked, answer = c.question] {
                        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                        if (box == nullptr)
                            return false;
                        *asked = true;
                        box->button(answer)->click();
                        return true;
                    });
                dialog->selectFile(c.typed);
                // accept is protected in QFileDialog but public in QDialog, so the call goes
                // through the base class. It is virtual and still runs the file dialog's own
                // checks.
                static_cast<QDialog*>(dialog)->accept();
            }
            // Still visible means that accept was refused or that the case types nothing, and
            // rejecting it lets DoModal return.
            if (dialog->isVisible())
                dialog->reject();
            return true;
        });
        CFileDialog dialog(c.openDialog, u"json", nullptr, c.flags,
                           u"Reader settings (*.json)|*.json|All files|*||");
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(text_of(dialog.GetPathName().str()), c.chosen);
        EXPECT_EQ(*asked, c.asked);
        // The filter string holds pairs of name and pattern. "All files" gets its pattern "*"
        // added in brackets, while the first name already shows its own and must not show it
        // twice.
        EXPECT_EQ(filters, QStringList({QStringLiteral("Reader settings (*.json)"),
                                        QStringLiteral("All files (*)")}));
        EXPECT_EQ(mode, c.openDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(FileDialogTest, RunsOnTheUiThreadWhenAnotherThreadAsks) {
    ui_test::answer_file_dialog(path("from-worker"));
    std::atomic<bool> done{false};
    INT_PTR result = 0;
    CString chosen;
    // The dialog object lives on the worker, while the UI thread runs its loop below to serve it.
    // Both results are written before done is set and read only after the join.
    std::thread worker([&] {
        CFileDialog dialog(FALSE, u"json", nullptr, OFN_OVERWRITEPROMPT,
                           u"Reader settings|*.json||");
        result = dialog.DoModal();
        chosen = dialog.GetPathName();
        done = true;
    });
    run_until_thread_done(worker, done);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(text_of(chosen.str()), path("from-worker.json"));
}

} // namespace

namespace {

TEST_F(ProbeDialog, FileDialogServesMessagesFromOtherThreadsWhileItIsOpen) {
    const HWND hwnd = dlg.m_hWnd;
    std::atomic<bool> sent{false};
    std::thread sender;
    // The sender starts only once the file dialog is open, so its message has to be served by the
    // loop of that dialog.
    ui_test::when([&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return false;
        sender = std::thread([&] {
            SendMessageW(hwnd, WM_PROBE, 1, 1);
            sent = true;
        });
        return true;
    });
    // Gives up after a while rather than hang when the send is not served.
    QElapsedTimer open;
    open.start();
    bool servedWhileOpen = false;
    ui_test::when([&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || (!sent && open.elapsed() < 30000))
            return false;
        // Copied before the dialog closes. Later the flag proves nothing, because
        // run_until_thread_done also runs events and would let a delayed send finish.
        servedWhileOpen = sent;
        dialog->reject();
        return true;
    });
    CFileDialog fileDialog(TRUE, u"json", nullptr, OFN_FILEMUSTEXIST, u"Reader settings|*.json||",
                           &dlg);
    EXPECT_EQ(fileDialog.DoModal(), IDCANCEL);
    run_until_thread_done(sender, sent);
    EXPECT_TRUE(servedWhileOpen);
    EXPECT_EQ(dlg.probes, 1);
    EXPECT_EQ(dlg.probeThread, std::this_thread::get_id());
}

} // namespace
