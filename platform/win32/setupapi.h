// Device-interface enumeration: the set of present HID interfaces and each one's device path.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/hid_types.h"

// A device information set; freed with SetupDiDestroyDeviceInfoList, never with CloseHandle.
typedef void* HDEVINFO;

// Identifies one device of a set; nothing here fills one, so it stays incomplete.
struct SP_DEVINFO_DATA;
typedef SP_DEVINFO_DATA* PSP_DEVINFO_DATA;

constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

// Flags of SP_DEVICE_INTERFACE_DATA.
constexpr DWORD SPINT_ACTIVE = 0x00000001;

constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceGuid,
                                 DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA interfaceData);
// With no buffer (size 0) it fails with ERROR_INSUFFICIENT_BUFFER and gives the size needed.
// The buffer's cbSize must be sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W).
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      LPDWORD requiredSize, PSP_DEVINFO_DATA device);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

#include <string>

namespace win32::hid {
// Narrows every later HID interface set to the one interface reached as `node` (compared after
// links are resolved), for a tool told which of several readers to talk to; an empty node
// lists every present interface again.
void set_interface_filter(const std::string& node);
} // namespace win32::hid
