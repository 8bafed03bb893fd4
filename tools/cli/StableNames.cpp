/*
 * Translates between device nodes and names that outlast renumbering. StableNameOf goes from node
 * to name, trying the system's serial links first and then the HID interfaces' uevents;
 * ResolveStableName goes back. Both look at the devices present at the time of the call and keep
 * nothing between calls, so a name that was unique once may match two interfaces later. Nodes are
 * compared by where they lead, so a link and its target count as the same device.
 */
#include "tools/cli/StableNames.h"

#include "platform/win32/device_map.h"
#include "platform/win32/hid_sysfs.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include <dirent.h>

namespace {

constexpr char SERIAL_LINKS[] = "/dev/serial/";
constexpr char HID_SERIAL[] = "hid-serial:";
constexpr char HID_PHYS[] = "hid-phys:";
// A uevent is a few hundred bytes.
constexpr std::size_t UEVENT_LIMIT = 64 * 1024;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Where `path` leads; empty when it leads nowhere.
std::string Target(const std::string& path) {
    char buffer[PATH_MAX];
    // realpath follows every link and fails when any part of the path is missing, which gives the
    // empty string.
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// The value of KEY=value in a uevent; empty when the line is missing or empty.
std::string UeventValue(const std::string& uevent, const std::string& key) {
    const std::string wanted = key + "=";
    for (std::size_t line = 0; line < uevent.size();) {
        std::size_t end = uevent.find('\n', line);
        if (end == std::string::npos)
            end = uevent.size();
        if (uevent.compare(line, wanted.size(), wanted) == 0)
            return uevent.substr(line + wanted.size(), end - line - wanted.size());
        // Steps past the line end; after the last line this exceeds the size and ends the loop.
        line = end + 1;
    }
    return {};
}

struct HidIdentity {
    std::string Node;   // the hidraw node, as listed
    std::string Target; // where it leads
    std::string Serial; // HID_UNIQ
    std::string Phys;   // HID_PHYS
};

// Every present HID interface with what its uevent says, the system's first, then the device
// map's (passed over, as the enumeration passes it over, when someone else could write to it).
std::vector<HidIdentity> PresentHidInterfaces() {
    std::vector<win32::hid::Interface> entries =
        win32::hid::list_interfaces(win32::hid::system_tree(), false);
    // A non-empty problem text means the map is not used at all, and only the system's interfaces
    // are listed.
    const std::string map = win32::device_map_dir();
    if (win32::device_map_dir_problem(map).empty())
        for (win32::hid::Interface& entry :
             win32::hid::list_interfaces(win32::hid::map_tree(map), true))
            entries.push_back(std::move(entry));
    std::vector<HidIdentity> found;
    for (const win32::hid::Interface& entry : entries) {
        std::string uevent;
        // An interface whose uevent cannot be read is left out, so it neither gets a name nor
        // counts when others are checked for uniqueness.
        if (!win32::hid::read_small_file(entry.sys_dir + "/device/uevent", uevent, UEVENT_LIMIT))
            continue;
        found.push_back({entry.node, Target(entry.node), UeventValue(uevent, "HID_UNIQ"),
                         UeventValue(uevent, "HID_PHYS")});
    }
    return found;
}

// The member pointer lets one count serve both the serial number and the physical path.
std::size_t CountOf(const std::vector<HidIdentity>& all, std::string HidIdentity::*field,
                    const std::string& value) {
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const HidIdentity& id) { return id.*field == value; }));
}

// The first link in `folder` (by name) that leads to `target`.
std::string LinkTo(const std::string& folder, const std::string& target) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    // readdir gives no fixed order; sorting makes the choice the same each time when several links
    // lead to one device.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (Target(folder + "/" + name) == target)
            return folder + "/" + name;
    return {};
}

} // namespace

std::string StableNameOf(const std::string& nodePath) {
    const std::string target = Target(nodePath);
    if (target.empty())
        return {};
    // by-id comes first because it follows the adapter itself, while by-path follows the USB port.
    for (const char* folder : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
        const std::string link = LinkTo(folder, target);
        if (!link.empty())
            return link;
    }
    const std::vector<HidIdentity> all = PresentHidInterfaces();
    for (const HidIdentity& id : all) {
        if (id.Target != target)
            continue;
        // A count of 1 is this interface itself. Two interfaces with the serial number "0001" give
        // 2, and each then falls to its physical path.
        if (!id.Serial.empty() && CountOf(all, &HidIdentity::Serial, id.Serial) == 1)
            return HID_SERIAL + id.Serial;
        if (!id.Phys.empty() && CountOf(all, &HidIdentity::Phys, id.Phys) == 1)
            return HID_PHYS + id.Phys;
        // The node was found, but both its texts are empty or shared, so no name would lead back
        // to it alone.
        return {};
    }
    return {};
}

bool IsStableName(const std::string& name) {
    return StartsWith(name, SERIAL_LINKS) || StartsWith(name, HID_SERIAL) ||
           StartsWith(name, HID_PHYS);
}

bool ResolveStableName(const std::string& name, std::string& nodePath, std::string& error) {
    if (StartsWith(name, SERIAL_LINKS)) {
        // On failure nodePath is left empty, not unchanged, so callers should look at the return
        // value before using it.
        nodePath = Target(name);
        if (nodePath.empty())
            error = name + " leads to no device now (the adapter unplugged?); "
                           "stripewright-cli list shows the readers";
        return !nodePath.empty();
    }
    const bool bySerial = StartsWith(name, HID_SERIAL);
    // Not a stable name, so it is passed on without checking that it exists.
    if (!bySerial && !StartsWith(name, HID_PHYS)) {
        nodePath = name;
        return true;
    }
    // sizeof counts the closing zero of the prefix, hence the minus 1: "hid-serial:" is 11
    // characters and sizeof gives 12.
    const std::string value = name.substr(bySerial ? sizeof HID_SERIAL - 1 : sizeof HID_PHYS - 1);
    const std::string what = bySerial ? "serial number" : "physical path";
    // Must be refused before the search, since an empty value would match every interface that has
    // no serial number or path.
    if (value.empty()) {
        error = name + ": the " + what + " is missing after the colon";
        return false;
    }
    const std::vector<HidIdentity> all = PresentHidInterfaces();
    std::vector<const HidIdentity*> matches;
    for (const HidIdentity& id : all)
        if ((bySerial ? id.Serial : id.Phys) == value)
            matches.push_back(&id);
    // Exactly one match is required; picking the first of several could address the wrong reader.
    if (matches.size() == 1) {
        nodePath = matches.front()->Node;
        return true;
    }
    if (matches.empty()) {
        error = "no HID interface here has the " + what + " " + value +
                " (stripewright-cli list shows the readers and their names)";
        return false;
    }
    error = name + " matches " + std::to_string(matches.size()) + " HID interfaces:";
    // Lists each match with its hid-phys name where it has one, so that the user can copy a name
    // that tells them apart.
    for (const HidIdentity* id : matches)
        error += " " + id->Node +
                 (id->Phys.empty() ? "" : " (" + std::string(HID_PHYS) + id->Phys + ")");
    error += "; name one by its physical path";
    return false;
}
