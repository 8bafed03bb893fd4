// HID interfaces as Connect enumerates them, and the version handshake Connect does.
#pragma once

#include "tools/probe/ProbeFindings.h"

// Every present HID interface, opened read-write as Connect opens it. For one that does not
// open, the IDs and report lengths come from what the system publishes about it, and for one
// another program has claimed, Holders names it (from one look at every process's open files,
// taken when the first such interface is met and asked about each).
std::vector<HidInterfaceFinding> ListHidInterfaces();

// Whether PublishedHidInterfaces names the holders.
enum class HolderLook { Skip, Take };

// The same from what the system publishes alone, without opening any node (OpensReadWrite stays
// false); with HolderLook::Take, Holders names who has each interface claimed for I/O, if anyone
// (one look at every process's open files for all of them). With `only`, the interface at that
// path alone is read.
std::vector<HidInterfaceFinding> PublishedHidInterfaces(HolderLook holders,
                                                        const std::string& only = "");

// For each reader product ID, in Connect's order, the interface Connect picks and whether it
// answers the firmware version request.
void AskHidReaders(std::vector<HidInterfaceFinding>& interfaces);
