#include "platform/win32/hid.h"
#include "platform/win32/device_map.h"
#include "platform/win32/hid_device.h"
#include "platform/win32/hid_sysfs.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/text.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace win32::hid {

namespace {

// Our own class GUID for HID interfaces; only its identity matters.
constexpr GUID kHidGuid = {
    0xD22FDC59, 0xAF47, 0x41A1, {0x9A, 0x9A, 0x6B, 0x91, 0xE5, 0x50, 0xDC, 0xF0}};

struct DeviceInfoSet {
    std::vector<std::u16string> paths;
};

// Sets live here under values never handed out twice, so a destroyed or made-up HDEVINFO is
// refused instead of being dereferenced.
struct SetTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<DeviceInfoSet>> sets;
    std::uintptr_t next = 0x40000000; // far from kernel handle values, so never mistaken for one
};

SetTable& sets() {
    static SetTable* t = new SetTable;
    return *t;
}

std::shared_ptr<DeviceInfoSet> find_set(HDEVINFO set) {
    SetTable& t = sets();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sets.find(reinterpret_cast<std::uintptr_t>(set));
    return it == t.sets.end() ? nullptr : it->second;
}

// The set for a member query, or null with the last error set. Members are only ever asked for
// by interface, never through a device of the set.
std::shared_ptr<DeviceInfoSet> usable_set(HDEVINFO set, PSP_DEVINFO_DATA device) {
    std::shared_ptr<DeviceInfoSet> info = find_set(set);
    if (!info) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (device != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return info;
}

constexpr DWORD kDetailHeader = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

struct InterfaceFilter {
    std::mutex mutex;
    std::string node; // resolved; empty: no filter
};

InterfaceFilter& interface_filter() {
    static InterfaceFilter* f = new InterfaceFilter;
    return *f;
}

// Whether an interface passes the filter set with set_interface_filter.
bool passes_filter(const std::string& node) {
    InterfaceFilter& f = interface_filter();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.node.empty() || resolved(node) == f.node;
}

} // namespace

void set_interface_filter(const std::string& node) {
    InterfaceFilter& f = interface_filter();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.node = node.empty() ? std::string() : resolved(node);
}

} // namespace win32::hid

void HidD_GetHidGuid(LPGUID hidGuid) {
    win32::hid::ensure_opener_registered();
    if (hidGuid != nullptr)
        *hidGuid = win32::hid::kHidGuid;
}

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND, DWORD flags) {
    using namespace win32::hid;
    ensure_opener_registered();
    if (classGuid == nullptr || (enumerator != nullptr && enumerator[0] != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if ((flags & DIGCF_DEVICEINTERFACE) == 0) {
        // Only interface sets exist here; a set of devices is never asked for.
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_shared<DeviceInfoSet>();
    if (*classGuid == kHidGuid) {
        // Kernel devices first, then virtual ones; a set lists only what is present, whatever
        // the flags say, since nothing remembers absent devices.
        // Only the interfaces the filter passes are looked at.
        for (const Interface& entry : list_interfaces(system_tree(), false, passes_filter))
            set->paths.push_back(win32::utf8_to_utf16(entry.node));
        // A map that someone else could write to is passed over, as it is for COM ports.
        const std::string map = win32::device_map_dir();
        if (win32::device_map_dir_problem(map).empty())
            for (const Interface& entry : list_interfaces(map_tree(map), true, passes_filter))
                set->paths.push_back(win32::utf8_to_utf16(entry.node));
    }
    SetTable& t = sets();
    std::lock_guard<std::mutex> lock(t.mutex);
    const std::uintptr_t value = t.next;
    t.next += 4;
    t.sets.emplace(value, std::move(set));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HDEVINFO>(value);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceGuid,
                                 DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA interfaceData) {
    using namespace win32::hid;
    std::shared_ptr<DeviceInfoSet> info = usable_set(set, device);
    if (!info)
        return FALSE;
    if (interfaceGuid == nullptr || interfaceData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (!(*interfaceGuid == kHidGuid) || memberIndex >= info->paths.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    interfaceData->InterfaceClassGuid = kHidGuid;
    interfaceData->Flags = SPINT_ACTIVE;
    // Which member this is, for the detail call; 0 never names one.
    interfaceData->Reserved = static_cast<ULONG_PTR>(memberIndex) + 1;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      LPDWORD requiredSize, PSP_DEVINFO_DATA device) {
    using namespace win32::hid;
    std::shared_ptr<DeviceInfoSet> info = usable_set(set, device);
    if (!info)
        return FALSE;
    if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        interfaceData->Reserved == 0 || interfaceData->Reserved > info->paths.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((detail == nullptr) != (detailSize == 0)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (detail != nullptr && (detailSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
                              detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const std::u16string& path = info->paths[interfaceData->Reserved - 1];
    const DWORD needed = kDetailHeader + static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR));
    if (requiredSize != nullptr)
        *requiredSize = needed;
    if (detail == nullptr || detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    using namespace win32::hid;
    SetTable& t = sets();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.sets.erase(reinterpret_cast<std::uintptr_t>(set)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
