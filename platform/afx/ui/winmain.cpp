// The program's entry point: the application object's InitInstance runs inside the Qt
// application, and the process ends when it returns.
#include "platform/afx/ui/qt_access.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    afx::ui::Application ui(argc, argv);
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return 1;
    if (app->m_strAppName.IsEmpty())
        app->m_strAppName = CString(QCoreApplication::applicationName().toStdU16String());
    afx::set_app_name(app->m_strAppName);
    if (app->InitInstance()) {
        // A program that returns TRUE keeps running until its last window closes.
        QApplication::setQuitOnLastWindowClosed(true);
        QApplication::exec();
    }
    return app->ExitInstance();
}
