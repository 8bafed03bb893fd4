// Why a command to the reader failed, in words a person can act on.
#pragma once

#include "link/ReaderLink.h"

#include <string>

// "no answer within 10 s", "refused by the reader (status 0x03)", "the port vanished (device
// unplugged?)": `cause` as the link recorded it, with the refusal's status and the answer wait
// it used; `kind` names the port or the USB HID interface.
std::string LinkFailureText(LinkFailure cause, BYTE status, DWORD answerWaitMs, LinkKind kind);

// The same for the last command `link` ran over `kind`.
std::string LastLinkFailureText(const CReaderLink& link, LinkKind kind);

// "10 s", "0.5 s", "1.25 s".
std::string WaitText(DWORD milliseconds);
