/*
 * Holds the pointer to the application object, which its constructor sets and the Afx functions
 * read, and the current visual manager, which this code owns. The base class's start-up hooks are
 * defaults that let the program proceed. The application's name comes from the object first, then
 * the string table, then the window system.
 */
#include "platform/afx/ui/winapp.h"

#include "platform/afx/ui/qt/window_system.h"

#include <memory>

namespace {

// Constant-initialised, so it is already null before a constructor in another source file can set
// it.
CWinApp* g_app = nullptr;

std::unique_ptr<CMFCVisualManager>& visual_manager() {
    static std::unique_ptr<CMFCVisualManager> manager;
    return manager;
}

} // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR appName) : m_strAppName(appName) {
    g_app = this;
    if (!m_strAppName.IsEmpty())
        afx::set_app_name(m_strAppName);
}

CWinApp::~CWinApp() {
    // An object that a later one has replaced leaves the newer pointer alone.
    if (g_app == this)
        g_app = nullptr;
}

int CWinApp::ProcessCommandLine() {
    return -1;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

void CWinApp::SetRegistryKey(LPCWSTR key) {
    m_strRegistryKey = key;
}

HICON CWinApp::LoadIcon(UINT id) const {
    return afx::ui::load_icon(id);
}

void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() {
    return g_app;
}

CWnd* AfxGetMainWnd() {
    return g_app != nullptr ? g_app->m_pMainWnd : nullptr;
}

void AfxEnableControlContainer() {}

// The pointer returned belongs to the application object or to the static string: callers must not
// free it, and must not keep it across a change of that string.
LPCWSTR AfxGetAppName() {
    if (g_app != nullptr && !g_app->m_strAppName.IsEmpty())
        return g_app->m_strAppName;
    static CString name;
    if (!name.LoadString(AFX_IDS_APP_TITLE) || name.IsEmpty())
        name = CString(afx::ui::application_name());
    return name;
}

void CMFCVisualManager::SetDefaultManager(CRuntimeClass* managerClass) {
    std::unique_ptr<CMFCVisualManager> manager;
    if (managerClass != nullptr)
        manager.reset(dynamic_cast<CMFCVisualManager*>(managerClass->CreateObject()));
    // Destroys the previous manager. The new one is stored before Apply runs, so GetInstance
    // called from Apply already finds it; a null class just leaves no manager.
    visual_manager() = std::move(manager);
    if (visual_manager())
        visual_manager()->Apply();
}

CMFCVisualManager* CMFCVisualManager::GetInstance() {
    return visual_manager().get();
}

IMPLEMENT_DYNCREATE(CMFCVisualManagerWindows, CMFCVisualManager)

// Qt already draws with the desktop's own style and palette; this manager keeps it so.
void CMFCVisualManagerWindows::Apply() {}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    default:
        return 0;
    }
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    // Only the structure's size is checked, and it must match exactly; dwICC has no effect on the
    // answer.
    return init != nullptr && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
