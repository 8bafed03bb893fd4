// Request frames: hex text to bytes, the parameter digits of a command text, and the frame
// built in place in a command buffer of FRAME_BUFFER_SIZE bytes.
#pragma once

#include "protocol/ReaderFacts.h"

#include <cstdint>
#include <vector>

// Converts `count` characters of hex text, pairwise, into count / 2 bytes (an odd last
// character is dropped). Characters are not validated: a digit is worth ch - 55 from 'A' up
// and ch - 48 below, after toupper. A count outside 0..3000 produces nothing.
void HexTextToBytes(int count, const char* text, int& outLength, std::uint8_t* out);

// Writes the low 8 bits of `value` as two upper-case hex digits at `at`.
void WriteParameterDigits(char* at, int value);

// Clears the whole command buffer and puts the command's template text (with its terminating
// zero) at its start, followed by the parameter's two digits when there is one.
void LoadCommandText(std::uint8_t* buffer, const char* templateText, const int* parameter);

// Turns the command text in `buffer` into the request frame, in place, with its check byte;
// the rest of the buffer is zero afterwards. Gives the frame's length, or 0 for a text that
// makes no frame (no terminating zero, a raw payload length that cannot fit).
int BuildFrameInPlace(std::uint8_t* buffer, FrameMode payloadMode);

// The request frame of a command that takes no parameter (templateText) or one (parameter).
std::vector<std::uint8_t> BuildRequestFrame(const char* templateText, const int* parameter);

// Low 8 bits of each UTF-16 code unit into `out` (32 bytes); an empty text gives one 0x00
// byte. At most 31 code units are taken.
void CopyTextToBytes(const char16_t* text, int length, std::uint8_t* out, int& count);
