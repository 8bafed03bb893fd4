// The readers this machine reaches, found by the probe's rules: COM ports where a reader
// answers (asked at the dialog's rate first, then the others), and the reader's USB HID
// interfaces, each asked for its firmware version.
#pragma once

#include "tools/cli/ReaderConnection.h"

#include <string>
#include <vector>

struct FoundReader {
    ReaderAddress Address;
    std::string Path;     // what the COM port leads to, or the HID node
    bool Answers = false; // it answered the firmware version request
    std::string Firmware;
    std::string Problem; // why a HID interface of the reader could not be asked
};

std::vector<FoundReader> FindReaders();

// One line a reader, or JSON ({"readers": [...]}).
std::string DescribeFoundReaders(const std::vector<FoundReader>& readers, bool json);
