// The probe's report: one block per COM port and HID interface, with the fix for each problem,
// and a last line that sums it up.
#pragma once

#include "tools/probe/ProbeFindings.h"

#include <string>
#include <vector>

// "status 0x03": the status byte of a reader's answer, as every message shows it.
std::string StatusText(BYTE status);

// The state of a port as one word: reader, opens, missing, dangling, permission, in use,
// not a port, error.
const char* PortStateWord(PortState state);

// Where ports are looked up; with realOnly, the runtime map of virtual readers is not.
std::string DescribeDeviceMaps(const win32::ComPortResolution& first, bool realOnly);
std::string DescribeComPort(const ComPortFinding& port);
// How to give a device a COM number; said once, after the ports, when a port is missing.
std::string DescribeMissingPorts(const std::vector<ComPortFinding>& ports);
std::string DescribeHidInterface(const HidInterfaceFinding& found,
                                 const std::vector<HidInterfaceFinding>& all);
std::string DescribeNoHidInterface();

// What to do about a port or HID interface this user may not open: indented "fix: ..." lines.
std::string ComPermissionFix(const ComPortFinding& port);
std::string HidPermissionFix(const HidInterfaceFinding& found);

bool ReaderReachable(const std::vector<ComPortFinding>& ports,
                     const std::vector<HidInterfaceFinding>& interfaces);
std::string DescribeResult(const std::vector<ComPortFinding>& ports,
                           const std::vector<HidInterfaceFinding>& interfaces);
