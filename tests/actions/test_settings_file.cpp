// Save Reader Settings and Load Reader Settings, chosen from the system menu of the connected
// dialog: the file the dialog's knowledge of the reader gives, the controls a file gives, and
// that neither sends a frame.
#include "tests/actions/dialog_rig.h"
#include "tests/probe/process_run.h"
#include "tests/support/full_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_support.h"

#include "settings/ReaderSettings.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

namespace actions_test {
namespace {

// Start before end, track by track, so track t has its start at index 2(t-1) and its end right
// after it: index 3 is the Track 2 end. The tests address Controls::sentinels by these numbers, so
// a new order here changes what they set.
const int kSentinels[6] = {IDC_EDIT_T1_START, IDC_EDIT_T1_END,   IDC_EDIT_T2_START,
                           IDC_EDIT_T2_END,   IDC_EDIT_T3_START, IDC_EDIT_T3_END};
// Indexes 0 to 2 are the track enables, 3 to 8 the CR and LF boxes in pairs by track, 9 is No and
// 10 is Yes. Track 2 LF is therefore index 6. The literal lists in the tests depend on this order.
const int kBoxes[11] = {IDC_CHK_TRACK1, IDC_CHK_TRACK2,   IDC_CHK_TRACK3,   IDC_CHK_T1_CR,
                        IDC_CHK_T1_LF,  IDC_CHK_T2_CR,    IDC_CHK_T2_LF,    IDC_CHK_T3_CR,
                        IDC_CHK_T3_LF,  IDC_RADIO_ERR_NO, IDC_RADIO_ERR_YES};
const char16_t* const kFirstSentinels[6] = {u"%", u"?", u";", u"?", u"+", u"?"};

// What the two items read or change of the dialog.
struct Controls {
    // Texts in the order of kSentinels; an empty string is an edit with nothing in it.
    std::array<std::u16string, 6> sentinels;
    std::array<int, 11> boxes{}; // kBoxes' check states
    // Until controls_of fills it, the value a combo box gives when no item is selected.
    int setBaud = CB_ERR;
};

// Takes a snapshot through the same two index tables set_controls writes through, so what one
// writes the other gives back in the same place.
Controls controls_of(const CT830StripewrightDlg& dlg) {
    Controls c;
    for (size_t i = 0; i < 6; ++i)
        c.sentinels[i] = text_of(dlg, kSentinels[i]);
    for (size_t i = 0; i < 11; ++i)
        c.boxes[i] = static_cast<int>(dlg.IsDlgButtonChecked(kBoxes[i]));
    c.setBaud = dlg.m_cboSetBaud.GetCurSel();
    return c;
}

// Writes each control, also those whose value stays the same. Save must therefore not take a write
// for a change: after a call with one altered sentinel the tests expect 1 of 15 values in the
// file.
void set_controls(CT830StripewrightDlg& dlg, const Controls& c) {
    for (size_t i = 0; i < 6; ++i)
        dlg.SetDlgItemText(kSentinels[i], c.sentinels[i].c_str());
    // The two radio buttons are set one by one like the boxes, which allows a state with neither
    // No nor Yes selected.
    for (size_t i = 0; i < 11; ++i)
        dlg.CheckDlgButton(kBoxes[i], static_cast<UINT>(c.boxes[i]));
    dlg.m_cboSetBaud.SetCurSel(c.setBaud);
}

// Takes one snapshot and compares its three parts apart, without stopping at a difference, so a
// failure tells whether texts, boxes or the rate item went wrong.
void expect_controls(const CT830StripewrightDlg& dlg, const Controls& want) {
    const Controls have = controls_of(dlg);
    EXPECT_EQ(have.sentinels, want.sentinels);
    EXPECT_EQ(have.boxes, want.boxes);
    EXPECT_EQ(have.setBaud, want.setBaud);
}

// The dialog's first values: every box checked but No, rate item 0.
Controls first_values() {
    Controls c;
    for (size_t i = 0; i < 6; ++i)
        c.sentinels[i] = kFirstSentinels[i];
    c.boxes = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
    c.setBaud = 0;
    return c;
}

// The flags come in the order dialog_controls lists the windows. Tests compare a list from before
// an action with one from after it, which shows that no control was enabled or disabled.
std::vector<bool> enabled_states(const CT830StripewrightDlg& dlg) {
    std::vector<bool> states;
    for (HWND control : afx::ui::dialog_controls(dlg.m_hWnd))
        states.push_back(afx::ui::widget_for(control)->isEnabled());
    return states;
}

// Answers the modal windows that open while it lives, as the user does: the first file dialog
// with `fileName` (cancelled when empty; any later one cancelled), a message box with its
// default button. Records each: "file dialog", or the message box's text.
class ModalAnswers {
public:
    explicit ModalAnswers(QString fileName) : fileName_(std::move(fileName)) {
        // A modal window runs an event loop of its own and the code that opened it waits there, so
        // the answer has to come from a timer that loop serves. The connection ends with timer_, a
        // member, so no call can come after this object is gone.
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(5);
    }
    const QStringList& seen() const { return seen_; }

private:
    void answer() {
        // With a question open over the file dialog this is the question, so the innermost window
        // is answered first.
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // Noted before the click, which closes the box.
            seen_ << box->text();
            // The file dialog's "replace it?" is answered Yes, as the user who chose the file does.
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->defaultButton() != nullptr ? box->defaultButton()->click()
                                                : box->button(QMessageBox::Ok)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            seen_ << QStringLiteral("file dialog");
            // Reached for an empty name given by the test, and for a second file dialog, because
            // the name is cleared once it has been used.
            if (fileName_.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(fileName_);
            // Cleared before accept(), since answer() can run again inside that call and must not
            // find the name still there.
            fileName_.clear();
            // Saving over a file asks first, from inside accept(), while this timer's own call
            // is still running: a timer of its own answers that question.
            QTimer::singleShot(20, &timer_, [this] { answer(); });
            // QFileDialog makes accept() protected, while QDialog has it public and virtual; the
            // call through the base class still runs the file dialog's own version.
            static_cast<QDialog*>(dialog)->accept();
        }
    }

    QString fileName_;
    QStringList seen_;
    // Declared last and so destroyed first, while the name and the list that answer() uses still
    // exist.
    QTimer timer_;
};

// A file that cannot be opened gives an empty string and no failure here; the comparison in the
// test then shows it.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, closed at the end of the statement, so the whole text is in the file
// before the dialog opens it. An existing file is replaced.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Each test runs once over the COM port and once over HID, and starts with a dialog that is
// connected but has read nothing. save() and load() go through the real menu and return the
// windows that opened, in order, so a test can check both the result and what the user was asked.
class SettingsFile : public ::testing::TestWithParam<LinkKind> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dlg.Create(IDD_MAIN_DIALOG));
        connect(dlg, GetParam());
        // A disabled Connect button is the sign that the connection was made; without it the test
        // stops here.
        ASSERT_FALSE(enabled(dlg, IDC_BTN_CONNECT));
    }

    // Chooses the system menu's item with this text, as the user does, and answers what it
    // opens; returns what it opened.
    QStringList choose(const QString& item, const std::string& fileName, CT830StripewrightDlg& on) {
        // Made before the menu opens, so its timer already runs when the handler's first dialog
        // appears inside the last pump, and ends when this method returns.
        ModalAnswers answers(QString::fromStdString(fileName));
        QWidget* window = afx::ui::widget_for(on.m_hWnd);
        // The system menu opens on a right click near the lower right corner, 4 pixels in from
        // both edges: at (396, 296) in a window of 400 by 300.
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                          QPoint(window->width() - 4, window->height() - 4));
        ui_test::pump();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            ADD_FAILURE() << "no system menu";
            return {};
        }
        // The text has to match in full, with the & of the shortcut and the three dots, so a
        // renamed item fails the test here.
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == item)
                chosen = action;
        if (chosen == nullptr) {
            ADD_FAILURE() << "no item " << item.toStdString();
            // Closed on this way out too, or the open popup would stay for whatever the test does
            // next.
            menu->close();
            return {};
        }
        chosen->trigger();
        menu->close();
        ui_test::pump(); // the item's handler, with its dialogs' own loops
        return answers.seen();
    }
    QStringList save(const std::string& fileName) { return save(fileName, dlg); }
    QStringList save(const std::string& fileName, CT830StripewrightDlg& on) {
        return choose(QStringLiteral("&Save Reader Settings..."), fileName, on);
    }
    QStringList load(const std::string& fileName) {
        return choose(QStringLiteral("&Load Reader Settings..."), fileName, dlg);
    }
    // The settings of a file Save wrote, or a failure when it cannot be read.
    ReaderSettings saved(const std::string& path) {
        // Read back through the program's own loader, so a file that Save wrote but Load would
        // refuse fails the test. The error text is printed with the failure.
        ReaderSettings settings;
        std::string error;
        EXPECT_TRUE(LoadReaderSettingsFile(path, settings, error)) << error;
        return settings;
    }
    // The report of a Save to `path`, its lines after the first.
    std::u16string save_report(const std::string& path,
                               std::initializer_list<const char16_t*> parts) {
        // The first line holds the path, and CR LF separates it from the lines that follow, one
        // for each group of settings.
        return u"Reader settings saved to " + win32::utf8_to_utf16(path) + u"\r\n" + lines(parts);
    }
    // What stripewright-cli's dry run plans for the file: the "set ..." of each step.
    std::vector<std::string> planned(const std::string& path) {
        // The program gets the rig's device map, so it sees the same readers as the dialog. Home,
        // configuration and temporary directories all lie in the test's directory, which keeps the
        // settings of the user who runs the tests out of the result.
        const testproc::ProcessResult r =
            testproc::Run({STRIPEWRIGHT_CLI_PATH, "apply", path, "--dry-run"},
                          {"STRIPEWRIGHT_DEVICE_MAP=" + rig.map_dir(), "HOME=" + dir.path(),
                           "XDG_CONFIG_HOME=" + dir.path("config"), "TMPDIR=" + dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        std::vector<std::string> steps;
        std::istringstream out(r.out);
        // "  set " is 6 characters long, so a line ending in "  set read_mode = auto" gives
        // "read_mode = auto". Lines without it are no steps and are dropped.
        for (std::string line; std::getline(out, line);)
            if (const size_t set = line.find("  set "); set != std::string::npos)
                steps.push_back(line.substr(set + 6));
        return steps;
    }
    // The reader's settings the Get Config tests read: none of them the dialog's first values.
    void set_reader_settings() {
        // Starts from the reader's present configuration, so what is not named below, the baud
        // code among it, keeps its value and the COM link goes on working.
        t830sim::Config config = rig.reader().config();
        config.read_mode = t830sim::setting::kReadModeAuto;
        config.output_interface = t830sim::setting::kOutputUsbKeyboard;
        // The third number is the suffix and the fourth the enable: after Get Config a suffix of 1
        // shows as CR, 2 as LF and 0 as neither.
        config.tracks = {{{'#', '?', 1, 1}, {';', '!', 2, 1}, {'+', '?', 0, 0}}};
        config.data_error_output = t830sim::setting::kErrorOutputNo;
        rig.reader().set_config(config);
    }
    // Counts what has reached the reader so far. Tests take it before and after an action, and
    // equal counts mean the action sent nothing.
    size_t frames() const { return rig.reader().frames_received().size(); }

    // Members are destroyed in reverse order, so the dialog goes while the reader it is connected
    // to still exists.
    DialogRig rig;
    CT830StripewrightDlg dlg;
    swtest::TempDir dir{"stripewright-settings-file"};
};

// Compared as the whole list: one file dialog and no message box after it, which is how a Save or
// Load without an error looks.
const QStringList kFileDialog{QStringLiteral("file dialog")};

// Names all five values of a track. A test that needs a value left unknown writes TrackSettings
// itself, with {} in that place.
TrackSettings track(int start, int end, bool cr, bool lf, bool enabled) {
    return {start, end, cr, lf, enabled};
}

TEST_P(SettingsFile, SystemMenuOffersSaveAndLoadBetweenTheWindowItemsAndAbout) {
    // FALSE asks for the menu as it stands; TRUE would put the standard menu back and drop the
    // added items.
    CMenu* menu = dlg.GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = static_cast<int>(menu->GetMenuItemCount());
    // Five entries are checked from the end, and at least one of the window's own items has to
    // stand before them.
    ASSERT_GE(count, 6);
    // Positions count from the end, because the number of window items in front may differ. With
    // 12 entries the separator is at 7, Save at 8, Load at 9, the second separator at 10 and About
    // at 11.
    EXPECT_TRUE(menu->GetMenuState(count - 5, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(menu->GetMenuItemID(count - 4), static_cast<UINT>(IDM_SAVE_SETTINGS));
    EXPECT_EQ(menu->GetMenuItemID(count - 3), static_cast<UINT>(IDM_LOAD_SETTINGS));
    EXPECT_TRUE(menu->GetMenuState(count - 2, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(menu->GetMenuItemID(count - 1), static_cast<UINT>(IDM_ABOUTBOX));
}

// Nothing read yet: what the user changed is all the dialog knows; the rest, the rate of a line
// that has not answered included, stays out.
TEST_P(SettingsFile, SaveWritesOnlyTheControlsTheUserChangedAndSendsNothing) {
    // The change is applied to the first values, and the file names what then differs from them.
    struct Case {
        const char* what;
        std::function<void(Controls&)> change;
        ReaderSettings file;
        const char16_t* formatLine;
        const char16_t* errorOutputLine;
    };
    // A sentinel of 0 is one known to be empty, while {} is one not known. Two values for track 1,
    // three for track 2 and four for track 3 make the 9 of 15 in the report.
    ReaderSettings changed;
    changed.Tracks = {TrackSettings{0, {}, {}, false, {}}, TrackSettings{{}, '!', false, {}, false},
                      TrackSettings{0xFF, 0, false, false, {}}};
    ReaderSettings typed;
    typed.Tracks[1].StartSentinel = '#';
    const Case cases[] = {
        {"empty and Latin-1 sentinels, suffixes and tracks off, no error output",
         [](Controls& c) {
             c.sentinels[0] = u"";
             c.sentinels[3] = u"!";
             c.sentinels[4] = u"\u00FF";
             c.sentinels[5] = u"";
             // Off are the Track 2 enable, Track 1 LF, Track 2 CR and both suffixes of Track 3.
             // With No and Yes both off there is no error output to write, which the report words
             // differently from one not known.
             c.boxes = {1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0};
         },
         changed,
         u"  Package format and track enables: 9 of 15 (the rest not known, saved as null)",
         u"  MagCard Data Error Output: none selected (saved as null)"},
        {"one sentinel typed, the rest as the dialog started",
         [](Controls& c) { c.sentinels[2] = u"#"; }, typed,
         u"  Package format and track enables: 1 of 15 (the rest not known, saved as null)",
         u"  MagCard Data Error Output: not known (saved as null)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Controls shown = first_values();
        c.change(shown);
        // Both cases use the same dialog, so this also takes back the changes of the case before.
        // A control that shows its first value again has to count as not known again, or the
        // second case would report more than 1 of 15.
        set_controls(dlg, shown);
        const std::vector<bool> enabledBefore = enabled_states(dlg);
        const size_t framesBefore = frames();
        // A new name for each case: no question about replacing a file comes up, and a Save that
        // wrote nothing cannot pass on an older file.
        const std::string path = dir.path("lane" + std::to_string(++n) + ".json");

        EXPECT_EQ(save(path), kFileDialog);
        EXPECT_EQ(saved(path), c.file);
        const std::string text = read_file(path);
        // The raw text is searched too, because the loaded settings have no value either way and
        // would not tell a null from a missing key. The rate is the one setting whose key is left
        // out.
        EXPECT_NE(text.find("\"output_interface\": null"), std::string::npos) << text;
        EXPECT_NE(text.find("\"read_mode\": null"), std::string::npos) << text;
        EXPECT_EQ(text.find("baud_rate"), std::string::npos) << text;

        EXPECT_EQ(status(dlg), save_report(path, {c.formatLine, c.errorOutputLine,
                                                  u"  Output Interface: not known (saved as null)",
                                                  u"  Read Mode: not known (saved as null)",
                                                  u"  Baud Rate: not known (left out)"}));
        expect_controls(dlg, shown);
        EXPECT_EQ(enabled_states(dlg), enabledBefore);
        EXPECT_EQ(frames(), framesBefore);
    }
}

// A file of nothing but nulls would change nothing on the readers it is applied to.
TEST_P(SettingsFile, SaveRefusesWhileNothingIsKnownOfTheReader) {
    CT830StripewrightDlg never;
    ASSERT_TRUE(never.Create(IDD_MAIN_DIALOG));
    const QString refusal = QStringLiteral(
        "The reader settings were not saved.\nNothing is known of the reader yet: a file saved "
        "now would change nothing. Press Get Config or load a reader settings file first.");
    // Connected, but nothing read: over COM no command has answered at the line's rate; over
    // HID the version answered, and HID tells no serial rate.
    for (CT830StripewrightDlg* on : {&never, &dlg}) {
        SCOPED_TRACE(on == &never ? "never connected" : "connected, nothing read");
        const std::u16string statusBefore = status(*on);
        // The list holds the refusal and nothing else, so the user is told before being asked for
        // a file name.
        EXPECT_EQ(save(dir.path("nothing.json"), *on), QStringList{refusal});
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.path("nothing.json"))));
        EXPECT_EQ(status(*on), statusBefore);
    }
}

// What Get Config showed is written, with the rate the COM line answered at (HID tells none);
// stripewright-cli plans exactly those settings. After Disconnect the controls and what was read
// stay, but the line's rate is no longer known to be the reader's.
TEST_P(SettingsFile, SaveAfterGetConfigWritesWhatTheReaderReported) {
    const bool com = GetParam() == Serial;
    set_reader_settings();
    click(dlg, IDC_BTN_GET_CONFIG);
    // rfind with position 0 looks at the start of the text alone, so 0 means the status begins
    // with these words; what follows them is left open.
    ASSERT_EQ(status(dlg).rfind(u"Get Magnetic Card Configuration ...OK!", 0), 0u)
        << ui_test::text_of(status(dlg)).toStdString();

    // Each value here is one the reader was given in set_reader_settings; the rate is added for
    // COM alone, where the link itself shows it.
    ReaderSettings reported;
    reported.OutputInterface = OUTPUT_INTERFACE_USB_KEYBOARD;
    reported.ReadMode = READ_MODE_AUTO;
    reported.DataErrorOutput = DATA_ERROR_OUTPUT_NO;
    reported.Tracks = {track('#', '?', true, false, true), track(';', '!', false, true, true),
                       track('+', '?', false, false, false)};
    if (com)
        reported.BaudRate = 115200;
    const std::string path = dir.path("read.json");
    EXPECT_EQ(save(path), kFileDialog);
    EXPECT_EQ(saved(path), reported);
    EXPECT_EQ(status(dlg),
              save_report(
                  path, {u"  Package format and track enables", u"  MagCard Data Error Output: No",
                         u"  Output Interface: USB_KEYBOARD", u"  Read Mode: Auto Read",
                         com ? u"  Baud Rate: 115200" : u"  Baud Rate: not known (left out)"}));

    // The tracks are planned as one step, since the reader takes their format as a whole. The
    // lists are compared in full, so a further step or another order fails as well.
    std::vector<std::string> plan{"package format (sentinels, suffixes and enables of tracks 1-3)",
                                  "data_error_output = false", "output_interface = usb_keyboard",
                                  "read_mode = auto"};
    if (com)
        plan.push_back("baud_rate = 115200");
    EXPECT_EQ(planned(path), plan);

    click(dlg, IDC_BTN_DISCONNECT);
    reported.BaudRate.reset();
    const std::string after = dir.path("after disconnect.json");
    EXPECT_EQ(save(after), kFileDialog);
    EXPECT_EQ(saved(after), reported);
}

// Over COM: a command that answered makes the line's rate known; Set BaudRate makes the rate it
// set known, though the port is closed.
TEST_P(SettingsFile, SaveWritesTheRateTheReaderAnsweredAtOrWasSetTo) {
    if (GetParam() != Serial)
        GTEST_SKIP() << "HID has no serial rate";
    // The version says nothing of the settings, but its answer proves the rate the port is open
    // at. The file is therefore expected to hold the rate and nothing more.
    click(dlg, IDC_BTN_GET_VERSION);
    ReaderSettings rate;
    rate.BaudRate = 115200;
    const std::string answered = dir.path("answered.json");
    EXPECT_EQ(save(answered), kFileDialog);
    EXPECT_EQ(saved(answered), rate);

    // The reader keeps the number of the list item as its code: item 2 becomes baud_code 2, which
    // the file writes as 28800.
    dlg.m_cboSetBaud.SetCurSel(2);
    click(dlg, IDC_BTN_SET_BAUD);
    ASSERT_EQ(rig.reader().config().baud_code, 2);
    rate.BaudRate = 28800;
    const std::string set = dir.path("set.json");
    EXPECT_EQ(save(set), kFileDialog);
    EXPECT_EQ(saved(set), rate);
    EXPECT_EQ(status(dlg),
              save_report(set, {u"  Package format and track enables: not known (saved as null)",
                                u"  MagCard Data Error Output: not known (saved as null)",
                                u"  Output Interface: not known (saved as null)",
                                u"  Read Mode: not known (saved as null)", u"  Baud Rate: 28800"}));
}

// Load fills controls, which Save then writes; the read mode and rate it named were never sent,
// so they are not the reader's and stay out.
TEST_P(SettingsFile, SaveAfterLoadWritesTheControlsTheFileFilled) {
    // Three of the 15 track values are named: the Track 1 start sentinel, Track 1 LF and the Track
    // 3 enable. The null in the middle names nothing for Track 2.
    const std::string file = dir.path("loaded.json");
    write_file(file, R"({"format": "stripewright-reader-settings", "version": 1,
        "read_mode": "auto", "data_error_output": false, "baud_rate": 38400,
        "tracks": [{"start_sentinel": "#", "suffix_lf": false}, null, {"enabled": false}]})");
    EXPECT_EQ(load(file), kFileDialog);
    // Holds what Load could show in a control that Save reads. The error output belongs here
    // because its radio buttons show it, unlike the read mode.
    ReaderSettings named;
    named.DataErrorOutput = DATA_ERROR_OUTPUT_NO;
    named.Tracks[0].StartSentinel = '#';
    named.Tracks[0].SuffixLf = false;
    named.Tracks[2].Enabled = false;
    const std::string path = dir.path("again.json");
    EXPECT_EQ(save(path), kFileDialog);
    EXPECT_EQ(saved(path), named);
    EXPECT_EQ(
        status(dlg),
        save_report(path, {u"  Package format and track enables: 3 of 15 (the rest not known, "
                           u"saved as null)",
                           u"  MagCard Data Error Output: No",
                           u"  Output Interface: not known (saved as null)",
                           u"  Read Mode: not known (saved as null)",
                           u"  Baud Rate: not known (left out)"}));
}

// Command Read empties the package-format controls, Reset Configuration brings back settings
// the dialog has not read: either way what Get Config showed of them is no longer known.
TEST_P(SettingsFile, CommandReadAndResetForgetWhatGetConfigRead) {
    const bool com = GetParam() == Serial;
    struct Case {
        const char* what;
        int button;
        std::optional<int> outputInterface;
        std::optional<int> readMode;
    };
    // Reset leaves nothing known but the COM rate. Command Read leaves the output interface as it
    // was read, and sets the read mode itself, so that becomes known as the command mode.
    const Case cases[] = {
        // Reset first: Command Read disables its button.
        {"Reset Configuration", IDC_BTN_RESET_CONFIG, {}, {}},
        {"Command Read", IDC_BTN_COMMAND_READ, OUTPUT_INTERFACE_USB_KEYBOARD, READ_MODE_COMMAND},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Given again for each case, because the reset before it has changed the reader's
        // configuration.
        set_reader_settings();
        click(dlg, IDC_BTN_GET_CONFIG);
        click(dlg, c.button);
        ASSERT_NE(status(dlg).find(u"...OK!"), std::u16string::npos)
            << ui_test::text_of(status(dlg)).toStdString();
        ReaderSettings known;
        known.OutputInterface = c.outputInterface;
        known.ReadMode = c.readMode;
        if (com)
            known.BaudRate = 115200;
        const std::string path = dir.path("forgot" + std::to_string(++n) + ".json");
        const QStringList seen = save(path);
        // True for Reset over HID alone, where neither a setting nor a rate is left and Save
        // refuses. Over COM the rate is still known, so the same case writes a file that holds
        // just 115200.
        if (!known.NamesAnything()) {
            ASSERT_EQ(seen.size(), 1);
            EXPECT_TRUE(seen[0].contains(QStringLiteral("Nothing is known of the reader yet")))
                << seen[0].toStdString();
            EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
            continue;
        }
        EXPECT_EQ(seen, kFileDialog);
        EXPECT_EQ(saved(path), known);
    }
}

TEST_P(SettingsFile, SaveRefusesASentinelNoFileCanHoldBeforeAskingForAName) {
    // One text is too long, and the other three are single characters outside the allowed range: a
    // control character below U+0020, the excluded U+007F, and U+0100, one past the upper end.
    for (const char16_t* text : {u"ab", u"\u0005", u"\u007F", u"\u0100"}) {
        Controls shown = first_values();
        shown.sentinels[2] = text;
        set_controls(dlg, shown);
        const std::u16string statusBefore = status(dlg);

        const QStringList seen = save(dir.path("refused.json"));
        ASSERT_EQ(seen.size(), 1) << "a message box, and no file dialog";
        EXPECT_EQ(seen[0], QStringLiteral("The reader settings were not saved.\nTrack 2 Start "
                                          "Sentinel holds \"%1\": a reader settings file takes "
                                          "one character from U+0020 to U+00FF but U+007F, or "
                                          "none.")
                               .arg(ui_test::text_of(text)));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.path("refused.json"))));
        EXPECT_EQ(status(dlg), statusBefore);
    }
}

TEST_P(SettingsFile, ASaveThatCannotBeWrittenSaysSoAndKeepsTheOldFile) {
    // A valid file that names no setting. Its text differs from anything this Save would write, so
    // the last comparison shows whether the old file survived.
    const std::string old = "{\"format\": \"stripewright-reader-settings\", \"version\": 1}\n";
    swtest::FullDisk disk("lane.json", old);
    // Where no full disk can be set up the test is skipped with the reason, and does not fail.
    if (!disk.Problem().empty())
        GTEST_SKIP() << disk.Problem();
    Controls shown = first_values();
    // One change gives Save something to write; with the first values alone it would refuse before
    // it came to the disk.
    shown.sentinels[0] = u"#";
    set_controls(dlg, shown);
    const std::u16string statusBefore = status(dlg);
    const std::string path = disk.Path("lane.json");

    const QStringList seen = save(path);
    // The file exists, so a question about replacing it may come between the file dialog and the
    // error. That is why the test looks at the first and last entries and sets no exact number.
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen.front(), QStringLiteral("file dialog"));
    EXPECT_EQ(seen.back(), QStringLiteral("The reader settings were not saved.\n%1: cannot be "
                                          "written: No space left on device")
                               .arg(QString::fromStdString(path)));
    // The old text has to be whole, so Save may not empty the file before the new text has been
    // written in full.
    EXPECT_EQ(read_file(path), old);
    EXPECT_EQ(status(dlg), statusBefore);
}

// Each case gives a file, the change it should make to the controls and the report. Controls the
// file does not name are compared as well, since the expected state is the state before with that
// change applied.
TEST_P(SettingsFile, LoadFillsOnlyTheNamedControlsAndSendsNothing) {
    struct Case {
        const char* what;
        std::string file;
        std::function<void(Controls&)> change;
        std::vector<std::u16string> report; // after the line naming the file
    };
    // Left without its closing brace, which each case adds after its own keys.
    const std::string head = "{\"format\": \"stripewright-reader-settings\", \"version\": 1";
    const Case cases[] = {
        {"some keys of each kind",
         head + R"(, "output_interface": "usb_keyboard", "read_mode": "auto",
            "data_error_output": false,
            "tracks": [{"start_sentinel": "#", "suffix_lf": false}, null,
                       {"end_sentinel": "", "enabled": false, "suffix_cr": null}],
            "baud_rate": 38400})",
         [](Controls& c) {
             // An empty end_sentinel empties the edit of Track 3, whereas the null suffix_cr
             // beside it leaves boxes[7] as it was.
             c.sentinels[0] = u"#";
             c.sentinels[5] = u"";
             c.boxes[2] = 0; // track 3
             c.boxes[4] = 0; // track 1 LF
             // One key moves two controls: No goes on and Yes goes off.
             c.boxes[9] = 1; // No
             c.boxes[10] = 0;
             // 38400 is item 3 of the rate list. Load selects it there and sends nothing, so the
             // line keeps its rate.
             c.setBaud = 3;
         },
         {u"Press the Set buttons to send them to the reader.",
          u"  Output Interface USB_KEYBOARD: press [USB_KEYBOARD] to set it.",
          u"  Read Mode Auto Read: press [Auto Read] to set it."}},
        {"Yes and a Latin-1 sentinel, nothing for the buttons",
         head + R"(, "data_error_output": true, "output_interface": null,
            "tracks": [null, {"end_sentinel": "\u00e9"}, null]})",
         [](Controls& c) {
             c.sentinels[3] = u"\u00E9";
             c.boxes[9] = 0;
             c.boxes[10] = 1;
         },
         {u"Press the Set buttons to send them to the reader."}},
        {"a file that names nothing",
         head + "}",
         [](Controls&) {},
         {u"The file names no setting: nothing has changed."}},
    };
    // Before each case: the first values, but No (so that Yes shows) and rate item 1.
    Controls before = first_values();
    before.boxes[9] = 1;
    before.boxes[10] = 0;
    before.setBaud = 1;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for each case, or the controls one file filled would still show in the next.
        set_controls(dlg, before);
        const std::string path = dir.path("load" + std::to_string(++n) + ".json");
        write_file(path, c.file);
        const std::vector<bool> enabledBefore = enabled_states(dlg);
        const size_t framesBefore = frames();

        EXPECT_EQ(load(path), kFileDialog);
        Controls want = before;
        c.change(want);
        expect_controls(dlg, want);
        std::u16string report = u"Reader settings loaded from " + win32::utf8_to_utf16(path);
        for (const std::u16string& line : c.report)
            report += u"\r\n" + line;
        EXPECT_EQ(status(dlg), report);
        EXPECT_EQ(enabled_states(dlg), enabledBefore);
        EXPECT_EQ(frames(), framesBefore) << "nothing goes to the reader";
    }
}

TEST_P(SettingsFile, SaveThenLoadBringsBackTheControls) {
    Controls written = first_values();
    written.sentinels = {u"!", u"", u"\u00A7", u"=", u"+", u"~"};
    written.boxes = {0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0};
    written.setBaud = 5;
    set_controls(dlg, written);
    const std::string path = dir.path("round trip.json");
    EXPECT_EQ(save(path), kFileDialog);

    // Restoring the first values matters. Track 3 starts with "+" in both states, so the file does
    // not name it, and it comes out right because it already stands there.
    Controls other = first_values();
    other.setBaud = 2;
    set_controls(dlg, other);
    const size_t framesBefore = frames();
    EXPECT_EQ(load(path), kFileDialog);
    // The rate list's item is no rate of the reader's: the file names none, and it stays.
    written.setBaud = other.setBaud;
    expect_controls(dlg, written);
    EXPECT_EQ(frames(), framesBefore);
}

TEST_P(SettingsFile, LoadOfABadFileNamesTheFaultAndChangesNothing) {
    const std::string path = dir.path("bad.json");
    write_file(path, "{\n  \"format\": \"stripewright-reader-settings\",\n  \"version\": 1,\n"
                     "  \"tracks\": [null, {\"start_sentinel\": \";\"}, null],\n"
                     "  \"read_mode\": \"fast\"\n}\n");
    Controls shown = first_values();
    // The file names ";" for this edit ahead of the fault. The "x" has to stay, so Load may not
    // fill any control before the whole file has been accepted.
    shown.sentinels[2] = u"x";
    set_controls(dlg, shown);
    const std::u16string statusBefore = status(dlg);

    const QStringList seen = load(path);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0], QStringLiteral("file dialog"));
    // Place and key are compared, the wording of the explanation after them is not.
    const QString expected =
        QStringLiteral("The reader settings were not loaded.\n%1:5:16: read_mode: ")
            .arg(QString::fromStdString(path));
    EXPECT_TRUE(seen[1].startsWith(expected)) << seen[1].toStdString();
    expect_controls(dlg, shown);
    EXPECT_EQ(status(dlg), statusBefore);
}

TEST_P(SettingsFile, CancelledFileDialogsChangeNothing) {
    Controls shown = first_values();
    // A changed sentinel gives Save something to write, so it gets as far as the file dialog that
    // is then cancelled.
    shown.sentinels[1] = u"x";
    set_controls(dlg, shown);
    const std::u16string statusBefore = status(dlg);
    const size_t framesBefore = frames();

    EXPECT_EQ(save(""), kFileDialog);
    EXPECT_EQ(load(""), kFileDialog);
    expect_controls(dlg, shown);
    EXPECT_EQ(status(dlg), statusBefore);
    EXPECT_EQ(frames(), framesBefore);
    EXPECT_TRUE(QDir(QString::fromStdString(dir.path())).isEmpty()) << "no file was written";
}

// The names end in Com or Hid, which tells from a failure over which link it happened.
INSTANTIATE_TEST_SUITE_P(Transports, SettingsFile, ::testing::Values(Serial, Hid),
                         [](const auto& info) { return info.param == Serial ? "Com" : "Hid"; });

} // namespace
} // namespace actions_test
