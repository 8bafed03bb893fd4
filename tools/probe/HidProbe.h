// HID interfaces as Connect enumerates them, and the version handshake Connect does.
#pragma once

#include "tools/probe/ProbeFindings.h"

// Every present HID interface, opened read-write as Connect opens it. For one that does not
// open, the IDs and report lengths come from what the system publishes about it.
std::vector<HidInterfaceFinding> ListHidInterfaces();

// The same from what the system publishes alone, without opening any node (OpensReadWrite stays
// false); Holders names who has each interface claimed for I/O, if anyone.
std::vector<HidInterfaceFinding> PublishedHidInterfaces();

// For each reader product ID, in Connect's order, the interface Connect picks and whether it
// answers the firmware version request.
void AskHidReaders(std::vector<HidInterfaceFinding>& interfaces);
