// The program's entry point: the application object's InitInstance runs inside the user
// interface's host, and the process ends when it returns.
#include "platform/afx/ui/qt/window_system.h"
#include "platform/afx/ui/winapp.h"

int main(int argc, char** argv) {
    afx::ui::Application ui(argc, argv);
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return 1;
    if (app->m_strAppName.IsEmpty())
        app->m_strAppName = CString(afx::ui::application_name());
    afx::set_app_name(app->m_strAppName);
    // A program that returns TRUE keeps running until its last window closes.
    if (app->InitInstance())
        ui.run_until_last_window_closes();
    return app->ExitInstance();
}
