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

// A reader's stay in a map. While it is in the map it holds a shared flock on the map folder
// (lock_fd), so that a reader that leaves can tell whether it is the last. `folders` are those the
// reader takes away if it is: the ones it made, and the map with all its folders when it shares
// the map with other readers (it started while one was in the map, or found all of the map's
// folders there), whichever reader made them.
struct Stay {
    int lock_fd = -1;
    std::vector<std::string> folders;
};

// Creates the map (mode 0700, parents as needed) and its folders, and enters it (`stay`; without
// one the lock is let go at once). Refuses a symbolic link, a directory owned by someone else or
// one that others may write to, for the map and each of its folders. Makes map absolute and drops
// trailing slashes. A folder that vanishes meanwhile is made again. On failure it removes what it
// made, unless another reader has come in. Removes the COM entries that readers which are gone
// left behind. Returns an error or "".
std::string prepare(std::string& map, Stay* stay = nullptr);
// Makes the map's folders again, as prepare() does, after something that takes no lock on the
// map took them away; those it makes join `stay`. Returns an error or "".
std::string remake_folders(const std::string& map, Stay* stay);
// Leaves the map: the last reader to leave removes the folders of its `stay`, deepest first, those
// that are empty; only directories of the user's, never a link or anything else.
void leave(const std::string& map, Stay& stay);
// Removes every comN and comN.lock whose lock file nobody holds.
void remove_stale_coms(const std::string& map);

std::string com_link(const std::string& map, int number);
// Links comN to target, holding an exclusive flock on comN.lock (kept in lock_fd) for as long
// as the port is served: a comN whose lock file is missing or not held is stale. A number above 0
// must be free; below 0 picks the first free one and stores it. A link whose lock nobody holds,
// or that leads to no terminal, is replaced. Makes dosdevices again when it has vanished. Returns
// an error or "".
std::string link_com(const std::string& map, int& number, const std::string& target, int& lock_fd,
                     Stay* stay = nullptr);
// Removes comN if it still points at target, then the lock file, and releases the lock.
void unlink_com(const std::string& map, int number, const std::string& target, int& lock_fd);

std::string hid_node(const std::string& map, int number);
std::string hid_sys_dir(const std::string& map, int number);
// Reserves hidrawN: preferred if free (when >= 0), else the lowest free number. Entries left by
// a process that died are reclaimed. Makes sys/class/hidraw again when it has vanished. Returns
// an error or "".
std::string claim_hid(const std::string& map, int preferred, int& number, Stay* stay = nullptr);
// Binds the socket fd to dev/hidrawN and listens on it, making dev again when it has vanished.
// Returns an error or "".
std::string listen_on_hid_node(const std::string& map, int number, int fd, Stay* stay = nullptr);
// Writes report_descriptor, then uevent, so that a device is listed only once it is complete.
// serial_number is its HID_UNIQ (empty: none); one with a line break or a control character is
// refused.
std::string publish_hid(const std::string& map, int number, uint16_t vendor_id, uint16_t product_id,
                        const std::string& serial_number = {});
// Removes the sysfs entry and the node; the uevent first, so that nobody finds the device any more.
void remove_hid(const std::string& map, int number);

} // namespace t830sim::device_map
