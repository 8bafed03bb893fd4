// AfxMessageBox: a message box captioned with the application's name.
#pragma once

#include "platform/win32/messages.h"

int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT helpId = 0);

namespace afx {
// The caption of AfxMessageBox; the application object sets it.
void set_app_name(LPCWSTR name);
} // namespace afx
