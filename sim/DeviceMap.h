// The device map: the directory through which the host finds virtual COM ports and HID devices.
//
//   dosdevices/comN                              symbolic link to the pty slave that COMn means
//   sys/class/hidraw/hidrawN/device/uevent       HID_ID=0003:0000VVVV:0000PPPP, HID_NAME=...
//   sys/class/hidraw/hidrawN/device/report_descriptor
//   dev/hidrawN                                  SOCK_SEQPACKET socket, one message = one report
#pragma once

#include <cstdint>
#include <string>

namespace t830sim::device_map {

// $STRIPEWRIGHT_DEVICE_MAP, else $XDG_RUNTIME_DIR/stripewright, else /tmp/stripewright-<uid>.
std::string default_path();

// Creates the map (mode 0700, parents as needed) and its subfolders. Refuses a symbolic link, a
// directory owned by someone else or one that others may write to. Makes map absolute and drops
// trailing slashes. Returns an error or "".
std::string prepare(std::string& map);

std::string com_link(const std::string& map, int number);
// Links comN to target. A number above 0 must be free; below 0 picks the first free one and
// stores it. A link to a missing or non-tty target is stale and replaced. Returns an error or "".
std::string link_com(const std::string& map, int& number, const std::string& target);
// Removes comN if it still points at target.
void unlink_com(const std::string& map, int number, const std::string& target);

std::string hid_node(const std::string& map, int number);
std::string hid_sys_dir(const std::string& map, int number);
// Reserves hidrawN: preferred if free (when >= 0), else the lowest free number. Entries left by
// a process that died are reclaimed. Returns an error or "".
std::string claim_hid(const std::string& map, int preferred, int& number);
// Writes report_descriptor, then uevent, so that a device is listed only once it is complete.
std::string publish_hid(const std::string& map, int number, uint16_t vendor_id,
                        uint16_t product_id);
// Removes the sysfs entry and the node; the uevent first, so that nobody finds the device any more.
void remove_hid(const std::string& map, int number);

} // namespace t830sim::device_map
