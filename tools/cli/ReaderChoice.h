// Which reader the command line names, resolved once for the run and its dry run alike, and
// reaching it.
#pragma once

#include "tools/cli/CliOptions.h"
#include "tools/cli/ReaderConnection.h"

#include <optional>
#include <string>

// The reader --port, --hid or --device names, as the run reaches it: a --device that is a HID
// interface of this machine (by its node or a stable name, see StableNames.h) over USB HID, any
// other device or COM port over a serial line at the --baud rate (without one, at the rate the
// reader answers: the dialog's default first). std::nullopt when none is named (--all, or a dry
// run that names no reader).
std::optional<ReaderAddress> NamedReader(const CliOptions& options);

// Opens the reader at `address`, telling a person watching what it does. False with `error`.
bool Connect(ReaderConnection& connection, const ReaderAddress& address, std::string& error);
