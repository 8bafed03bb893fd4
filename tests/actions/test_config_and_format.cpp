// Get Config (the reader's configuration into the controls, with its report) and Set MagCard
// Output Package Format (the controls to the reader), over both transports.
#include "tests/actions/dialog_rig.h"
#include "tests/ui/ui_support.h"

#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <array>

namespace actions_test {
namespace {

using t830sim::Bytes;
using t830sim::FaultKind;

// Drives the dialog against a simulated reader and checks the configuration in both directions:
// what a reader's values do to the controls and the report, and which bytes the controls turn
// into. Both suites share one fixture that opens the dialog and connects it, once per transport.
// The main tests are tables of cases: a case arranges the reader or the controls, one button is
// clicked, and the status text is compared along with the controls or the frames. The rig's frames
// pile up over a test, so they are counted before a click and compared by growth.
const int kBoxes[11] = {IDC_CHK_TRACK1, IDC_CHK_TRACK2,   IDC_CHK_TRACK3,   IDC_CHK_T1_CR,
                        IDC_CHK_T1_LF,  IDC_CHK_T2_CR,    IDC_CHK_T2_LF,    IDC_CHK_T3_CR,
                        IDC_CHK_T3_LF,  IDC_RADIO_ERR_NO, IDC_RADIO_ERR_YES};
// Start, then end, for tracks 1 to 3. The sentinel texts in the tests are listed in this same
// order and matched by index.
const int kSentinels[6] = {IDC_EDIT_T1_START, IDC_EDIT_T1_END,   IDC_EDIT_T2_START,
                           IDC_EDIT_T2_END,   IDC_EDIT_T3_START, IDC_EDIT_T3_END};
using BoxStates = std::array<int, 11>;
using SentinelTexts = std::array<std::u16string, 6>;

// Reads the states in the order of kBoxes, so index 2 is the Track 3 box, 5 and 6 are CR and LF of
// track 2, and 9 and 10 are No and Yes. The case tables rely on these positions.
BoxStates boxes_of(const CT830StripewrightDlg& dlg) {
    BoxStates states{};
    // The bound repeats the length of kBoxes and BoxStates; a control added to one must be added
    // to all three.
    for (size_t i = 0; i < 11; ++i)
        states[i] = static_cast<int>(dlg.IsDlgButtonChecked(kBoxes[i]));
    return states;
}

// Gathers the six texts into one array, so that a single comparison covers them and shows the
// whole set when it fails.
SentinelTexts sentinels_of(const CT830StripewrightDlg& dlg) {
    SentinelTexts texts;
    for (size_t i = 0; i < 6; ++i)
        texts[i] = text_of(dlg, kSentinels[i]);
    return texts;
}

// Fixture for both suites: a test body starts with an open dialog already connected over the
// transport in its parameter.
class Connected : public ::testing::TestWithParam<LinkKind> {
protected:
    // A fatal failure here makes googletest skip the test body, so no case runs on a dialog that
    // did not connect.
    void SetUp() override {
        ASSERT_TRUE(dlg.Create(IDD_MAIN_DIALOG));
        connect(dlg, GetParam());
        // Connect is disabled once a connection stands, which makes it a check that works for both
        // transports.
        ASSERT_FALSE(enabled(dlg, IDC_BTN_CONNECT));
    }
    t830sim::VirtualReader& reader() { return rig.reader(); }

    // Declared before the dialog, so it is built first and destroyed last: the simulated reader
    // outlives the dialog that talks to it.
    DialogRig rig;
    CT830StripewrightDlg dlg;
};

using GetConfig = Connected;

// Each case starts from the same good configuration and the same preset controls, so a control
// that keeps its preset shows that the click did not write it.
TEST_P(GetConfig, ValidValuesFillTheControlsAndTheReportNamesOnlyWhatIsOutOfRange) {
    // The reader's configuration of the good example (at the line's rate); each case changes it.
    t830sim::Config good = reader().config();
    good.read_mode = 1;
    good.output_interface = 1;
    // Per track: start sentinel, end sentinel, suffix, enabled. Suffix 1 ticks CR, 3 ticks CR and
    // LF, 0 neither, which gives the 1,0 then 1,1 then 0,0 in the boxes of the first case.
    good.tracks = {{{'%', '?', 1, 1}, {';', '?', 3, 1}, {'+', '?', 0, 0}}};
    good.data_error_output = 255;

    // Before each click: states that no case's valid values produce for the controls that an
    // out-of-range value must leave alone.
    const BoxStates before{0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 0};
    // Letters that differ from the reader's sentinels, so texts left alone cannot be mistaken for
    // texts received.
    const SentinelTexts typed{u"a", u"b", u"c", u"d", u"e", u"f"};
    const SentinelTexts received{u"%", u"?", u";", u"?", u"+", u"?"};
    const char16_t* const ok = u"Get Magnetic Card Configuration ...OK!";

    // One row: how to change the reader's configuration, what else to set up just before the
    // click, and the report, boxes, sentinels and lock expected after it.
    struct Case {
        const char* what;
        std::function<void(t830sim::Config&)> change;
        std::function<void()> arrange;
        std::u16string report;
        BoxStates boxes;
        SentinelTexts sentinels;
        bool locked;
    };
    // The locking case has to stay last: it disables Get Config, the button that the next case
    // would click. The refusal case shows that the controls stay untouched unless both answers are
    // good, even though the configuration itself had arrived.
    const Case cases[] = {
        {"every value in range",
         [](t830sim::Config&) {},
         [] {},
         lines({ok, u"  Read Mode: Auto Read", u"  Output Interface: UART_RS232",
                u"  MagCard Data Error Output: Yes"}),
         {1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 1},
         received,
         false},
        {"values out of range",
         [](t830sim::Config& c) {
             // A bad value spares only its own controls. Suffix 4 leaves the track 2 suffix boxes
             // at the preset CR on, LF off, where the good value 3 would tick both, while the
             // Track 2 box itself still goes from 0 to 1.
             c.read_mode = 7;
             c.output_interface = 5;
             c.tracks[1].suffix = 4;
             c.tracks[2].enabled = 2;
             c.data_error_output = 0;
         },
         [] {},
         lines({ok, u"  Read Mode: Error...", u"  Output Interface: Error...",
                u"  Track 2 Suffix: Error...", u"  Track 3 Mode: Error...",
                u"  MagCard Data Error Output: Error..."}),
         {1, 1, before[2], 1, 0, before[5], before[6], 0, 0, before[9], before[10]},
         received,
         false},
        {"the data error output is refused after a good configuration", [](t830sim::Config&) {},
         [&] { rig.fault_after(cmd::kGetConfiguration, fault(FaultKind::ErrorStatus, 1)); },
         u"Get Magnetic Card Configuration ...Fail!", before, typed, false},
        {"no read mode set", [](t830sim::Config& c) { c.read_mode = 255; }, [] {},
         lines({ok, u"  Read Mode: Command Read (default)",
                u"Please select and set the Magnetic Card Read Mode first!"}),
         BoxStates{}, SentinelTexts{}, true},
    };
    // The cast is unchecked, so it holds only while the status control is backed by a QTextEdit.
    auto* box = static_cast<QTextEdit*>(widget(dlg, IDC_EDIT_STATUS));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps one case's bad values out of the next.
        t830sim::Config config = good;
        c.change(config);
        reader().set_config(config);
        for (size_t i = 0; i < 11; ++i)
            dlg.CheckDlgButton(kBoxes[i], static_cast<UINT>(before[i]));
        for (size_t i = 0; i < 6; ++i)
            dlg.SetDlgItemText(kSentinels[i], typed[i].c_str());
        // Runs after the reader and the controls are set, right before the click, so a fault armed
        // here meets the frames of that click.
        c.arrange();
        const size_t configFrames = rig.frames_of(cmd::kGetConfiguration).size();

        click(dlg, IDC_BTN_GET_CONFIG);
        // Exactly one request per click: a repeated or skipped one fails here even if the report
        // looks right.
        EXPECT_EQ(rig.frames_of(cmd::kGetConfiguration).size(), configFrames + 1);
        EXPECT_EQ(status(dlg), c.report);
        EXPECT_EQ(boxes_of(dlg), c.boxes);
        EXPECT_EQ(sentinels_of(dlg), c.sentinels);
        // The failure report is a single line, so the scroll position is checked only for the
        // reports of several lines.
        if (c.report != u"Get Magnetic Card Configuration ...Fail!") {
            EXPECT_EQ(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum())
                << "the last line is in view";
        }
        // A sample of the controls that lock while the reader has no read mode: command buttons, a
        // check box and a radio button.
        for (int id : {IDC_BTN_GET_CONFIG, IDC_BTN_SET_FORMAT, IDC_BTN_IF_UART, IDC_CHK_TRACK1,
                       IDC_RADIO_ERR_YES})
            EXPECT_EQ(enabled(dlg, id), !c.locked) << "control " << id;
        // Auto Read stays available even in the locked case, since choosing a read mode is the way
        // out of the lock.
        EXPECT_TRUE(enabled(dlg, IDC_BTN_AUTO_READ));
    }
}

// The lambda ends the test names in Com or Hid instead of an index, so a failure tells its
// transport.
INSTANTIATE_TEST_SUITE_P(Transports, GetConfig, ::testing::Values(Serial, Hid),
                         [](const auto& info) { return info.param == Serial ? "Com" : "Hid"; });

using SetPackageFormat = Connected;

// Checks the two-step send: the format goes first, and the data error output follows only if the
// reader accepted the format.
TEST_P(SetPackageFormat, SendsTheControlsValuesAndReportsBothAnswers) {
    // After seven leading bytes come start, end and suffix for each track; the three bytes before
    // the last are the track enables. Bytes 1 and 2 hold 0x0012, the 18 bytes between them and the
    // last one. The last byte is the XOR of all those before it, here 0x0D, so changing any value
    // means working it out again.
    const Bytes firstValues{0x1B, 0x00, 0x12, 0x10, 0x17, 0x2A, 0x09, 0x25, 0x3F, 0x03, 0x3B,
                            0x3F, 0x03, 0x2B, 0x3F, 0x03, 0x2B, 0x03, 0x01, 0x01, 0x01, 0x0D};
    const char16_t* const formatOk = u"Set Magnetic Card Output Package Format ...OK!";
    const char16_t* const errorOutputOk = u"Set Magnetic Card Data Error Output ...OK!";
    // Limited to one answer, so the cases that follow meet a reader that accepts again.
    const t830sim::Fault refused = fault(FaultKind::ErrorStatus, 1);

    // An empty format means that no format frame may go out, and the expected status then has to
    // explain why.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Bytes format;
        // 255 stands for Yes and 1 for No.
        int errorOutput; // the value sent; -1 when nothing is sent
        std::u16string status;
    };
    const Case cases[] = {
        {"the dialog's first values", [] {}, firstValues, 255,
         lines({u"", formatOk, errorOutputOk})},
        {"an empty sentinel, suffixes LF and none, track 2 off, No",
         [&] {
             // The empty text goes out as 0x00 in place of 0x25. Without CR, track 2 keeps LF
             // alone, suffix 2, and track 3 without either sends 0. With track 2 off as well, the
             // XOR moves from 0x0D to 0x2B.
             dlg.SetDlgItemText(IDC_EDIT_T1_START, u"");
             dlg.CheckDlgButton(IDC_CHK_T2_CR, BST_UNCHECKED);
             dlg.CheckDlgButton(IDC_CHK_T3_CR, BST_UNCHECKED);
             dlg.CheckDlgButton(IDC_CHK_T3_LF, BST_UNCHECKED);
             dlg.CheckDlgButton(IDC_CHK_TRACK2, BST_UNCHECKED);
             click(dlg, IDC_RADIO_ERR_NO);
             dlg.CheckDlgButton(IDC_RADIO_ERR_YES, BST_UNCHECKED);
         },
         {0x1B, 0x00, 0x12, 0x10, 0x17, 0x2A, 0x09, 0x00, 0x3F, 0x03, 0x3B,
          0x3F, 0x02, 0x2B, 0x3F, 0x00, 0x2B, 0x03, 0x01, 0x00, 0x01, 0x2B},
         1,
         lines({u"", formatOk, errorOutputOk})},
        {"the format is refused", [&] { reader().set_fault(refused); }, firstValues, -1,
         lines({u"", u"Set Magnetic Card Output Package Format ...Fail!"})},
        {"the data error output is refused",
         [&] { rig.fault_after(cmd::kSetPackageFormat, refused); }, firstValues, 255,
         lines({u"", formatOk, u"Set Magnetic Card Data Error Output ...Fail!"})},
        // The reader refuses 0 once the format has gone out: without a choice nothing is sent.
        {"no data error output chosen",
         [&] { dlg.CheckDlgButton(IDC_RADIO_ERR_YES, BST_UNCHECKED); }, Bytes{}, -1,
         u"Select Yes or No for MagCard Data Error Output first."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the dialog's first values.
        for (int id : kBoxes)
            dlg.CheckDlgButton(id, id == IDC_RADIO_ERR_NO ? BST_UNCHECKED : BST_CHECKED);
        const char16_t* const first[6] = {u"%", u"?", u";", u"?", u"+", u"?"};
        for (size_t i = 0; i < 6; ++i)
            dlg.SetDlgItemText(kSentinels[i], first[i]);
        c.arrange();
        // Both counts are taken after the case is arranged, so only frames caused by the click
        // below add to them.
        const size_t formats = rig.frames_of(cmd::kSetPackageFormat).size();
        const size_t errorOutputs = rig.frames_of(cmd::kSetDataErrorOutput).size();

        click(dlg, IDC_BTN_SET_FORMAT);
        const std::vector<Bytes> formatFrames = rig.frames_of(cmd::kSetPackageFormat);
        if (c.format.empty()) {
            EXPECT_EQ(formatFrames.size(), formats);
        } else {
            // Has to be fatal: back() on an empty vector is undefined.
            ASSERT_EQ(formatFrames.size(), formats + 1);
            EXPECT_EQ(formatFrames.back(), c.format);
        }
        const std::vector<Bytes> errorFrames = rig.frames_of(cmd::kSetDataErrorOutput);
        if (c.errorOutput < 0) {
            EXPECT_EQ(errorFrames.size(), errorOutputs);
        } else {
            ASSERT_EQ(errorFrames.size(), errorOutputs + 1);
            // Guards the index below, which reads the value from the byte before the last.
            ASSERT_EQ(errorFrames.back().size(), 9u);
            EXPECT_EQ(errorFrames.back()[7], c.errorOutput);
        }
        EXPECT_EQ(status(dlg), c.status);
    }
}

// Connect, Get Config, Auto Read, Set is the natural first sequence on a new reader: the Get
// Config blanks every format control, and that blank format must not reach the reader.
TEST_P(SetPackageFormat, ANewReadersBlankFormatIsNotSentUntilTheErrorOutputIsChosen) {
    // The factory configuration, at the rate the line is open at.
    t830sim::Config factory;
    // A default configuration brings its own baud code; over COM a different one would leave the
    // reader and the open port at different rates.
    factory.baud_code = reader().config().baud_code;
    reader().set_config(factory);
    click(dlg, IDC_BTN_GET_CONFIG);
    // The precondition of the test: without a read mode, Get Config has cleared every box, the Yes
    // and No choice included.
    ASSERT_EQ(boxes_of(dlg), BoxStates{});
    click(dlg, IDC_BTN_AUTO_READ);
    ASSERT_TRUE(enabled(dlg, IDC_BTN_SET_FORMAT));
    const size_t formats = rig.frames_of(cmd::kSetPackageFormat).size();
    const size_t errorOutputs = rig.frames_of(cmd::kSetDataErrorOutput).size();

    click(dlg, IDC_BTN_SET_FORMAT);
    EXPECT_EQ(status(dlg), u"Select Yes or No for MagCard Data Error Output first.");
    EXPECT_EQ(rig.frames_of(cmd::kSetPackageFormat).size(), formats);
    EXPECT_EQ(rig.frames_of(cmd::kSetDataErrorOutput).size(), errorOutputs);
    // The refused Set does not undo the Auto Read that the reader took before it.
    EXPECT_EQ(reader().config().read_mode, 1);

    const char16_t* const sentinels[6] = {u"%", u"?", u";", u"?", u"+", u"?"};
    for (size_t i = 0; i < 6; ++i)
        dlg.SetDlgItemText(kSentinels[i], sentinels[i]);
    // Track 3 and the other suffixes stay blank, so the frame below carries suffixes 1, 0, 0 and
    // enables 1, 1, 0, and its XOR becomes 0x0E.
    for (int id : {IDC_CHK_TRACK1, IDC_CHK_TRACK2, IDC_CHK_T1_CR})
        dlg.CheckDlgButton(id, BST_CHECKED);
    click(dlg, IDC_RADIO_ERR_NO);
    click(dlg, IDC_BTN_SET_FORMAT);
    EXPECT_EQ(status(dlg), lines({u"", u"Set Magnetic Card Output Package Format ...OK!",
                                  u"Set Magnetic Card Data Error Output ...OK!"}));
    const std::vector<Bytes> formatFrames = rig.frames_of(cmd::kSetPackageFormat);
    ASSERT_EQ(formatFrames.size(), formats + 1);
    EXPECT_EQ(formatFrames.back(),
              (Bytes{0x1B, 0x00, 0x12, 0x10, 0x17, 0x2A, 0x09, 0x25, 0x3F, 0x01, 0x3B,
                     0x3F, 0x00, 0x2B, 0x3F, 0x00, 0x2B, 0x03, 0x01, 0x01, 0x00, 0x0E}));
    const t830sim::Config after = reader().config();
    // Reads the reader's own state as well, which shows that the frames were taken and not just
    // sent.
    EXPECT_EQ(after.data_error_output, 1);
    EXPECT_EQ(after.tracks[0].start_sentinel, '%');
    EXPECT_EQ(after.tracks[2].enabled, 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, SetPackageFormat, ::testing::Values(Serial, Hid),
                         [](const auto& info) { return info.param == Serial ? "Com" : "Hid"; });

} // namespace
} // namespace actions_test
