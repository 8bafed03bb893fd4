/*
 * Turns groups of the dialog's controls on or off by walking fixed tables of control IDs, and
 * blanks the package-format controls for command read and for no read mode. Nothing is remembered
 * between calls: each function changes only the controls it names, and the others stay as an
 * earlier call left them. The read-mode functions thus refine what EnableConnectedControls set up,
 * and EnableDisconnectedControls turns off whatever any of them enabled.
 */
#include "actions/ControlStates.h"

#include "res/resource.h"

namespace {

// What a connection offers, in the order Connect enables and Disconnect disables them.
const int kConnectionControls[] = {
    IDC_BTN_DISCONNECT,      IDC_BTN_GET_VERSION,  IDC_BTN_IF_UART,    IDC_BTN_IF_USB_HID,
    IDC_BTN_IF_USB_KEYBOARD, IDC_BTN_COMMAND_READ, IDC_BTN_AUTO_READ,  IDC_BTN_GET_CONFIG,
    IDC_BTN_RESET_CONFIG,    IDC_BTN_SET_BAUD,     IDC_BTN_SET_FORMAT, IDC_BTN_CLEAR,
    IDC_CHK_TRACK1,          IDC_CHK_TRACK2,       IDC_CHK_TRACK3,     IDC_CHK_T1_CR,
    IDC_CHK_T1_LF,           IDC_CHK_T2_CR,        IDC_CHK_T2_LF,      IDC_CHK_T3_CR,
    IDC_CHK_T3_LF,           IDC_RADIO_ERR_NO,     IDC_RADIO_ERR_YES};

const int kOutputInterfaceButtons[] = {IDC_BTN_IF_USB_HID, IDC_BTN_IF_UART,
                                       IDC_BTN_IF_USB_KEYBOARD};

// The package-format boxes and the data error output choice, in the dialog's order.
const int kFormatBoxes[] = {IDC_CHK_TRACK1, IDC_CHK_TRACK2,   IDC_CHK_TRACK3,   IDC_CHK_T1_CR,
                            IDC_CHK_T1_LF,  IDC_CHK_T2_CR,    IDC_CHK_T2_LF,    IDC_CHK_T3_CR,
                            IDC_CHK_T3_LF,  IDC_RADIO_ERR_NO, IDC_RADIO_ERR_YES};

// These edits are in no enable table, so only their text changes here, not their enabled state.
const int kSentinelEdits[] = {IDC_EDIT_T1_START, IDC_EDIT_T1_END,   IDC_EDIT_T2_START,
                              IDC_EDIT_T2_END,   IDC_EDIT_T3_START, IDC_EDIT_T3_END};

void Enable(CWnd& dialog, int id, BOOL enable) {
    dialog.GetDlgItem(id)->EnableWindow(enable);
}

// Each box is disabled, then cleared.
void LockAndClearFormatBoxes(CWnd& dialog) {
    for (int id : kFormatBoxes) {
        Enable(dialog, id, FALSE);
        // Both radio buttons are cleared too, so neither No nor Yes stays selected and Set Package
        // Format sends nothing until one is chosen.
        dialog.CheckDlgButton(id, BST_UNCHECKED);
    }
}

void EmptySentinels(CWnd& dialog) {
    for (int id : kSentinelEdits)
        dialog.SetDlgItemText(id, _T(""));
}

} // namespace

void EnableConnectedControls(CWnd& dialog, BOOL withSetBaud) {
    Enable(dialog, IDC_BTN_CONNECT, FALSE);
    for (int id : kConnectionControls) {
        // Skipped, not disabled: the button keeps the state it already had.
        if (id == IDC_BTN_SET_BAUD && !withSetBaud)
            continue;
        Enable(dialog, id, TRUE);
    }
}

void EnableDisconnectedControls(CWnd& dialog) {
    Enable(dialog, IDC_BTN_CONNECT, TRUE);
    for (int id : kConnectionControls)
        Enable(dialog, id, FALSE);
}

void EnableReadModeControls(CWnd& dialog, BOOL autoRead) {
    for (int id : kOutputInterfaceButtons)
        Enable(dialog, id, autoRead);
    // Needed in both modes, since EnableNoReadModeControls may have turned it off.
    Enable(dialog, IDC_BTN_GET_CONFIG, TRUE);
    Enable(dialog, IDC_BTN_RESET_CONFIG, autoRead);
    Enable(dialog, IDC_BTN_SET_FORMAT, autoRead);
    if (autoRead) {
        for (int id : kFormatBoxes)
            Enable(dialog, id, TRUE);
        return;
    }
    // Callers run ForgetFormatSettings after this, so that the blanks become its baseline; in the
    // other order they could count as values the user entered.
    LockAndClearFormatBoxes(dialog);
    EmptySentinels(dialog);
}

void EnableNoReadModeControls(CWnd& dialog) {
    for (int id : kOutputInterfaceButtons)
        Enable(dialog, id, FALSE);
    Enable(dialog, IDC_BTN_GET_CONFIG, FALSE);
    Enable(dialog, IDC_BTN_RESET_CONFIG, FALSE);
    Enable(dialog, IDC_BTN_SET_FORMAT, FALSE);
    LockAndClearFormatBoxes(dialog);
    EmptySentinels(dialog);
}
