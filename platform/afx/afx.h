// The framework's core, usable without a user interface.
#pragma once

#include "platform/win32/win32.h"
#include "platform/afx/cstring.h"
#include "platform/afx/cevent.h"
#include "platform/afx/cwinthread.h"
#include "platform/afx/afxmsgbox.h"
