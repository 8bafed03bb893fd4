// Everything the program uses of the Win32-shaped system services.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/win32/hid_types.h"
#include "platform/win32/messages.h"
#include "platform/win32/file.h"
#include "platform/win32/comm.h"
#include "platform/win32/device_map.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/hid.h"
