// The HID class functions: a device's identity and report capabilities.
//
// Device paths are the nodes themselves, as UTF-16: /dev/hidrawN for a kernel device and
// <device map>/dev/hidrawN for a virtual one. CreateFileW opens them; ReadFile gives one input
// report and WriteFile takes one output report, both with the report-ID byte first, 0 for a
// device that does not number its reports.
#pragma once

#include "platform/win32/hid_types.h"
#include "platform/win32/setupapi.h"

typedef LONG NTSTATUS;

// Opaque: what HidP_GetCaps reads the capabilities from.
struct HidPreparsedData;
typedef HidPreparsedData* PHIDP_PREPARSED_DATA;

constexpr NTSTATUS HIDP_STATUS_SUCCESS = 0x00110000;
constexpr NTSTATUS HIDP_STATUS_INVALID_PREPARSED_DATA = static_cast<NTSTATUS>(0xC0110001);

// The interface class of every HID device.
void HidD_GetHidGuid(LPGUID hidGuid);
// attributes->Size must be sizeof(HIDD_ATTRIBUTES).
BOOL HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes);
BOOL HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData);
BOOL HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, PHIDP_CAPS capabilities);
