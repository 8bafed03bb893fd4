// The application framework's user interface: everything a dialog program is written against.
#pragma once

#include "platform/afx/afx.h"
#include "platform/afx/ui/winuser.h"
#include "platform/afx/ui/resources.h"
#include "platform/afx/ui/msgmap.h"
#include "platform/afx/ui/menu.h"
#include "platform/afx/ui/wnd.h"
#include "platform/afx/ui/controls.h"
#include "platform/afx/ui/dialog.h"
#include "platform/afx/ui/filedialog.h"
#include "platform/afx/ui/paint.h"
#include "platform/afx/ui/winapp.h"
