// The device map: the directory through which the host finds virtual COM ports and HID devices.
//
//   dosdevices/comN                              symbolic link to the pty slave that COMn means
//   dosdevices/comN.lock                         flock()ed by the publisher while it serves comN
//   sys/class/hidraw/hidrawN/device/uevent       HID_ID=0003:0000VVVV:0000PPPP, HID_NAME=...
//   sys/class/hidraw/hidrawN/device/report_descriptor
//   dev/hidrawN                                  SOCK_SEQPACKET socket, one message = one report
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace t830sim::device_map {

// $STRIPEWRIGHT_DEVICE_MAP, else $XDG_RUNTIME_DIR/stripewright, else /tmp/stripewright-<uid>.
std::string default_path();

// Creates the map (mode 0700, parents as needed) and its subfolders. Refuses a symbolic link, a
// directory owned by someone else or one that others may write to, for the map and each of its
// subfolders. Makes map absolute and drops trailing slashes. The folders it makes are added to
// `created` (also on failure, when they are removed again). Removes the COM entries that readers
// which are gone left behind. Returns an error or "".
std::string prepare(std::string& map, std::vector<std::string>* created = nullptr);
// Removes the folders that prepare made, those that are empty, and clears the list.
void remove_created(std::vector<std::string>& created);
// Removes every comN and comN.lock whose lock file nobody holds.
void remove_stale_coms(const std::string& map);

std::string com_link(const std::string& map, int number);
// Links comN to target, holding an exclusive flock on comN.lock (kept in lock_fd) for as long
// as the port is served: a comN whose lock file is missing or not held is stale. A number above 0
// must be free; below 0 picks the first free one and stores it. A link whose lock nobody holds,
// or that leads to no terminal, is replaced. Returns an error or "".
std::string link_com(const std::string& map, int& number, const std::string& target, int& lock_fd);
// Removes comN if it still points at target, then the lock file, and releases the lock.
void unlink_com(const std::string& map, int number, const std::string& target, int& lock_fd);

std::string hid_node(const std::string& map, int number);
std::string hid_sys_dir(const std::string& map, int number);
// Reserves hidrawN: preferred if free (when >= 0), else the lowest free number. Entries left by
// a process that died are reclaimed. Returns an error or "".
std::string claim_hid(const std::string& map, int preferred, int& number);
// Writes report_descriptor, then uevent, so that a device is listed only once it is complete.
// serial_number is its HID_UNIQ (empty: none); one with a line break or a control character is
// refused.
std::string publish_hid(const std::string& map, int number, uint16_t vendor_id, uint16_t product_id,
                        const std::string& serial_number = {});
// Removes the sysfs entry and the node; the uevent first, so that nobody finds the device any more.
void remove_hid(const std::string& map, int number);

} // namespace t830sim::device_map
