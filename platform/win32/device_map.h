// Where COM port names lead: the device map.
//
// COMn resolves, first match wins, to
//  1. <runtime map>/dosdevices/comN: the runtime map is the directory set with
//     set_device_map_dir, else $STRIPEWRIGHT_DEVICE_MAP, else $XDG_RUNTIME_DIR/stripewright,
//     else /tmp/stripewright-<uid>. The virtual reader publishes its ports there. The directory
//     is ignored when it or a sub-folder used here is a symbolic link, not owned by the user or
//     writable by others, so that nobody else can redirect a port through a shared /tmp. A
//     comN there counts only while its publisher holds an exclusive flock on comN.lock; a link
//     whose lock file is missing or not held is stale and leads nowhere (its terminal may have
//     gone to another program since).
//  2. <user map>/dosdevices/comN: the user map is $XDG_CONFIG_HOME/stripewright (default
//     ~/.config/stripewright); a user's own, lasting links, e.g. to /dev/serial/by-id/...
//  3. defaults: COM1-COM4 /dev/ttyS0-3, COM5-COM8 /dev/ttyUSB0-3, COM9-COM10 /dev/ttyACM0-1.
// A comN entry counts when it exists as a name, even as a dangling link: a port that the map
// names but that is gone is not found, rather than silently another device.
#pragma once

#include <string>

namespace win32 {

// The runtime map directory; an empty path returns to the default from the environment.
void set_device_map_dir(const std::string& path);
std::string device_map_dir();
std::string user_device_map_dir();

// Empty when the directory and its sub-folders may be used as a runtime map (or do not exist);
// otherwise which path is wrong, why, and the command that fixes it.
std::string device_map_dir_problem(const std::string& path);
// The same test for one path inside the map; a directory must also be one, not a link.
std::string owned_path_problem(const std::string& path, bool directory);

// device_path: a device named by its path, not by a COM number (see resolve_device_path).
enum class ComPortSource { runtime_map, user_map, builtin_default, device_path, none };

struct ComPortResolution {
    ComPortSource source = ComPortSource::none;
    std::string path;   // what is opened: the comN link, or the default device
    std::string target; // where a link points (empty for a default)
    std::string note;   // why the runtime map was passed over, when it was
    bool stale = false; // a runtime-map link whose publisher is gone (source stays none)
};

ComPortResolution resolve_com_port(unsigned number);
// A device named by its path (a tty, or a link to one such as /dev/serial/by-id/...), as a COM
// port that led there would resolve: `path` the device it leads to now (the link followed),
// source device_path; none when nothing is there.
ComPortResolution resolve_device_path(const std::string& path);
const char* com_port_source_name(ComPortSource source);

} // namespace win32
