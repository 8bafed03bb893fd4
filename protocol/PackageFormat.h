// The output package format command: its raw payload, composed in a command buffer.
#pragma once

#include <cstdint>

// What the payload carries per track: sentinel bytes (0 for none), suffix code (bit 0: CR,
// bit 1: LF) and enable, each sent as its low 8 bits.
struct PackageFormatValues {
    std::uint8_t Start[3] = {};
    std::uint8_t End[3] = {};
    int Suffix[3] = {};
    int Enable[3] = {};
};

// Clears the command buffer and puts the command's header text and its 16 payload bytes in it,
// ready for BuildFrameInPlace(RawPayload).
void LoadPackageFormatText(std::uint8_t* buffer, const PackageFormatValues& values);
