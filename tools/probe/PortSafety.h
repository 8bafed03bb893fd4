// What the probe must know about a serial device before it sends it a single byte: whether it
// is the system console, whether another process has it open, and which group may open it.
#pragma once

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

struct ConsoleDevice {
    std::string Name; // "ttyS0", "tty0"
    dev_t Device = 0; // 0 when unknown
};

// The consoles named by /proc/consoles ("ttyS0   -W- (EC p a)    4:64") and by
// /sys/class/tty/console/active ("tty0 ttyS0"), given their contents.
std::vector<ConsoleDevice> ParseConsoles(const std::string& procConsoles,
                                         const std::string& activeConsoles);
// The same, read from this machine.
std::vector<ConsoleDevice> SystemConsoles();
// True when the character device `device`, reached as `node` (its resolved path), is one of the
// consoles: the same device number, or the same tty name where no number is known.
bool IsConsole(dev_t device, const std::string& node, const std::vector<ConsoleDevice>& consoles);

// False only when the character device `device` is known not to be a terminal (a serial port, a
// USB serial adapter, a pseudo-terminal): its class in sysfs is not "tty", or, where sysfs has no
// entry for it, the kernel's name for its major number is neither "pts" nor a "tty..." name.
// Told without opening the device, since an open alone can start something (a watchdog).
bool IsTerminalDevice(dev_t device);

struct PortOpener {
    int Pid = 0;
    std::string Name; // /proc/PID/comm
};

struct PortOpeners {
    std::vector<PortOpener> Seen;
    bool Unseen = false; // some processes' open files could not be read (other users')
};

// The processes that have the character device `device` open, found as fuser finds them, in one
// walk through every /proc/PID/fd this user may read; those that serve the port rather than use
// it are left out: this process, the holders of `lockPath` (the publisher's lock next to a device
// map's link; empty for none), and when `device` is a pseudo-terminal, the holders of its master
// side (the far end of the line).
PortOpeners FindPortUsers(dev_t device, const std::string& lockPath);
// Processes that have the file at `path` open (the holder of a lock file).
std::set<int> HoldersOf(const std::string& path);
// Processes other than this one that have the file at `path` open, with their names: the holder
// of a HID interface claimed for I/O (its hidraw node, or a virtual node's lock file).
std::vector<PortOpener> NamedHoldersOf(const std::string& path);
// "in use by NAME (pid N), NAME (pid N)", the names as the processes gave them (shown through
// OutsideText); "in use by another program" when none is known (taken between a look and an
// open, or by another user).
std::string HoldersText(const std::vector<PortOpener>& holders);
// "PATH is in use by NAME (pid N), NAME (pid N)".
std::string InUseText(const std::string& path, const std::vector<PortOpener>& holders);
// The name of the group owning a node, or its number when it has no name.
std::string GroupName(gid_t gid);
