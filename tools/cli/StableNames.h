// Names of a station's readers that stay the same across a reboot and a replug, where the system
// gives them: device node numbers (/dev/ttyUSB1, /dev/hidraw3) follow the order devices appear.
//
//   /dev/serial/by-id/usb-...    a USB serial adapter, as the system's udev names it by its maker,
//                                model and serial number (/dev/serial/by-path/..., by the USB
//                                port it is plugged into, where it has no by-id name)
//   hid-serial:TEXT              the HID interface whose USB serial number (HID_UNIQ in its sysfs
//                                uevent) is TEXT
//   hid-phys:TEXT                the HID interface at physical path TEXT (HID_PHYS), e.g.
//                                usb-0000:00:14.0-2/input0: the USB port and interface, for a
//                                reader without a serial number
//
// The HID names are read from what the system publishes (/sys/class/hidraw, and the device map's
// copy of its layout for virtual readers), without opening any node.
#pragma once

#include <string>

// The stable name of the device node at `nodePath` (a tty, or a hidraw node of the system or of
// the device map): its /dev/serial/by-id name (else by-path) for a tty; hid-serial:TEXT for a HID
// interface whose serial number no other present interface shares, else hid-phys:TEXT when its
// physical path is likewise its own. Empty when it has none.
std::string StableNameOf(const std::string& nodePath);

// Whether `name` is one of the stable names above (a /dev/serial/ path, hid-serial:, hid-phys:).
bool IsStableName(const std::string& name);

// The device node `name` leads to now: the target of a /dev/serial/ link, the hidraw node of the
// one present HID interface with that serial number or physical path. Any other name is given
// back as it is. False with `error` when a stable name leads to no node, or to more than one.
bool ResolveStableName(const std::string& name, std::string& nodePath, std::string& error);
