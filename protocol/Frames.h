// Request frames: hex text to bytes, and the parameter digits of a command text.
#pragma once

#include "platform/win32/types.h"

// Converts `count` characters of hex text, pairwise, into count / 2 bytes (an odd last
// character is dropped). Characters are not validated: a digit is worth ch - 55 from 'A' up
// and ch - 48 below, after toupper. A count outside 0..3000 produces nothing.
void HexTextToBytes(int count, const char* text, int& outLength, BYTE* out);

// Writes the low 8 bits of `value` as two upper-case hex digits at `at`.
void WriteParameterDigits(char* at, int value);
