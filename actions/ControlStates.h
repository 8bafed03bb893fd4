// The enabled states that connecting, disconnecting and the read modes give the main dialog's
// controls. Each call makes its changes in a fixed order, control by control.
#pragma once

#include "platform/afx/ui/afxui.h"

// Connected: Connect off, then every command button and settings control on; the reader's
// baud-rate button only when the link is a COM port, since only a COM port can set it.
void EnableConnectedControls(CWnd& dialog, BOOL withSetBaud);

// Disconnected: Connect on, then everything a connection offers off. Check states, sentinel
// texts and the combo boxes are left as they are.
void EnableDisconnectedControls(CWnd& dialog);

// After a read mode is set: auto read offers every setting, command read only Get Config (its
// boxes cleared and its sentinels emptied, so that values shown earlier are gone).
void EnableReadModeControls(CWnd& dialog, BOOL autoRead);

// The reader reports that no read mode is set: the settings and Get Config are locked until a
// read mode button succeeds.
void EnableNoReadModeControls(CWnd& dialog);
