// What the probe must know about a serial device before it sends it a single byte: whether it
// is the system console, whether another process has it open, and which group may open it.
#pragma once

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

// What the processes other than this one have open, as one walk through every /proc/PID/fd this
// user may read found it: each open file's device number (a character device) or file system
// and inode (any other file), looked at with one stat a descriptor. A run that asks about many
// ports or interfaces takes one and asks it about each; it tells what was open when it was taken,
// so it stands for no later moment (a look right before a port is opened is FindPortUsers).
class OpenFiles {
public:
    // Every process's open files.
    static OpenFiles Take();

    // The processes that have the character device `device` open, as fuser finds them; those that
    // serve the port rather than use it are left out: the holders of `lockPath` (the publisher's
    // lock next to a device map's link; empty for none), and when `device` is a pseudo-terminal,
    // the holders of its master side (the far end of the line).
    PortOpeners UsersOf(dev_t device, const std::string& lockPath) const;
    // Processes that have the file at `path` open, with their names: the holder of a HID
    // interface claimed for I/O (its hidraw node, or a virtual node's lock file).
    std::vector<PortOpener> HoldersOf(const std::string& path) const;

    struct File {
        std::string Fd;       // its number in /proc/PID/fd
        bool Known = false;   // stat told what it is; else only Link tells
        mode_t Type = 0;      // S_IFCHR, S_IFREG, ...
        dev_t Device = 0;     // a character device's number
        dev_t FileSystem = 0; // where any other file is
        ino_t Inode = 0;      // and its inode there
        std::string Link;     // what the descriptor leads to, when stat failed (see Walk)
    };

private:
    friend PortOpeners FindPortUsers(dev_t device, const std::string& lockPath);
    struct Process {
        int Pid = 0;
        std::vector<File> Files;
    };
    // One walk, keeping the files `keep` wants; with `readLinks`, the link of each that stat
    // cannot look at (else left empty, for UsersOf to read where it matters).
    template <typename Keep> static OpenFiles Walk(Keep keep, bool readLinks);

    std::vector<Process> processes_;
    bool unseen_ = false; // some processes' open files could not be read (other users')
};

// The look right before a port is opened: OpenFiles::UsersOf for this moment, in a walk of its
// own that keeps only the descriptors that concern `device` (the device itself, the lock, the
// masters of pseudo-terminals), so that it costs one stat a descriptor and nothing more.
PortOpeners FindPortUsers(dev_t device, const std::string& lockPath);
// "in use by NAME (pid N), NAME (pid N)", the names as the processes gave them (shown through
// OutsideText); "in use by another program" when none is known (taken between a look and an
// open, or by another user).
std::string HoldersText(const std::vector<PortOpener>& holders);
// "PATH is in use by NAME (pid N), NAME (pid N)".
std::string InUseText(const std::string& path, const std::vector<PortOpener>& holders);
// The name of the group owning a node, or its number when it has no name.
std::string GroupName(gid_t gid);
