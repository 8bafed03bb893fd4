// COM ports as Connect opens them, and whether a reader answers behind one.
#pragma once

#include "tools/probe/ProbeFindings.h"

// The firmware version request, as the program frames it.
std::vector<BYTE> BuildVersionRequest();

// How long the probe waits for the answer to one request.
constexpr DWORD PROBE_ANSWER_WAIT_MS = 2000;

// The first half of ProbeComPort: where COMn leads and whether the scope lets anything be sent
// there. False, with finding.State telling why (Missing when nothing is there), when not.
bool MaySendToComPort(unsigned number, const ProbeScope& scope,
                      const std::vector<ConsoleDevice>& consoles, ComPortFinding& finding);
// The same for a port named by its device path (a tty, or a link to one): the path is named, so
// the scope's OnlyPort is 0; the finding's Where is the device the path leads to.
bool MaySendToComPort(const std::string& devicePath, const ProbeScope& scope,
                      const std::vector<ConsoleDevice>& consoles, ComPortFinding& finding);

// Tells where \\.\COMn leads and, when the scope allows talking to it (a mapped port or a USB
// serial device, not the console, not open by another process), opens it exclusively as Connect
// does, and tells why not when it cannot. A port that opens is asked for the firmware version at
// every rate with a short wait, the dialog's rate first (so a reader at any rate is found within
// about 1.5 s); when nothing at all comes back, the last request is heard out to waitMs and the
// port given up (a silent port costs waitMs and about a second more); when anything came back, at
// every rate again, the first with waitMs and the others with at most PROBE_ANSWER_WAIT_MS. Past
// the first request a reader must answer twice at one rate (a late answer to the request of another
// rate is dropped, never taken for this rate's). Its line settings are put back before it is
// closed. `firstRate`, when one of the reader's rates, is asked first instead of the dialog's (a
// rate the reader was found at before).
ComPortFinding ProbeComPort(unsigned number, const std::vector<BYTE>& versionRequest,
                            const ProbeScope& scope, const std::vector<ConsoleDevice>& consoles,
                            DWORD waitMs = PROBE_ANSWER_WAIT_MS, DWORD firstRate = 0);
// The same for a port named by its device path; it opens the device the path leads to.
ComPortFinding ProbeComPort(const std::string& devicePath, const std::vector<BYTE>& versionRequest,
                            const ProbeScope& scope, const std::vector<ConsoleDevice>& consoles,
                            DWORD waitMs = PROBE_ANSWER_WAIT_MS, DWORD firstRate = 0);

// From any thread: the search going on ends at once (its wait cut short, no request sent any more)
// and every later one finds nothing; the port it has open is closed as ever, its line settings
// put back. For the tools' stop signals.
void StopProbing();

// Finds one answer frame (type 0x1C, length, status, data) in what a port gave; bytes before it
// (card data, noise) are skipped. False while no complete answer is there.
bool ParseVersionAnswer(const std::vector<BYTE>& received, BYTE& status, std::string& firmware);
