// The buttons that send one setting each, the reader's baud rate, and card text in auto read.
#include "tests/actions/dialog_rig.h"
#include "tests/ui/ui_support.h"

#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace actions_test {
namespace {

// Checks the buttons that send a single setting, the change of the reader's baud rate, and the
// card text shown in auto read. The setting buttons are clicked in two passes over one table:
// first with a reader that refuses everything, which must leave the dialog and the reader
// unchanged, then with one that accepts. The baud test follows the forced disconnect through to a
// working connection at the new rate. The card test swipes simulated cards and compares the status
// box with the bytes the reader sent.
class SettingCommands : public ::testing::TestWithParam<LinkKind> {};

TEST_P(SettingCommands, EachButtonReportsTheReadersAnswerAndARefusalChangesNothing) {
    DialogRig rig;
    t830sim::VirtualReader& reader = rig.reader();
    CT830StripewrightDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_MAIN_DIALOG));
    connect(dlg, GetParam());
    ASSERT_FALSE(enabled(dlg, IDC_BTN_CONNECT));

    // The two texts are for an accepted and a refused command; the last field checks the reader's
    // configuration afterwards and is null where the command changes none.
    struct Command {
        int button;
        const char16_t* done;
        const char16_t* failed;
        std::function<bool(const t830sim::Config&)> took;
    };
    // Builds a check for one value, which is captured by copy because the table keeps the check
    // after this call returns.
    auto output = [](int value) {
        return [value](const t830sim::Config& c) { return c.output_interface == value; };
    };
    auto readMode = [](int value) {
        return [value](const t830sim::Config& c) { return c.read_mode == value; };
    };
    const char16_t* const interfaceFailed = u"Set Magnetic Card Output Interface ...Fail!";
    const char16_t* const readModeFailed = u"Set Magnetic Card Read Mode ...Fail!";
    // In an order in which each button is still enabled: Command Read locks the settings.
    const Command commands[] = {
        {IDC_BTN_GET_VERSION, u"Firmware Version: T830P-SIM 1.00", u"Get Firmware Version ...Fail!",
         nullptr},
        {IDC_BTN_IF_USB_KEYBOARD, u"Set Magnetic Card Output Interface: USB_KEYBOARD ...OK!",
         interfaceFailed, output(2)},
        {IDC_BTN_IF_UART, u"Set Magnetic Card Output Interface: UART_RS232 ...OK!", interfaceFailed,
         output(1)},
        {IDC_BTN_IF_USB_HID, u"Set Magnetic Card Output Interface: USB_HID ...OK!", interfaceFailed,
         output(0)},
        // The factory configuration brings back UART output and no read mode.
        {IDC_BTN_RESET_CONFIG, u"Reset Magnetic Card Configuration ...OK!",
         u"Reset Magnetic Card Configuration ...Fail!",
         [](const t830sim::Config& c) { return c.output_interface == 1 && c.read_mode == 255; }},
        {IDC_BTN_AUTO_READ, u"Set Magnetic Card Read Mode: Auto Read ...OK!", readModeFailed,
         readMode(1)},
        {IDC_BTN_COMMAND_READ, u"Set Magnetic Card Read Mode: Command Read ...OK!", readModeFailed,
         readMode(0)},
    };

    // A refused command first: no state, check or text changes.
    reader.set_fault(fault(t830sim::FaultKind::ErrorStatus));
    // Taken once, before any click, so the comparison after the loop covers all the refused
    // commands together.
    const t830sim::Config before = reader.config();
    for (const Command& c : commands) {
        SCOPED_TRACE(testing::Message() << "refused: button " << c.button);
        click(dlg, c.button);
        EXPECT_EQ(status(dlg), c.failed);
        EXPECT_TRUE(enabled(dlg, IDC_CHK_TRACK1));
        // An accepted Command Read would clear this box and the sentinel, so they show whether the
        // dialog acted before it had the answer.
        EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_CHK_TRACK1), BST_CHECKED);
        EXPECT_EQ(text_of(dlg, IDC_EDIT_T1_START), u"%");
    }
    const size_t baudFrames = rig.frames_of(cmd::kSetBaudRate).size();
    // Over COM the request goes out and is refused; over HID none may go out. Both end in the same
    // failure text.
    if (GetParam() == Serial) {
        click(dlg, IDC_BTN_SET_BAUD);
        EXPECT_EQ(rig.frames_of(cmd::kSetBaudRate).size(), baudFrames + 1);
    } else {
        // The button is disabled over HID; its handler sends nothing without a COM link.
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_BTN_SET_BAUD, BN_CLICKED),
                        reinterpret_cast<LPARAM>(dlg.GetDlgItem(IDC_BTN_SET_BAUD)->m_hWnd));
        EXPECT_EQ(rig.frames_of(cmd::kSetBaudRate).size(), baudFrames);
    }
    EXPECT_EQ(status(dlg), u"Set Baud Rate ...Fail!");
    // A refused baud rate must not drop the link, unlike an accepted one, which closes the port.
    EXPECT_EQ(GetParam() == Serial ? dlg.m_bSerialConnected : dlg.m_bHidConnected, 1);
    EXPECT_FALSE(enabled(dlg, IDC_BTN_CONNECT));
    EXPECT_EQ(reader.config(), before);

    // Without this the second pass would still be refused, as the fault was set with no limit on
    // its answers.
    reader.set_fault({});
    // The interface buttons set 2, 1 and 0 in turn, so each click changes the value. Reset then
    // moves it from 0 back to 1, which a command without effect would not do.
    for (const Command& c : commands) {
        SCOPED_TRACE(testing::Message() << "taken: button " << c.button);
        click(dlg, c.button);
        EXPECT_EQ(status(dlg), c.done);
        // Calling an empty std::function throws, and Get Version has no check.
        if (c.took) {
            EXPECT_TRUE(c.took(reader.config()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, SettingCommands, ::testing::Values(Serial, Hid),
                         [](const auto& info) { return info.param == Serial ? "Com" : "Hid"; });

// An accepted rate closes the port, so the dialog has to fall back to its disconnected state and
// offer the new rate for the next Connect.
TEST(SetBaudRate, TheReaderTakesTheNewRateAndTheDialogReconnectsAtIt) {
    DialogRig rig;
    CT830StripewrightDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_MAIN_DIALOG));
    connect(dlg, Serial);
    ASSERT_EQ(status(dlg), u"Device Connected. COM3_115200");

    // Entry 4 of the list is 57600, as the texts and the reader's code below confirm.
    dlg.m_cboSetBaud.SetCurSel(4);
    click(dlg, IDC_BTN_SET_BAUD);
    EXPECT_EQ(status(dlg), u"Set Baud Rate: 57600 ...OK\r\nPlease Reconnect the device.");
    EXPECT_EQ(text_of(dlg, IDC_COMBO_BAUD), u"57600");
    EXPECT_EQ(dlg.m_bSerialConnected, 0);
    EXPECT_TRUE(com_port_is_free(kCom)) << "the port is closed";
    EXPECT_EQ(t830sim::rate_of_baud_code(rig.reader().config().baud_code), 57600u);
    // Every push button is listed, so the loop shows that Connect is the only one left enabled.
    const int pushButtons[] = {IDC_BTN_CONNECT,      IDC_BTN_DISCONNECT,      IDC_BTN_GET_VERSION,
                               IDC_BTN_COMMAND_READ, IDC_BTN_AUTO_READ,       IDC_BTN_GET_CONFIG,
                               IDC_BTN_SET_BAUD,     IDC_BTN_RESET_CONFIG,    IDC_BTN_IF_USB_HID,
                               IDC_BTN_IF_UART,      IDC_BTN_IF_USB_KEYBOARD, IDC_BTN_SET_FORMAT,
                               IDC_BTN_CLEAR};
    for (int id : pushButtons)
        EXPECT_EQ(enabled(dlg, id), id == IDC_BTN_CONNECT) << "button " << id;
    EXPECT_TRUE(enabled(dlg, IDC_COMBO_BAUD)) << "COM3 is still the chosen interface";

    click(dlg, IDC_BTN_CONNECT);
    EXPECT_EQ(status(dlg), u"Device Connected. COM3_57600");
    // A command after the reconnect proves that both ends use the new rate, which the connection
    // text alone would not.
    click(dlg, IDC_BTN_GET_VERSION);
    EXPECT_EQ(status(dlg), u"Firmware Version: T830P-SIM 1.00") << "the line works at 57600";
}

// Turns the reader's output into the text expected in the status box: zero bytes are dropped and
// every other byte becomes one character, so 41 00 42 gives AB.
std::u16string text_of_bytes(const t830sim::Bytes& bytes) {
    std::u16string text;
    for (uint8_t b : bytes)
        if (b != 0)
            text += static_cast<char16_t>(b);
    return text;
}

// Text from swipes is appended until a button is clicked; the click's own report then replaces it,
// and the next swipe starts afresh.
TEST(CardText, AutoReadShowsSwipesScrolledToTheEndAndAClickDropsTheTextBeforeIt) {
    DialogRig rig;
    t830sim::VirtualReader& reader = rig.reader();
    CT830StripewrightDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_MAIN_DIALOG));
    connect(dlg, Serial);
    click(dlg, IDC_BTN_AUTO_READ);
    ASSERT_EQ(status(dlg), u"Set Magnetic Card Read Mode: Auto Read ...OK!");

    // Returns the text expected for the card, built from the bytes the reader sent, so the test
    // does not depend on the output format in force.
    auto swipe = [&reader](const char* name) {
        const t830sim::SwipeOutcome outcome = reader.swipe(
            {t830sim::Track::present(std::string("B4111111111111111^") + name + "^2512101"),
             t830sim::Track::present("4111111111111111=2512101"),
             t830sim::Track::present("0123456789")});
        // Not fatal, because a fatal check cannot be used in a function that returns a value.
        EXPECT_EQ(outcome.route, t830sim::SwipeOutcome::Route::Serial) << outcome.reason;
        return text_of_bytes(outcome.bytes);
    };
    const std::u16string first = swipe("FIRST/CARD");
    // The bytes arrive over the line in their own time, so the box is polled until it holds the
    // whole text.
    EXPECT_TRUE(serve_until([&] { return status(dlg) == first; }))
        << "shown: " << status(dlg).size();
    const std::u16string second = swipe("SECOND/CARD");
    EXPECT_TRUE(serve_until([&] { return status(dlg) == first + second; }))
        << "text collected since the last click is shown whole";

    auto* box = static_cast<QTextEdit*>(widget(dlg, IDC_EDIT_STATUS));
    QScrollBar* bar = box->verticalScrollBar();
    // Proves that the text is taller than the box; otherwise the next check would only compare 0
    // with 0.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "scrolled to the last line";

    click(dlg, IDC_BTN_GET_VERSION);
    EXPECT_EQ(status(dlg), u"Firmware Version: T830P-SIM 1.00");
    const std::u16string third = swipe("THIRD/CARD");
    // Equal to the third card alone, so the version text is gone as well as the first two cards.
    EXPECT_TRUE(serve_until([&] { return status(dlg) == third; }))
        << "the cards before the click are dropped";
}

} // namespace
} // namespace actions_test
