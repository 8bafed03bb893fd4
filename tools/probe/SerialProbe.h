// COM ports as Connect opens them, and whether a reader answers behind one.
#pragma once

#include "tools/probe/ProbeFindings.h"

// The firmware version request, as the program frames it.
std::vector<BYTE> BuildVersionRequest();

// Tells where \\.\COMn leads and, when the scope allows talking to it (a mapped port or a USB
// serial device, not the console, not open by another process), opens it exclusively as Connect
// does, and tells why not when it cannot. A port that opens is asked for the firmware version at
// every rate the dialog offers until a reader answers twice at one rate (a late answer to the
// request of another rate is dropped, never taken for this rate's); its line settings are put
// back before it is closed.
// The first half of ProbeComPort: where COMn leads and whether the scope lets anything be sent
// there. False, with finding.State telling why (Missing when nothing is there), when not.
bool MaySendToComPort(unsigned number, const ProbeScope& scope,
                      const std::vector<ConsoleDevice>& consoles, ComPortFinding& finding);

ComPortFinding ProbeComPort(unsigned number, const std::vector<BYTE>& versionRequest,
                            const ProbeScope& scope, const std::vector<ConsoleDevice>& consoles);

// Finds one answer frame (type 0x1C, length, status, data) in what a port gave; bytes before it
// (card data, noise) are skipped. False while no complete answer is there.
bool ParseVersionAnswer(const std::vector<BYTE>& received, BYTE& status, std::string& firmware);
