// What the probe finds: each COM port and each HID interface as Connect would meet it.
#pragma once

#include "platform/win32/win32.h"
#include "protocol/ReaderFacts.h"
#include "tools/probe/PortSafety.h"

#include <string>
#include <vector>

// The rates the dialog offers, in the order the probe asks at them: the dialog's initial rate,
// then the reader's factory rate, then the rest.
std::vector<DWORD> ProbeBaudRates();
constexpr unsigned PROBE_FIRST_COM = 1;
constexpr unsigned PROBE_LAST_COM = 10; // the ports the dialog offers, each in the probe's report
// The last COM number there is; above PROBE_LAST_COM a port counts where a device map names it.
constexpr unsigned PROBE_LAST_MAPPED_COM = 255;

enum class PortState {
    Answers,    // opens, and a reader answered the firmware version request
    Opens,      // opens, but nothing answered at any rate
    Missing,    // no device there (no such node, or no port behind the node)
    Dangling,   // a device-map link whose target does not exist
    Stale,      // a runtime-map link whose publisher is gone: never opened
    Permission, // the device is there, this user may not open it
    InUse,      // another program holds the port
    NotAPort,   // what the name leads to is not a serial port
    Failed,     // any other failure, told by its error
    // Not opened, so that nothing the probe does not know is disturbed:
    Console,  // the system console
    NotAsked, // neither a mapped port nor a USB serial device, and not named on the command line
};

struct ComPortFinding {
    unsigned Number = 0; // COMn; 0 for a port named by its device path
    win32::ComPortResolution Where;
    PortState State = PortState::Missing;
    DWORD OpenError = ERROR_SUCCESS; // from the open, when it failed
    int OpenErrno = 0;
    DWORD BaudRate = 0; // the rate a reader answered at
    BYTE Status = 0;    // the status byte of its answer
    std::string Firmware;
    std::vector<PortOpener> Openers; // other processes that have the port open
    bool OpenersUnseen = false;      // some processes could not be looked into
    std::string Group;               // the group owning the device node
};

// Which ports the probe may talk to.
struct ProbeScope {
    unsigned OnlyPort = 0;        // --port COMn: this one only, whatever it is (but the console)
    bool AllPorts = false;        // --all-ports: every port that opens, the console too
    bool RealReadersOnly = false; // --real-readers-only: virtual readers are passed over
};

struct HidInterfaceFinding {
    std::string Path;
    bool IsVirtual = false;
    bool IdsKnown = false;
    USHORT VendorID = 0;
    USHORT ProductID = 0;
    bool LengthsKnown = false;
    USHORT InputLength = 0;
    USHORT OutputLength = 0;
    USHORT FeatureLength = 0;
    bool OpensReadWrite = false;
    DWORD OpenError = ERROR_SUCCESS;
    int OpenErrno = 0;
    // With OpenError ERROR_SHARING_VIOLATION: the programs that hold the interface.
    std::vector<PortOpener> Holders;
    // The version handshake Connect does, on the interface Connect picks for its product ID.
    bool Asked = false;
    bool TakenByConnect = false; // Connect picks this interface for its product ID
    bool Answered = false;
    std::string Firmware;

    bool IsReader() const;
};

bool IsReaderProduct(USHORT vendorId, USHORT productId);
