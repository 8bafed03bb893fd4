// The output package format command's text helper.
#pragma once

#include "platform/afx/cstring.h"

// Low 8 bits of each UTF-16 code unit into `out` (32 bytes); an empty text gives one 0x00
// byte. At most 31 characters are taken.
void CopyTextToBytes(const CString& text, BYTE* out, int& count);
