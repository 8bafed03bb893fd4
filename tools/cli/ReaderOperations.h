// The reader's settings through the link's own commands: read them, and the steps that send a
// settings file's values in an order that cannot cut the connection midway.
#pragma once

#include "settings/ReaderSettings.h"
#include "tools/cli/ReaderConnection.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The configuration and data error output (and, over a COM port, the connection's rate).
// False with `error` naming the command that failed.
bool ReadReaderSettings(ReaderConnection& connection, ReaderSettings& settings,
                        std::vector<std::string>& problems, std::string& error);

struct SettingStep {
    std::string What;                // "package format (tracks 1-3)", "read_mode = auto"
    std::vector<std::uint8_t> Frame; // the request frame the command sends
    int NewBaud = 0;                 // the step changes the reader's serial rate to this
    std::function<int(CReaderLink& link, LinkKind kind)> Send;
};

// The commands that set what `settings` names, in this order: the package format (one command
// for all three tracks: every track setting must be there, merged beforehand), data error
// output, output interface, read mode, and the reader's baud rate last. Over USB HID the baud
// rate is not set (the command is the serial line's); it is named in `skipped` instead.
std::vector<SettingStep> PlanSettingSteps(const ReaderSettings& settings, LinkKind kind,
                                          std::vector<std::string>& skipped);

// "1B 00 03 10 18 01 13".
std::string HexBytes(const std::vector<std::uint8_t>& bytes);
