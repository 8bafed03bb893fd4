#include "platform/win32/hid_sysfs.h"

#include "platform/win32/device_map.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace win32::hid {

namespace {

// uevent files are a few hundred bytes and report descriptors at most 4 KiB; anything much
// larger is not what we think it is.
constexpr std::size_t kFileLimit = 64 * 1024;

// The N of "hidrawN", or -1.
int hidraw_number(const char* name) {
    static constexpr char kPrefix[] = "hidraw";
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0)
        return -1;
    const char* digits = name + sizeof kPrefix - 1;
    if (*digits == 0 || std::strlen(digits) > 9)
        return -1;
    for (const char* p = digits; *p; ++p)
        if (*p < '0' || *p > '9')
            return -1;
    return std::atoi(digits);
}

bool parse_hex_field(const std::string& text, std::size_t begin, std::size_t end,
                     std::uint16_t& value) {
    if (begin >= end || end - begin > 8)
        return false;
    std::uint32_t v = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        v = v * 16 + static_cast<std::uint32_t>(digit);
    }
    if (v > 0xFFFF)
        return false;
    value = static_cast<std::uint16_t>(v);
    return true;
}

// A socket whose reader died stays in the map; connecting tells, and the reader drops a
// connection that is closed at once.
bool someone_listens(const std::string& node) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (node.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, node.c_str(), node.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true; // cannot tell: let opening it say what is wrong
    const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    close(fd);
    return rc == 0 || (err != ECONNREFUSED && err != ENOENT);
}

bool node_present(const std::string& node, bool is_virtual) {
    struct stat st {};
    if (stat(node.c_str(), &st) != 0)
        return false;
    return is_virtual ? S_ISSOCK(st.st_mode) : S_ISCHR(st.st_mode);
}

// An entry of a virtual device is used only when this user alone could have made it.
// The folders say what the device is, so they must be the user's alone; the socket may be
// someone else's (opening it then says so), but one that nobody listens on is a dead reader's.
bool virtual_entry_usable(const Interface& entry) {
    return owned_path_problem(entry.sys_dir, true).empty() &&
           owned_path_problem(entry.sys_dir + "/device", true).empty() &&
           someone_listens(entry.node);
}

// One of the files the kernel keeps for a HID device, below its sysfs directory.
bool read_device_file(const std::string& sys_dir, const char* name, std::string& text,
                      std::string& error) {
    const std::string path = sys_dir + "/device/" + name;
    if (read_small_file(path, text, kFileLimit))
        return true;
    error = "cannot read " + path + ": " +
            (errno == EINVAL ? std::string("not a regular file") : std::strerror(errno));
    return false;
}

} // namespace

HidrawTree system_tree() {
    return {"/sys/class/hidraw", "/dev"};
}

HidrawTree map_tree(const std::string& map_dir) {
    return {map_dir + "/sys/class/hidraw", map_dir + "/dev"};
}

std::vector<Interface> list_interfaces(const HidrawTree& tree, bool is_virtual,
                                       const std::function<bool(const std::string&)>& wanted) {
    std::vector<std::pair<int, std::string>> names;
    if (DIR* dir = opendir(tree.class_dir.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const int number = hidraw_number(entry->d_name);
            if (number >= 0)
                names.emplace_back(number, entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());

    std::vector<Interface> found;
    for (const auto& [number, name] : names) {
        Interface entry{tree.node_dir + "/" + name, tree.class_dir + "/" + name, is_virtual};
        if (wanted && !wanted(entry.node))
            continue;
        HidIds ids;
        ReportLayout layout;
        std::string error;
        if (read_ids(entry.sys_dir, ids, error) && read_layout(entry.sys_dir, layout, error) &&
            node_present(entry.node, is_virtual) && (!is_virtual || virtual_entry_usable(entry)))
            found.push_back(std::move(entry));
    }
    return found;
}

bool parse_hid_id(const std::string& uevent, HidIds& ids, std::string& error) {
    static constexpr char kKey[] = "HID_ID=";
    std::size_t line = 0;
    while (line < uevent.size()) {
        std::size_t end = uevent.find('\n', line);
        if (end == std::string::npos)
            end = uevent.size();
        if (uevent.compare(line, sizeof kKey - 1, kKey) == 0) {
            const std::size_t bus = line + sizeof kKey - 1;
            const std::size_t first = uevent.find(':', bus);
            const std::size_t second =
                first == std::string::npos ? std::string::npos : uevent.find(':', first + 1);
            if (second == std::string::npos || second >= end ||
                !parse_hex_field(uevent, bus, first, ids.bus) ||
                !parse_hex_field(uevent, first + 1, second, ids.vendor) ||
                !parse_hex_field(uevent, second + 1, end, ids.product)) {
                error = "malformed HID_ID line: " + uevent.substr(line, end - line);
                return false;
            }
            return true;
        }
        line = end + 1;
    }
    error = "no HID_ID line in the uevent";
    return false;
}

bool read_small_file(const std::string& path, std::string& text, std::size_t limit) {
    // Without blocking, and only regular files (as every sysfs attribute is): a pipe or a
    // device put in a map's place would otherwise hold the caller.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            close(fd);
            errno = err;
            return false;
        }
        if (n == 0)
            break;
        if (text.size() + static_cast<std::size_t>(n) > limit) {
            close(fd);
            errno = EFBIG;
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

bool read_ids(const std::string& sys_dir, HidIds& ids, std::string& error) {
    std::string text;
    return read_device_file(sys_dir, "uevent", text, error) && parse_hid_id(text, ids, error);
}

bool read_layout(const std::string& sys_dir, ReportLayout& layout, std::string& error) {
    std::string bytes;
    if (!read_device_file(sys_dir, "report_descriptor", bytes, error))
        return false;
    return parse_report_descriptor(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size(), layout, error);
}

std::uint16_t read_version(const std::string& sys_dir) {
    char resolved[PATH_MAX];
    if (realpath((sys_dir + "/device").c_str(), resolved) == nullptr)
        return 0;
    // A USB HID device sits below its interface, which sits below the USB device.
    std::string dir = resolved;
    for (int level = 0; level < 2; ++level) {
        const std::size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return 0;
        dir.resize(slash);
        std::string text;
        if (!read_small_file(dir + "/bcdDevice", text, 64))
            continue;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        std::uint16_t version = 0;
        if (parse_hex_field(text, 0, text.size(), version))
            return version;
        return 0;
    }
    return 0;
}

} // namespace win32::hid
