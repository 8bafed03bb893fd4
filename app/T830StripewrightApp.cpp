/*
 * Answers the command line and runs the main dialog as the whole life of the program.
 * ProcessCommandLine deals with help, version and wrong arguments by printing and returning an
 * exit status, and returns -1 when there is nothing to answer. InitInstance prepares the common
 * controls and visual manager, then blocks in DoModal until the dialog closes.
 */
#include "app/T830StripewrightApp.h"

#include "app/T830StripewrightDlg.h"

#include <cstdio>
#include <string>

BEGIN_MESSAGE_MAP(CT830StripewrightApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CT830StripewrightApp::CT830StripewrightApp() {
    // The system may restart the program; there is nothing to save or recover.
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

int CT830StripewrightApp::ProcessCommandLine() {
    std::string name = m_arguments.empty() ? "stripewright" : m_arguments.front();
    // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so nothing is erased;
    // "/usr/bin/stripewright" loses its first 9 characters.
    name.erase(0, name.find_last_of('/') + 1);
    if (m_arguments.size() <= 1)
        return -1;
    const std::string& option = m_arguments[1];
    if (m_arguments.size() == 2 && (option == "--help" || option == "-h")) {
        std::printf("Usage: %s [--help | --version]\n"
                    "\n"
                    "Sets up a T830+ magnetic-stripe card reader: connect to it over a COM port\n"
                    "or USB HID, read its settings, change them and read cards.\n"
                    "It takes no arguments: the reader is chosen in the dialog.\n"
                    "\n"
                    "  --help     show this help and exit\n"
                    "  --version  show the version and exit\n"
                    "\n"
                    "Environment: STRIPEWRIGHT_DEVICE_MAP is the device map where virtual readers\n"
                    "(t830-sim) publish their COM ports and HID devices; default\n"
                    "$XDG_RUNTIME_DIR/stripewright, else /tmp/stripewright-<uid>.\n",
                    name.c_str());
        return 0;
    }
    if (m_arguments.size() == 2 && option == "--version") {
        const afx::VersionInfo* version = afx::find_version_info();
        if (version == nullptr)
            std::printf("%s\n", name.c_str());
        else
            std::printf("%s %u.%u.%u\n", name.c_str(), version->productVersion[0],
                        version->productVersion[1], version->productVersion[2]);
        return 0;
    }
    const bool known = option == "--help" || option == "-h" || option == "--version";
    // A known option gets here only with more arguments after it, so index 2 exists: "--help x"
    // reports x, while "foo --help" reports foo.
    const std::string& unexpected = known ? m_arguments[2] : option;
    std::fprintf(stderr, "%s: unexpected argument '%s'; usage: %s [--help | --version]\n",
                 name.c_str(), unexpected.c_str(), name.c_str());
    return 2;
}

BOOL CT830StripewrightApp::InitInstance() {
    INITCOMMONCONTROLSEX initControls;
    initControls.dwSize = sizeof(initControls);
    initControls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initControls);

    CWinApp::InitInstance();

    AfxEnableControlContainer();

    // Must outlive DoModal, so it is deleted by hand once the dialog has closed.
    CShellManager* pShellManager = new CShellManager;

    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));

    SetRegistryKey(_T("Local AppWizard-Generated Applications"));

    {
        CT830StripewrightDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();

        delete pShellManager;
        pShellManager = nullptr;
        // Cleared while dlg still exists, so the application never points at a destroyed dialog.
        m_pMainWnd = nullptr;
    }

    // The dialog has closed: end the program rather than start a message loop.
    return FALSE;
}
