/*
 * Sets up the main dialog and handles its window messages, the received card text and the choice
 * of interface. OnInitDialog lets the base class bind the controls, creates the reader link and
 * then gives the controls their starting state, with Connect as the one enabled button. Received
 * text stays in the link: WM_CARD_DATA merely signals that it changed, and OnCardData copies it
 * into the status box. The dialog owns the link from OnInitDialog until its destructor.
 */
#include "app/T830StripewrightDlg.h"

#include "app/AboutDlg.h"
#include "link/ReaderLink.h"
#include "protocol/ReaderFacts.h"

// The link stays null until OnInitDialog creates it. The known-setting fields start at their "not
// known" values, -1 for the codes and 0 for the rates, and the empty braces clear all 16 format
// flags.
CT830StripewrightDlg::CT830StripewrightDlg(CWnd* pParent)
    : CDialogEx(IDD_MAIN_DIALOG, pParent), m_pLink(nullptr), m_bSerialConnected(0),
      m_bHidConnected(0), m_bFormatKnown{}, m_nKnownOutputInterface(-1), m_nKnownReadMode(-1),
      m_nKnownBaudRate(0), m_nSerialBaudRate(0) {
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CT830StripewrightDlg::~CT830StripewrightDlg() {
    // The window goes first, so a reader's WM_CARD_DATA can no longer reach a dialog whose
    // link is being freed; the link's own destructor waits for its reader.
    DestroyWindow();
    // Deleting a null link does nothing, which covers a dialog that was constructed but never
    // shown.
    delete m_pLink;
    m_pLink = nullptr;
}

// The base OnInitDialog triggers the first call, which attaches the members to their controls.
// Before that the members have no window behind them, so code that uses them must run later.
void CT830StripewrightDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_BTN_CONNECT, m_btnConnect);
    DDX_Control(pDX, IDC_BTN_DISCONNECT, m_btnDisconnect);
    DDX_Control(pDX, IDC_BTN_GET_CONFIG, m_btnGetConfig);
    DDX_Control(pDX, IDC_BTN_GET_VERSION, m_btnGetVersion);
    DDX_Control(pDX, IDC_BTN_RESET_CONFIG, m_btnResetConfig);
    DDX_Control(pDX, IDC_BTN_AUTO_READ, m_btnAutoRead);
    DDX_Control(pDX, IDC_BTN_SET_BAUD, m_btnSetBaud);
    DDX_Control(pDX, IDC_BTN_COMMAND_READ, m_btnCommandRead);
    DDX_Control(pDX, IDC_BTN_SET_FORMAT, m_btnSetFormat);
    DDX_Control(pDX, IDC_BTN_IF_UART, m_btnIfUart);
    DDX_Control(pDX, IDC_BTN_IF_USB_HID, m_btnIfUsbHid);
    DDX_Control(pDX, IDC_CHK_TRACK1, m_chkTrack1);
    DDX_Control(pDX, IDC_CHK_TRACK2, m_chkTrack2);
    DDX_Control(pDX, IDC_CHK_TRACK3, m_chkTrack3);
    DDX_Control(pDX, IDC_COMBO_BAUD, m_cboBaud);
    DDX_Control(pDX, IDC_COMBO_INTERFACE, m_cboInterface);
    DDX_Control(pDX, IDC_COMBO_SET_BAUD, m_cboSetBaud);
    DDX_Control(pDX, IDC_EDIT_STATUS, m_editStatus);
    DDX_Control(pDX, IDC_EDIT_T1_END, m_editT1End);
    DDX_Control(pDX, IDC_EDIT_T1_START, m_editT1Start);
    DDX_Control(pDX, IDC_EDIT_T2_END, m_editT2End);
    DDX_Control(pDX, IDC_EDIT_T2_START, m_editT2Start);
    DDX_Control(pDX, IDC_EDIT_T3_END, m_editT3End);
    DDX_Control(pDX, IDC_EDIT_T3_START, m_editT3Start);
    DDX_Control(pDX, IDC_CHK_T1_CR, m_chkT1Cr);
    DDX_Control(pDX, IDC_CHK_T1_LF, m_chkT1Lf);
    DDX_Control(pDX, IDC_CHK_T2_CR, m_chkT2Cr);
    DDX_Control(pDX, IDC_CHK_T2_LF, m_chkT2Lf);
    DDX_Control(pDX, IDC_CHK_T3_CR, m_chkT3Cr);
    DDX_Control(pDX, IDC_CHK_T3_LF, m_chkT3Lf);
    DDX_Control(pDX, IDC_BTN_CLEAR, m_btnClear);
    DDX_Control(pDX, IDC_BTN_IF_USB_KEYBOARD, m_btnIfUsbKeyboard);
    DDX_Control(pDX, IDC_RADIO_ERR_NO, m_radioErrNo);
    DDX_Control(pDX, IDC_RADIO_ERR_YES, m_radioErrYes);
}

// The settings file handlers have no entry here: system menu items arrive as WM_SYSCOMMAND, and
// OnSysCommand calls those handlers itself.
BEGIN_MESSAGE_MAP(CT830StripewrightDlg, CDialogEx)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_BTN_CONNECT, &CT830StripewrightDlg::OnBnClickedConnect)
ON_BN_CLICKED(IDC_BTN_DISCONNECT, &CT830StripewrightDlg::OnBnClickedDisconnect)
ON_BN_CLICKED(IDC_BTN_GET_VERSION, &CT830StripewrightDlg::OnBnClickedGetVersion)
ON_BN_CLICKED(IDC_BTN_IF_USB_HID, &CT830StripewrightDlg::OnBnClickedUsbHid)
ON_BN_CLICKED(IDC_BTN_IF_UART, &CT830StripewrightDlg::OnBnClickedUartRs232)
ON_BN_CLICKED(IDC_BTN_COMMAND_READ, &CT830StripewrightDlg::OnBnClickedCommandRead)
ON_BN_CLICKED(IDC_BTN_AUTO_READ, &CT830StripewrightDlg::OnBnClickedAutoRead)
ON_BN_CLICKED(IDC_BTN_SET_BAUD, &CT830StripewrightDlg::OnBnClickedSetBaudRate)
ON_BN_CLICKED(IDC_BTN_GET_CONFIG, &CT830StripewrightDlg::OnBnClickedGetConfig)
ON_BN_CLICKED(IDC_BTN_RESET_CONFIG, &CT830StripewrightDlg::OnBnClickedResetConfig)
ON_BN_CLICKED(IDC_BTN_SET_FORMAT, &CT830StripewrightDlg::OnBnClickedSetPackageFormat)
ON_WM_CLOSE()
ON_MESSAGE(WM_CARD_DATA, &CT830StripewrightDlg::OnCardData)
ON_BN_CLICKED(IDC_BTN_CLEAR, &CT830StripewrightDlg::OnBnClickedClear)
ON_CBN_SELCHANGE(IDC_COMBO_INTERFACE, &CT830StripewrightDlg::OnCbnSelchangeInterface)
ON_BN_CLICKED(IDC_BTN_IF_USB_KEYBOARD, &CT830StripewrightDlg::OnBnClickedUsbKeyboard)
END_MESSAGE_MAP()

BOOL CT830StripewrightDlg::OnInitDialog() {
    // Must come first: it runs DoDataExchange, and the Init methods below use the bound members.
    CDialogEx::OnInitDialog();

    // The settings file items, then the About item at the end of the system menu.
    CMenu* pSysMenu = GetSystemMenu(FALSE);
    if (pSysMenu != nullptr) {
        CString strSaveMenu;
        CString strLoadMenu;
        // Both texts must load, or neither item nor their separator is added.
        if (strSaveMenu.LoadString(IDS_SAVE_SETTINGS) &&
            strLoadMenu.LoadString(IDS_LOAD_SETTINGS)) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_SAVE_SETTINGS, strSaveMenu);
            pSysMenu->AppendMenu(MF_STRING, IDM_LOAD_SETTINGS, strLoadMenu);
        }
        CString strAboutMenu;
        BOOL bNameValid = strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (bNameValid && !strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    // TRUE sets the large icon and FALSE the small one.
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // Created before the dialog can take input, because OnCardData and OnBnClickedClear use the
    // link without a null check.
    m_pLink = new CReaderLink;

    // The controls get their starting contents before ForgetFormatSettings runs, since what they
    // show at that moment is the baseline from which a user's change is told.
    InitButtonStates();
    InitLists();
    InitCheckBoxes();
    InitSentinels();
    // Nothing the controls show yet comes from the reader.
    ForgetFormatSettings();

    m_editStatus.SetWindowText(
        _T("Please press the [Connect] button to connect the device and start setting."));

    m_bSerialConnected = 0;
    m_bHidConnected = 0;

    // TRUE leaves the initial keyboard focus to the dialog manager.
    return TRUE;
}

void CT830StripewrightDlg::InitButtonStates() {
    GetDlgItem(IDC_BTN_CONNECT)->EnableWindow(TRUE);
    // With no reader connected there is nothing to command, so every button listed here starts
    // disabled.
    const int disabledButtons[] = {
        IDC_BTN_DISCONNECT,      IDC_BTN_GET_VERSION,  IDC_BTN_IF_UART,    IDC_BTN_IF_USB_HID,
        IDC_BTN_IF_USB_KEYBOARD, IDC_BTN_COMMAND_READ, IDC_BTN_AUTO_READ,  IDC_BTN_GET_CONFIG,
        IDC_BTN_RESET_CONFIG,    IDC_BTN_SET_BAUD,     IDC_BTN_SET_FORMAT, IDC_BTN_CLEAR};
    for (int id : disabledButtons)
        GetDlgItem(id)->EnableWindow(FALSE);
}

void CT830StripewrightDlg::InitLists() {
    // Item n of the interface list names port COMn; item 0 is the USB HID reader.
    m_cboInterface.ResetContent();
    // The order of these calls fixes the item numbers: HID takes 0, then COM1 to COM10 take 1 to
    // 10. A sorted list would break this, as COM10 would land before COM2.
    m_cboInterface.AddString(_T("HID"));
    for (int n = 1; n <= 10; ++n) {
        CString strPort;
        strPort.Format(_T("COM%d"), n);
        m_cboInterface.AddString(strPort);
    }
    m_cboInterface.SetCurSel(0);

    m_cboBaud.ResetContent();
    m_cboSetBaud.ResetContent();
    // Both lists are filled from the same table in the same order, so an item number stands for
    // the same rate in either.
    for (int rate : READER_BAUD_RATES) {
        CString strRate;
        strRate.Format(_T("%d"), rate);
        m_cboBaud.AddString(strRate);
        m_cboSetBaud.AddString(strRate);
    }
    m_cboBaud.SetCurSel(READER_DEFAULT_BAUD_ITEM);
    // Matches the HID item selected above. Selecting an item from code sends no CBN_SELCHANGE, so
    // OnCbnSelchangeInterface does not run here and both rate lists are disabled by hand.
    m_cboBaud.EnableWindow(FALSE);

    m_cboSetBaud.SetCurSel(0);
    m_cboSetBaud.EnableWindow(FALSE);
}

void CT830StripewrightDlg::InitCheckBoxes() {
    // Each box is disabled first, then given its check state.
    struct BoxState {
        // A reference, so the loop changes the dialog's own button rather than a copy; it stays
        // usable through a const BoxState.
        CButton& box;
        int check;
    };
    // SetCheck does not clear the other radio button of a pair, so both error radios are listed,
    // with just one of them checked.
    const BoxState boxes[] = {
        {m_chkTrack1, BST_CHECKED},    {m_chkTrack2, BST_CHECKED},   {m_chkTrack3, BST_CHECKED},
        {m_chkT1Cr, BST_CHECKED},      {m_chkT1Lf, BST_CHECKED},     {m_chkT2Cr, BST_CHECKED},
        {m_chkT2Lf, BST_CHECKED},      {m_chkT3Cr, BST_CHECKED},     {m_chkT3Lf, BST_CHECKED},
        {m_radioErrNo, BST_UNCHECKED}, {m_radioErrYes, BST_CHECKED},
    };
    for (const BoxState& state : boxes) {
        state.box.EnableWindow(FALSE);
        state.box.SetCheck(state.check);
    }
}

void CT830StripewrightDlg::InitSentinels() {
    // Each sentinel gets its text, then a limit that binds typing only: texts the program sets
    // later are not cut.
    struct Sentinel {
        CEdit& edit;
        const WCHAR* text;
    };
    // Start and end characters by track: % and ? for track 1, ; and ? for track 2, + and ? for
    // track 3.
    const Sentinel sentinels[] = {{m_editT1Start, _T("%")}, {m_editT1End, _T("?")},
                                  {m_editT2Start, _T(";")}, {m_editT2End, _T("?")},
                                  {m_editT3Start, _T("+")}, {m_editT3End, _T("?")}};
    for (const Sentinel& sentinel : sentinels) {
        sentinel.edit.SetWindowText(sentinel.text);
        sentinel.edit.SetLimitText(1);
        // The characters SentinelCodeAllowed takes: Latin-1, DEL aside, all one byte holds.
        sentinel.edit.SetCharRange(SENTINEL_FIRST, SENTINEL_LAST, SENTINEL_EXCLUDED);
    }
}

// Windows uses the low four bits of a system command internally, so they are masked off before
// comparing: 0xF063 becomes 0xF060, which is SC_CLOSE. The menu ids compared here must therefore
// have those bits clear. Other commands go to the base class with nID unmasked, which keeps
// moving, sizing and closing working.
void CT830StripewrightDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else if ((nID & 0xFFF0) == IDM_SAVE_SETTINGS) {
        OnSaveReaderSettings();
    } else if ((nID & 0xFFF0) == IDM_LOAD_SETTINGS) {
        OnLoadReaderSettings();
    } else {
        CDialogEx::OnSysCommand(nID, lParam);
    }
}

void CT830StripewrightDlg::OnPaint() {
    if (IsIconic()) {
        // Its constructor begins painting and its destructor ends it, which marks the window as
        // painted; without that, WM_PAINT would keep coming.
        CPaintDC dc(this);

        // The background is erased before the icon is drawn over it.
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        // The icon, centred in the client rectangle.
        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        // Adding 1 rounds an odd gap up: a width of 41 with a 32-pixel icon gives (9 + 1) / 2 = 5,
        // and a width of 40 gives 9 / 2 = 4.
        int x = (rect.Width() - cxIcon + 1) / 2;
        int y = (rect.Height() - cyIcon + 1) / 2;

        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialogEx::OnPaint();
    }
}

HCURSOR CT830StripewrightDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

// Both parameters are ignored, because the link holds the text. The box is refilled with the full
// text each time, not appended to.
LRESULT CT830StripewrightDlg::OnCardData(WPARAM, LPARAM) {
    m_editStatus.SetWindowText(m_pLink->CopyReceivedText());
    int nLines = m_editStatus.GetLineCount();
    // Setting the text puts the view back at the top. Scrolling is relative and stops at the last
    // line, so moving down by the total line count reaches the end whatever the length.
    m_editStatus.LineScroll(nLines, 0);
    return 1;
}

void CT830StripewrightDlg::OnBnClickedClear() {
    // The link's text is emptied first; clearing just the box would let the next OnCardData bring
    // the old text back.
    m_pLink->EmptyReceivedText();
    m_editStatus.SetWindowText(m_pLink->CopyReceivedText());
}

void CT830StripewrightDlg::OnCbnSelchangeInterface() {
    // Item 0 is HID, which has no baud rate to choose. Any other result enables both rate lists;
    // their selections are left as they were.
    if (m_cboInterface.GetCurSel() == 0) {
        m_cboBaud.EnableWindow(FALSE);
        m_cboSetBaud.EnableWindow(FALSE);
    } else {
        m_cboBaud.EnableWindow(TRUE);
        m_cboSetBaud.EnableWindow(TRUE);
    }
}
