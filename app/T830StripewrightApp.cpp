#include "app/T830StripewrightApp.h"

#include "app/T830StripewrightDlg.h"

BEGIN_MESSAGE_MAP(CT830StripewrightApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CT830StripewrightApp::CT830StripewrightApp() {
    // The system may restart the program; there is nothing to save or recover.
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

BOOL CT830StripewrightApp::InitInstance() {
    INITCOMMONCONTROLSEX initControls;
    initControls.dwSize = sizeof(initControls);
    initControls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initControls);

    CWinApp::InitInstance();

    AfxEnableControlContainer();

    CShellManager* pShellManager = new CShellManager;

    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));

    SetRegistryKey(_T("Local AppWizard-Generated Applications"));

    {
        CT830StripewrightDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();

        delete pShellManager;
        pShellManager = nullptr;
        m_pMainWnd = nullptr;
    }

    // The dialog has closed: end the program rather than start a message loop.
    return FALSE;
}
