// Dialog template IDD_MAIN_DIALOG: the main window and its 58 controls, in tab order.
#include "platform/afx/ui/resources.h"
#include "res/resource.h"

namespace {

using afx::ControlClass;
using afx::DialogItem;

// The base of the styles below: without WS_VISIBLE a control would be created hidden.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// WS_GROUP makes each label start a new group, which ends the group of the controls before it.
// Labels are not tab stops, so the Tab key passes over them.
constexpr DWORD kLabel = kChild | WS_GROUP | SS_LEFT;
// A group box is a button-class control that only draws a titled frame, which is why its rows say
// Button. It does not own the controls inside it; they belong to the dialog and merely lie within
// its rectangle.
constexpr DWORD kGroup = kChild | BS_GROUPBOX;
constexpr DWORD kButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;
// The automatic style flips the check mark on each click, so no click handler is needed for that.
constexpr DWORD kCheck = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;
// Neither a tab stop nor a group start, so the radio buttons share the group before them.
constexpr DWORD kRadio = kChild | BS_AUTORADIOBUTTON;
// CBS_DROPDOWN, unlike CBS_DROPDOWNLIST, has an edit field that accepts typed text. Code reading
// the choice must therefore expect that no list item is selected; BaudRateOfItem gives 0 for such
// an index.
constexpr DWORD kCombo = kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN;
// ES_AUTOHSCROLL lets the text scroll sideways; without it, typing would stop at the width of the
// box.
constexpr DWORD kEdit = kChild | WS_TABSTOP | WS_BORDER | ES_CENTER | ES_AUTOHSCROLL;
// ES_READONLY blocks typing but still allows selecting and copying. The tab stop lets keyboard
// users reach the box and scroll through it.
constexpr DWORD kStatus = kChild | WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY;

constexpr ControlClass Button = ControlClass::Button;
constexpr ControlClass Static = ControlClass::Static;
constexpr ControlClass Edit = ControlClass::Edit;
constexpr ControlClass Combo = ControlClass::ComboBox;

// Positions and sizes are in dialog units, which follow the dialog's font, so another font
// rescales the whole layout. Moving a row changes the tab order, and it can also change the radio
// groups: the two radio buttons must stay together with no WS_GROUP item between them, or choosing
// one would no longer clear the other. A combo box's height of 30 includes its opened list. The
// doubled && in a caption shows as one &, because a single one would mark a shortcut letter.
const DialogItem kItems[] = {
    {IDC_STATIC, Static, kLabel, u"Select Interface: ", 7, 10, 56, 8},
    {IDC_COMBO_INTERFACE, Combo, kCombo, u"", 66, 9, 48, 30},
    {IDC_STATIC, Static, kLabel, u"Baud Rate : ", 129, 10, 41, 8},
    {IDC_COMBO_BAUD, Combo, kCombo, u"", 173, 9, 48, 30},
    {IDC_BTN_CONNECT, Button, kButton, u"Connect", 238, 6, 50, 14},
    {IDC_BTN_DISCONNECT, Button, kButton, u"Disconnect", 294, 6, 50, 14},
    {IDC_STATIC, Button, kGroup, u"Version", 7, 25, 63, 28},
    {IDC_BTN_GET_VERSION, Button, kButton, u"Get Version", 14, 35, 50, 14},
    {IDC_STATIC, Button, kGroup, u"Set MagCard Read Mode", 271, 25, 138, 28},
    {IDC_BTN_COMMAND_READ, Button, kButton, u"Command Read", 275, 35, 64, 14},
    {IDC_BTN_AUTO_READ, Button, kButton, u"Auto Read", 341, 35, 64, 14},
    {IDC_STATIC, Button, kGroup, u"MagCard Configuration", 7, 55, 114, 28},
    {IDC_BTN_GET_CONFIG, Button, kButton, u"Get Config", 14, 65, 50, 14},
    {IDC_STATIC, Button, kGroup, u"Set BaudRate", 125, 55, 110, 28},
    {IDC_BTN_SET_BAUD, Button, kButton, u"Baud Rate", 129, 65, 50, 14},
    {IDC_COMBO_SET_BAUD, Combo, kCombo, u"", 182, 67, 48, 30},
    {IDC_BTN_RESET_CONFIG, Button, kButton, u"Reset Config", 66, 65, 50, 14},
    {IDC_STATIC, Button, kGroup, u"Set MagCard Output Interface", 74, 25, 193, 28},
    {IDC_BTN_IF_USB_HID, Button, kButton, u"USB_HID", 79, 35, 59, 14},
    {IDC_BTN_IF_UART, Button, kButton, u"UART_RS232", 141, 35, 59, 14},
    {IDC_STATIC, Button, kGroup, u"Set MagCard Output Package Format && Enable Tracks", 7, 86, 402,
     91},
    {IDC_STATIC, Button, kGroup, u"Track 1", 14, 96, 53, 61},
    {IDC_STATIC, Static, kLabel, u"Start Sentinel", 18, 105, 46, 8},
    {IDC_EDIT_T1_START, Edit, kEdit, u"", 20, 115, 40, 12},
    {IDC_STATIC, Static, kLabel, u"End Sentinel", 19, 130, 43, 8},
    {IDC_EDIT_T1_END, Edit, kEdit, u"", 20, 140, 40, 12},
    {IDC_STATIC, Button, kGroup, u"Track 2", 70, 96, 53, 61},
    {IDC_STATIC, Static, kLabel, u"Start Sentinel", 74, 105, 46, 8},
    {IDC_EDIT_T2_START, Edit, kEdit, u"", 76, 115, 40, 12},
    {IDC_STATIC, Static, kLabel, u"End Sentinel", 75, 130, 43, 8},
    {IDC_EDIT_T2_END, Edit, kEdit, u"", 76, 140, 40, 12},
    {IDC_STATIC, Button, kGroup, u"Track 3", 126, 96, 53, 61},
    {IDC_STATIC, Static, kLabel, u"Start Sentinel", 130, 105, 46, 8},
    {IDC_EDIT_T3_START, Edit, kEdit, u"", 132, 115, 40, 12},
    {IDC_STATIC, Static, kLabel, u"End Sentinel", 131, 130, 43, 8},
    {IDC_EDIT_T3_END, Edit, kEdit, u"", 132, 140, 40, 12},
    {IDC_STATIC, Button, kGroup, u"Track's Config", 182, 96, 53, 61},
    {IDC_CHK_TRACK1, Button, kCheck, u"Track 1", 186, 106, 39, 10},
    {IDC_CHK_TRACK2, Button, kCheck, u"Track 2", 186, 124, 39, 10},
    {IDC_CHK_TRACK3, Button, kCheck, u"Track 3", 186, 142, 39, 10},
    {IDC_STATIC, Button, kGroup, u"Set Track's Suffix", 238, 96, 165, 61},
    {IDC_BTN_SET_FORMAT, Button, kButton, u"Set MagCard Output Package Format", 118, 160, 181, 14},
    {IDC_STATIC, Button, kGroup, u"Status", 7, 179, 402, 56},
    {IDC_EDIT_STATUS, Edit, kStatus, u"", 14, 188, 334, 44},
    {IDC_CHK_T1_CR, Button, kCheck, u"+ 0x0D", 317, 106, 38, 10},
    {IDC_CHK_T1_LF, Button, kCheck, u"+ 0x0A", 360, 106, 38, 10},
    {IDC_CHK_T2_CR, Button, kCheck, u"+ 0x0D", 317, 124, 38, 10},
    {IDC_CHK_T2_LF, Button, kCheck, u"+ 0x0A", 360, 124, 38, 10},
    {IDC_CHK_T3_CR, Button, kCheck, u"+ 0x0D", 317, 142, 38, 10},
    {IDC_CHK_T3_LF, Button, kCheck, u"+ 0x0A", 360, 142, 38, 10},
    {IDC_STATIC, Static, kLabel, u"Track 1 Output Data ", 242, 107, 70, 8},
    {IDC_STATIC, Static, kLabel, u"Track 2 Output Data ", 242, 125, 70, 8},
    {IDC_STATIC, Static, kLabel, u"Track 3 Output Data ", 242, 143, 70, 8},
    {IDC_BTN_CLEAR, Button, kButton, u"Clear", 352, 188, 50, 14},
    {IDC_BTN_IF_USB_KEYBOARD, Button, kButton, u"USB_KEYBOARD", 203, 35, 59, 14},
    {IDC_STATIC, Button, kGroup, u"Set MagCard Data Error Output", 239, 55, 115, 28},
    {IDC_RADIO_ERR_NO, Button, kRadio, u"No", 254, 67, 26, 10},
    {IDC_RADIO_ERR_YES, Button, kRadio, u"Yes", 309, 67, 27, 10},
};

// Names for the controls no label stands before, taken from what surrounds them; and the status
// box, whose new messages are spoken (a card's data only as the fact that it came).
const afx::ControlAccess kAccess[] = {
    {IDC_COMBO_SET_BAUD, u"Set BaudRate"},
    {IDC_EDIT_T1_START, u"Track 1 start sentinel"},
    {IDC_EDIT_T1_END, u"Track 1 end sentinel"},
    {IDC_EDIT_T2_START, u"Track 2 start sentinel"},
    {IDC_EDIT_T2_END, u"Track 2 end sentinel"},
    {IDC_EDIT_T3_START, u"Track 3 start sentinel"},
    {IDC_EDIT_T3_END, u"Track 3 end sentinel"},
    {IDC_CHK_T1_CR, u"Track 1 suffix CR (0x0D)"},
    {IDC_CHK_T1_LF, u"Track 1 suffix LF (0x0A)"},
    {IDC_CHK_T2_CR, u"Track 2 suffix CR (0x0D)"},
    {IDC_CHK_T2_LF, u"Track 2 suffix LF (0x0A)"},
    {IDC_CHK_T3_CR, u"Track 3 suffix CR (0x0D)"},
    {IDC_CHK_T3_LF, u"Track 3 suffix LF (0x0A)"},
    {IDC_EDIT_STATUS, u"Status", true, u"card data received"},
};

// The 416 by 243 size has to enclose the rows above: the widest group box ends at 7 + 402 = 409
// and the lowest at 179 + 56 = 235. Both array counts come from sizeof, so an added row is counted
// without a change here. DS_SETFONT is what makes the font name and size below it take effect, and
// WS_EX_APPWINDOW gives the window its own taskbar button.
const afx::DialogTemplate kMainDialog = {
    IDD_MAIN_DIALOG,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | DS_SETFONT,
    WS_EX_APPWINDOW,
    416,
    243,
    u"Stripewright v1_0",
    u"Calibri",
    10,
    400,
    false,
    0,
    kItems,
    static_cast<int>(sizeof(kItems) / sizeof(kItems[0])),
    kAccess,
    static_cast<int>(sizeof(kAccess) / sizeof(kAccess[0])),
};

// This has to stay below the tables and the template, since constants in one source file are
// initialized from top to bottom. The order between source files is not fixed, so nothing here may
// count on another dialog being registered already.
[[maybe_unused]] const bool kRegistered = (afx::register_dialog_template(kMainDialog), true);

} // namespace
