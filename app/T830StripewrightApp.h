// The application: prepares the user interface, runs the main dialog and ends with it.
#pragma once

#include "platform/afx/ui/afxui.h"

class CT830StripewrightApp : public CWinApp {
public:
    CT830StripewrightApp();

    int ProcessCommandLine() override;
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CT830StripewrightApp theApp;
