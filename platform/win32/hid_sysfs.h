// What the kernel's sysfs (or the device map's copy of its layout) says about hidraw devices.
// Reading it needs no privileges, unlike opening the nodes.
#pragma once

#include "platform/win32/hid_descriptor.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace win32::hid {

// Where hidraw interfaces are listed: a sysfs-like class folder with hidrawN entries and the
// folder holding the matching hidrawN nodes.
struct HidrawTree {
    std::string class_dir;
    std::string node_dir;
};

// The kernel's own tree.
HidrawTree system_tree();
// The device map's tree of virtual devices.
HidrawTree map_tree(const std::string& map_dir);

struct Interface {
    std::string node;    // what CreateFileW opens
    std::string sys_dir; // the hidrawN entry of the class folder
    bool is_virtual = false;
};

// The present interfaces: an entry counts when its uevent names a HID device, its report
// descriptor makes sense (a device whose descriptor does not gets no HID interface on Windows
// either) and its node exists (a character device in the kernel's tree, a socket in the map).
// Ordered by number. With `wanted`, only the entries whose node it takes are looked at at all.
std::vector<Interface> list_interfaces(const HidrawTree& tree, bool is_virtual,
                                       const std::function<bool(const std::string&)>& wanted = {});

struct HidIds {
    std::uint16_t bus = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

// Reads HID_ID=bus:vendor:product (hex) from the text of a uevent file.
bool parse_hid_id(const std::string& uevent, HidIds& ids, std::string& error);

// Reads a whole small file; false (with errno set) when it cannot, when it is not a regular file
// (EINVAL: it is never waited on), or when it is larger than limit bytes (EFBIG).
bool read_small_file(const std::string& path, std::string& text, std::size_t limit);

// The IDs from sys_dir/device/uevent.
bool read_ids(const std::string& sys_dir, HidIds& ids, std::string& error);
// The parsed sys_dir/device/report_descriptor.
bool read_layout(const std::string& sys_dir, ReportLayout& layout, std::string& error);
// The device release number (bcdDevice of the USB device above the HID device), 0 where the
// bus has none.
std::uint16_t read_version(const std::string& sys_dir);

} // namespace win32::hid
