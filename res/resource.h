// Resource identifiers of Stripewright: dialogs, icon, strings, menu command and controls.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDS_SAVE_SETTINGS 103
#define IDS_LOAD_SETTINGS 104
#define IDR_MAINFRAME 128

// The items added to the main window's system menu. The system keeps the low four bits of a
// system command and the ids from 0xF000 up, so each is a multiple of 16 below that.
#define IDM_ABOUTBOX 0x0010
#define IDM_SAVE_SETTINGS 0x0020
#define IDM_LOAD_SETTINGS 0x0030

#define IDC_COMBO_INTERFACE 1000
#define IDC_COMBO_BAUD 1001
#define IDC_BTN_CONNECT 1002
#define IDC_BTN_DISCONNECT 1003
#define IDC_BTN_GET_VERSION 1004
#define IDC_BTN_COMMAND_READ 1005
#define IDC_BTN_AUTO_READ 1006
#define IDC_BTN_GET_CONFIG 1007
#define IDC_BTN_SET_BAUD 1008
#define IDC_COMBO_SET_BAUD 1009
#define IDC_BTN_RESET_CONFIG 1010
#define IDC_BTN_IF_USB_HID 1011
#define IDC_BTN_IF_UART 1012
#define IDC_EDIT_T1_START 1013
#define IDC_EDIT_T1_END 1014
#define IDC_EDIT_T2_START 1015
#define IDC_EDIT_T2_END 1016
#define IDC_EDIT_T3_START 1017
#define IDC_EDIT_T3_END 1018
#define IDC_CHK_TRACK1 1019
#define IDC_CHK_TRACK2 1020
#define IDC_CHK_TRACK3 1021
#define IDC_BTN_IF_USB_KEYBOARD 1022
#define IDC_BTN_SET_FORMAT 1026
#define IDC_EDIT_STATUS 1028
#define IDC_CHK_T1_CR 1029
#define IDC_CHK_T1_LF 1030
#define IDC_CHK_T2_CR 1031
#define IDC_CHK_T2_LF 1032
#define IDC_CHK_T3_CR 1033
#define IDC_CHK_T3_LF 1034
#define IDC_BTN_CLEAR 1035
#define IDC_RADIO_ERR_NO 1038
#define IDC_RADIO_ERR_YES 1039

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#ifndef ID_HELP
#define ID_HELP 57670
#endif
