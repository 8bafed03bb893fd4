// The output package format command: its raw payload, composed in a command buffer.
#pragma once

#include "protocol/ReaderFacts.h"

#include <cstdint>

// What the payload carries per track: sentinel bytes (0 for none), suffix code (bit 0: CR,
// bit 1: LF) and enable, each sent as its low 8 bits.
struct PackageFormatValues {
    std::uint8_t Start[TRACK_COUNT] = {};
    std::uint8_t End[TRACK_COUNT] = {};
    int Suffix[TRACK_COUNT] = {};
    int Enable[TRACK_COUNT] = {};
};

// Clears the command buffer and puts the command's header text and its 16 payload bytes in it,
// ready for BuildFrameInPlace(RawPayload).
void LoadPackageFormatText(std::uint8_t* buffer, const PackageFormatValues& values);
