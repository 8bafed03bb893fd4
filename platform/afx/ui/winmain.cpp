// The program's entry point: the application object answers the command line, then its
// InitInstance runs inside the user interface's host, and the process ends when it returns.
#include "platform/afx/ui/qt/window_system.h"
#include "platform/afx/ui/winapp.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return 1;
    app->m_arguments.assign(argv, argv + argc);
    if (const int status = app->ProcessCommandLine(); status >= 0)
        return status;
    // The window system aborts the process when it cannot open its display: say why instead.
    if (const std::string why = afx::ui::unreachable_display(); !why.empty()) {
        std::string name = argc > 0 ? argv[0] : "";
        name.erase(0, name.find_last_of('/') + 1);
        std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
        return 1;
    }
    afx::ui::Application ui(argc, argv);
    if (app->m_strAppName.IsEmpty())
        app->m_strAppName = CString(afx::ui::application_name());
    afx::set_app_name(app->m_strAppName);
    // A program that returns TRUE keeps running until its last window closes.
    if (app->InitInstance())
        ui.run_until_last_window_closes();
    return app->ExitInstance();
}
