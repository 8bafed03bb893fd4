// Connect, Disconnect, the read modes and closing the window: what each event offers the user
// next, over a COM port and over USB HID.
#include "tests/actions/dialog_rig.h"
#include "tests/ui/ui_support.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace actions_test {
namespace {

// Walks the dialog through its connection life and checks after each event which controls are
// enabled, what the status says and which link flag is set. Controls are grouped by how they
// react, so a state is six booleans instead of a list of controls. The main test is one long
// sequence in which each step starts from what the step before left behind. The others look at the
// search for a second product ID, at where the keyboard focus goes, and at whether the device is
// given back when the window closes. Apart from that search, the tests run over both transports.
const char16_t kPrompt[] =
    u"Please press the [Connect] button to connect the device and start setting.";

// The dialog's controls by how the connection and the read modes treat them.
const int kAlwaysEnabled[] = {IDC_COMBO_INTERFACE, IDC_EDIT_T1_START, IDC_EDIT_T1_END,
                              IDC_EDIT_T2_START,   IDC_EDIT_T2_END,   IDC_EDIT_T3_START,
                              IDC_EDIT_T3_END,     IDC_EDIT_STATUS};
// These follow the connection alone: on while connected, off otherwise, whatever the read mode.
const int kCommandButtons[] = {IDC_BTN_DISCONNECT, IDC_BTN_GET_VERSION, IDC_BTN_COMMAND_READ,
                               IDC_BTN_AUTO_READ, IDC_BTN_CLEAR};
// These need a connection and also a read mode that allows settings: Command Read turns them off,
// Auto Read turns them on.
const int kSettings[] = {
    IDC_BTN_IF_USB_HID, IDC_BTN_IF_UART, IDC_BTN_IF_USB_KEYBOARD, IDC_BTN_RESET_CONFIG,
    IDC_BTN_SET_FORMAT, IDC_CHK_TRACK1,  IDC_CHK_TRACK2,          IDC_CHK_TRACK3,
    IDC_CHK_T1_CR,      IDC_CHK_T1_LF,   IDC_CHK_T2_CR,           IDC_CHK_T2_LF,
    IDC_CHK_T3_CR,      IDC_CHK_T3_LF,   IDC_RADIO_ERR_NO,        IDC_RADIO_ERR_YES};
// These follow the chosen interface item, not the link: choosing the HID item while connected over
// COM disables them.
const int kBaudSelectors[] = {IDC_COMBO_BAUD, IDC_COMBO_SET_BAUD};

// One flag per group of controls. Values are given by position in the tests, so the order of the
// fields must not change without changing those lists.
struct Enabled {
    bool connect, commands, get_config, set_baud, settings, selectors;
};

// Compares every listed control with the flag of its group. The checks are not fatal, so one run
// reports all the controls that differ, each with its number.
void expect_enabled(const CT830StripewrightDlg& dlg, const Enabled& e) {
    auto expect = [&dlg](int id, bool on) { EXPECT_EQ(enabled(dlg, id), on) << "control " << id; };
    for (int id : kAlwaysEnabled)
        expect(id, true);
    expect(IDC_BTN_CONNECT, e.connect);
    for (int id : kCommandButtons)
        expect(id, e.commands);
    expect(IDC_BTN_GET_CONFIG, e.get_config);
    expect(IDC_BTN_SET_BAUD, e.set_baud);
    for (int id : kSettings)
        expect(id, e.settings);
    for (int id : kBaudSelectors)
        expect(id, e.selectors);
}

class ConnectionStates : public ::testing::TestWithParam<LinkKind> {};

// Runs the whole sequence on one dialog and one reader, since the point is how states follow each
// other.
TEST_P(ConnectionStates, EveryEventLeavesTheControlsOfItsStateAndItsMessage) {
    // Picks the transport's variant throughout: the interface item, the baud controls, the way
    // Connect is made to fail and the expected texts.
    const bool com = GetParam() == Serial;
    DialogRig rig;
    t830sim::VirtualReader& reader = rig.reader();
    CT830StripewrightDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_MAIN_DIALOG));
    ui_test::pump();

    const int item = com ? kCom : 0;
    const int otherItem = com ? 0 : kCom;
    // Differs from the next state only over COM: the baud lists stay off until a COM item is
    // chosen.
    const Enabled opened{true, false, false, false, false, false};
    const Enabled disconnected{true, false, false, false, false, com};
    // Connected: the reader's baud-rate button only over COM; the baud lists follow the item.
    auto connected = [com](bool getConfig, bool settings, bool selectors) {
        // By position: Connect off, the commands on, then Get Config, Set Baud for COM only, the
        // settings and the baud lists.
        return Enabled{false, true, getConfig, com, settings, selectors};
    };
    const std::u16string connectedText =
        com ? u"Device Connected. COM3_115200" : u"Device Connected. VID_4E7A  PID_0131";
    const std::u16string autoReadText = u"Set Magnetic Card Read Mode: Auto Read ...OK!";

    // The state and status belong to the moment after the action has run.
    struct Step {
        const char* what;
        std::function<void()> act;
        Enabled after;
        std::u16string status;
    };
    // The order matters. The refused read mode, for example, expects Get Config to be off only
    // because the step before it locked the dialog, and Auto Read then has to lift that lock.
    const Step steps[] = {
        {"the dialog opens", [] {}, opened, kPrompt},
        {"the transport's item is chosen", [&] { choose_interface(dlg, item); }, disconnected,
         kPrompt},
        {"Connect fails",
         [&] {
             if (com) {
                 // A port the device map names but whose device is gone.
                 std::filesystem::create_symlink(rig.map_dir() + "/gone",
                                                 rig.map_dir() + "/dosdevices/com7");
                 // Item 7 leads to the dead link. The step returns to the usual COM item
                 // afterwards, so that the next Connect reaches the real reader.
                 choose_interface(dlg, 7);
                 click(dlg, IDC_BTN_CONNECT);
                 choose_interface(dlg, kCom);
             } else {
                 // A HID device with the reader's IDs that does not answer the version.
                 reader.set_fault(fault(t830sim::FaultKind::Silent, 1));
                 // The fault covers one answer only: the version request of this Connect goes
                 // unanswered, while the next Connect succeeds without any reset.
                 click(dlg, IDC_BTN_CONNECT);
                 EXPECT_TRUE(serve_until([&] { return reader.hid_client_count() == 0; }))
                     << "the device is closed again";
             }
         },
         disconnected, u"Connected Device Fail !!"},
        {"Connect", [&] { click(dlg, IDC_BTN_CONNECT); }, connected(true, true, com),
         connectedText},
        {"Command Read",
         [&] {
             // Command Read also blanks the format controls; a few of them are checked here
             // because the table compares only enabling and status.
             click(dlg, IDC_BTN_COMMAND_READ);
             for (int id : {IDC_CHK_TRACK1, IDC_CHK_T2_LF, IDC_RADIO_ERR_YES})
                 EXPECT_EQ(dlg.IsDlgButtonChecked(id), BST_UNCHECKED) << id;
             for (int id : {IDC_EDIT_T1_START, IDC_EDIT_T3_END})
                 EXPECT_EQ(text_of(dlg, id), u"") << id;
         },
         connected(true, false, com), u"Set Magnetic Card Read Mode: Command Read ...OK!"},
        {"Get Config of a reader without a read mode",
         [&] {
             // Changes just the read mode of the current configuration and leaves the rest, the
             // baud code included, as the reader has it.
             t830sim::Config config = reader.config();
             config.read_mode = t830sim::setting::kReadModeNotSet;
             reader.set_config(config);
             click(dlg, IDC_BTN_GET_CONFIG);
         },
         connected(false, false, com),
         lines({u"Get Magnetic Card Configuration ...OK!", u"  Read Mode: Command Read (default)",
                u"Please select and set the Magnetic Card Read Mode first!"})},
        {"a read mode the reader refuses",
         [&] {
             reader.set_fault(fault(t830sim::FaultKind::ErrorStatus, 1));
             click(dlg, IDC_BTN_AUTO_READ);
         },
         connected(false, false, com), u"Set Magnetic Card Read Mode ...Fail!"},
        {"Auto Read", [&] { click(dlg, IDC_BTN_AUTO_READ); }, connected(true, true, com),
         autoReadText},
        {"the other interface item is chosen", [&] { choose_interface(dlg, otherItem); },
         connected(true, true, !com), autoReadText},
        {"the transport's item is chosen again", [&] { choose_interface(dlg, item); },
         connected(true, true, com), autoReadText},
        {"Disconnect", [&] { click(dlg, IDC_BTN_DISCONNECT); }, disconnected, u"Disconnect !!"},
        {"Connect again", [&] { click(dlg, IDC_BTN_CONNECT); }, connected(true, true, com),
         connectedText},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        expect_enabled(dlg, step.after);
        EXPECT_EQ(status(dlg), step.status);
        // Connect is enabled exactly when there is no link, so its flag also tells which link flag
        // to expect: connected over HID means serial 0 and HID 1, and disconnected means both 0.
        const bool isConnected = !step.after.connect;
        EXPECT_EQ(dlg.m_bSerialConnected, isConnected && com ? 1 : 0);
        EXPECT_EQ(dlg.m_bHidConnected, isConnected && !com ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ConnectionStates, ::testing::Values(Serial, Hid),
                         [](const auto& info) { return info.param == Serial ? "Com" : "Hid"; });

// Covers the fallback search: the only device present carries the alternative product ID, so the
// first search finds nothing.
TEST(HidConnect, AReaderOnlyUnderTheSecondProductIdIsFoundAfterTheSecondSearch) {
    DialogRig rig({.hid = {{t830sim::kVendorId, t830sim::kProductIdAlt}}});
    CT830StripewrightDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_MAIN_DIALOG));
    // Started right before Connect, so the time measured includes the pause between the two
    // searches.
    QElapsedTimer clock;
    clock.start();
    connect(dlg, Hid);
    EXPECT_GE(clock.elapsed(), 1000) << "the pause before the second search";
    EXPECT_EQ(status(dlg), u"Device Connected. VID_4E7A  PID_0511");
    EXPECT_EQ(dlg.m_bHidConnected, 1);
    EXPECT_FALSE(enabled(dlg, IDC_BTN_CONNECT));
}

// Connect disables itself before it enables what a connection offers; the focus it had must
// land on a push button, never in a sentinel edit where a stray key replaces the text.
class FocusAfterConnect : public ::testing::TestWithParam<LinkKind> {};

// Follows the focus through a full round, Connect to Disconnect and back, as each button is
// disabled under it.
TEST_P(FocusAfterConnect, MovesToTheNextEnabledPushButtonAndBack) {
    DialogRig rig;
    CT830StripewrightDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_MAIN_DIALOG));
    QWidget* window = widget(dlg, IDC_BTN_CONNECT)->window();
    window->activateWindow();
    choose_interface(dlg, GetParam() == Hid ? 0 : kCom);
    ui_test::pump();
    // Puts the focus where a keyboard user would have it; the check below makes sure of that,
    // since otherwise the rest would prove nothing.
    widget(dlg, IDC_BTN_CONNECT)->setFocus(Qt::TabFocusReason);
    ui_test::pump();
    ASSERT_EQ(window->focusWidget(), widget(dlg, IDC_BTN_CONNECT));

    click(dlg, IDC_BTN_CONNECT);
    // Waits for the new state, then pumps once more, so that pending focus changes are done before
    // the check.
    ASSERT_TRUE(serve_until([&] { return enabled(dlg, IDC_BTN_DISCONNECT); }));
    ui_test::pump();
    EXPECT_EQ(window->focusWidget(), widget(dlg, IDC_BTN_DISCONNECT))
        << (window->focusWidget() ? window->focusWidget()->metaObject()->className() : "none");

    // Disconnect enables Connect first: the focus wraps round to it.
    click(dlg, IDC_BTN_DISCONNECT);
    ASSERT_TRUE(serve_until([&] { return enabled(dlg, IDC_BTN_CONNECT); }));
    ui_test::pump();
    EXPECT_EQ(window->focusWidget(), widget(dlg, IDC_BTN_CONNECT))
        << (window->focusWidget() ? window->focusWidget()->metaObject()->className() : "none");
}

INSTANTIATE_TEST_SUITE_P(Transports, FocusAfterConnect, ::testing::Values(Serial, Hid),
                         [](const auto& info) { return info.param == Serial ? "Com" : "Hid"; });

// Asks about the device from outside the dialog: by whether the COM port is free, or by the
// simulated reader's count of HID clients. The dialog's own flags could not prove a release.
class Closing : public ::testing::TestWithParam<LinkKind> {
protected:
    bool device_held(DialogRig& rig) {
        if (GetParam() == Serial)
            return !com_port_is_free(kCom);
        return rig.reader().hid_client_count() > 0;
    }
    // The HID side is polled, because the reader may notice the closed client a little later; the
    // COM port is tested at once.
    bool device_released(DialogRig& rig) {
        if (GetParam() == Serial)
            return com_port_is_free(kCom);
        return serve_until([&] { return rig.reader().hid_client_count() == 0; });
    }
};

// The dialog is still in scope at the last check, so the release must come from closing the window
// and not from the destructor.
TEST_P(Closing, TheCloseButtonReleasesTheDeviceAndEndsTheDialogAsCancel) {
    DialogRig rig;
    CT830StripewrightDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_MAIN_DIALOG));
    connect(dlg, GetParam());
    ASSERT_FALSE(enabled(dlg, IDC_BTN_CONNECT));
    ASSERT_TRUE(device_held(rig));

    afx::ui::widget_for(dlg.m_hWnd)->close();
    ui_test::pump();
    EXPECT_TRUE(dlg.HasEnded());
    EXPECT_EQ(dlg.GetEndResult(), IDCANCEL);
    EXPECT_TRUE(device_released(rig)) << "released while the dialog object still exists";
}

// The counterpart of the close button: Escape leaves the device held, and it comes free only when
// the dialog goes out of scope.
TEST_P(Closing, EscapeEndsTheProgramAndTheDialogsEndStillReleasesTheDevice) {
    DialogRig rig;
    {
        // The inner block ends the dialog's life before the final check, while the rig is still
        // there to be asked.
        CT830StripewrightDlg dlg;
        bool connected = false;
        // DoModal blocks, so the actions are queued beforehand and run from its event loop.
        ui_test::soon([&] {
            connect(dlg, GetParam());
            // Recorded while the dialog is up, to prove later that there was a device to hold.
            connected = dlg.m_bSerialConnected || dlg.m_bHidConnected;
            QWidget* window = afx::ui::widget_for(dlg.m_hWnd);
            // The key goes to the focused widget, as a real one would, or to the window itself if
            // nothing has the focus.
            QTest::keyClick(window->focusWidget() != nullptr ? window->focusWidget() : window,
                            Qt::Key_Escape);
        });
        // Keeps the test from hanging: if Escape did not end the dialog, this ends it with -77,
        // and the comparison with IDCANCEL fails.
        ui_test::soon([&] {
            if (!dlg.HasEnded())
                dlg.EndDialog(-77);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_TRUE(connected);
        EXPECT_TRUE(device_held(rig)) << "Escape skips the close steps";
    }
    EXPECT_TRUE(device_released(rig));
}

INSTANTIATE_TEST_SUITE_P(Transports, Closing, ::testing::Values(Serial, Hid),
                         [](const auto& info) { return info.param == Serial ? "Com" : "Hid"; });

} // namespace
} // namespace actions_test
