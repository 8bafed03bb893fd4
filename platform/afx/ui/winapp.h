// The application object and the services it prepares at start-up.
#pragma once

#include "platform/afx/ui/wnd.h"

#include <string>
#include <vector>

constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

class CWinApp : public CCmdTarget {
public:
    // There is one application object; it exists before the platform starts the program.
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Answers the command line before the window system starts, so that what needs no window
    // (help, the version) works without a display. Returns the process's exit status to end
    // with, or -1 to go on and start the program. The default accepts any arguments.
    virtual int ProcessCommandLine();
    virtual BOOL InitInstance();
    virtual int ExitInstance();

    // Names the place where settings would be kept; the program keeps none.
    void SetRegistryKey(LPCWSTR key);
    HICON LoadIcon(UINT id) const;

    // Help has no file to show: the command does nothing.
    afx_msg void OnHelp();

    CWnd* m_pMainWnd = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;
    // Taken from the executable's name when the constructor is given none.
    CString m_strAppName;
    CString m_strRegistryKey;
    // The arguments the program was started with, as given (its own name first).
    std::vector<std::string> m_arguments;

protected:
    DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();

// Everything the framework could host is always available.
void AfxEnableControlContainer();

// Shell services for the framework's file dialogs; the program uses none.
class CShellManager {
public:
    CShellManager() = default;
    virtual ~CShellManager() = default;
};

// The look of the framework's controls.
class CMFCVisualManager : public CObject {
public:
    static void SetDefaultManager(CRuntimeClass* managerClass);
    static CMFCVisualManager* GetInstance();
    // Applied once it becomes the default.
    virtual void Apply() {}
};

// The platform's native look: the desktop's own widget style.
class CMFCVisualManagerWindows : public CMFCVisualManager {
    DECLARE_DYNCREATE(CMFCVisualManagerWindows)
public:
    void Apply() override;
};

// The application's name as the platform shows it (and message boxes carry as their caption).
LPCWSTR AfxGetAppName();
