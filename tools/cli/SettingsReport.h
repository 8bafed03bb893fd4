// What a reader reports of its settings, read through one function, and how the tool shows it:
// every setting as `get` lists it, and the differences from what a file or the command line wants.
#pragma once

#include "settings/ReaderSettings.h"
#include "tools/cli/ReaderConnection.h"

#include <string>
#include <vector>

// The reader's answer to the settings requests.
struct SettingsRead {
    bool Read = false;                 // the reader answered every request
    ReaderSettings Settings;           // what it reported
    std::vector<std::string> Problems; // values it reported that no settings file can hold
    std::string Error;                 // when not read: the command that failed
};

// Reads the configuration and data error output (and, over a COM port, the connection's rate).
SettingsRead ReadSettingsOf(ReaderConnection& connection);

// Whether the reader's serial rate can be read and set over a link of `kind`: not over USB HID,
// where the rate is left as it is and never compared.
inline bool SerialRateReachable(LinkKind kind) {
    return kind == Serial;
}

// What to compare with the reader's report over a link of `kind`: `wanted` without what cannot
// be read there.
ReaderSettings Comparable(ReaderSettings wanted, LinkKind kind);

// "key = value" a line, every setting in the file's order (no serial rate over USB HID, where
// the reader cannot tell it).
std::string SettingsAsText(const ReaderSettings& settings, LinkKind kind);

// "2: read_mode, track2.enabled".
std::string DifferenceList(const std::vector<SettingDifference>& differences);

// One result line a difference: "  key: SOURCE has ..., the reader has ...".
void PrintDifferences(const std::vector<SettingDifference>& differences, const std::string& source);
