#include "sim/DeviceMap.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace t830sim::device_map {

namespace {

constexpr int kMaxNumber = 255;

// A vendor-defined collection with one 64-byte input and one 64-byte output report, no IDs.
constexpr uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF, // usage page (vendor defined 0xFF00)
    0x09, 0x01,       // usage 1
    0xA1, 0x01,       // collection (application)
    0x09, 0x02,       //   usage 2
    0x15, 0x00,       //   logical minimum 0
    0x26, 0xFF, 0x00, //   logical maximum 255
    0x75, 0x08,       //   report size 8
    0x95, 0x40,       //   report count 64
    0x81, 0x02,       //   input (data, variable, absolute)
    0x09, 0x03,       //   usage 3
    0x91, 0x02,       //   output (data, variable, absolute)
    0xC0,             // end collection
};

std::string errno_text(int err) {
    return std::strerror(err);
}

std::string make_dirs(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return "cannot create " + part + ": " + errno_text(errno);
    }
    return "";
}

std::string check_owned_dir(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "cannot use " + path + ": " + errno_text(errno);
    if (S_ISLNK(st.st_mode))
        return path + " is a symbolic link; refusing it, since it could lead anywhere";
    if (!S_ISDIR(st.st_mode))
        return path + " is not a directory";
    if (st.st_uid != geteuid())
        return path + " belongs to user id " + std::to_string(st.st_uid) + ", not to you (" +
               std::to_string(geteuid()) + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return path + " may be written by other users; make it mode 0700";
    return "";
}

bool is_live_tty_link(const std::string& link) {
    struct stat st {};
    return stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::string read_link(const std::string& link) {
    char buf[4096];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

std::string write_file(const std::string& path, const void* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return "cannot write " + path + ": " + errno_text(errno);
    const ssize_t n = write(fd, data, size);
    const int err = errno;
    close(fd);
    if (n != static_cast<ssize_t>(size))
        return "cannot write " + path + ": " + errno_text(n < 0 ? err : EIO);
    return "";
}

// The uevent goes first, so that nobody lists the device any more, and the hidrawN directory
// goes last, since its existence is what reserves the number.
void remove_entry(const std::string& map, int number) {
    const std::string dir = hid_sys_dir(map, number);
    unlink((dir + "/device/uevent").c_str());
    unlink((dir + "/device/uevent.new").c_str());
    unlink((dir + "/device/report_descriptor").c_str());
    unlink(hid_node(map, number).c_str());
    rmdir((dir + "/device").c_str());
    rmdir(dir.c_str());
}

// A complete entry whose socket nobody listens on any more was left by a process that died.
bool is_stale_hid(const std::string& map, int number) {
    if (access((hid_sys_dir(map, number) + "/device/uevent").c_str(), F_OK) != 0)
        return false; // absent, or being created right now
    const std::string node = hid_node(map, number);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (node.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, node.c_str(), node.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    close(fd);
    return rc != 0 && (err == ECONNREFUSED || err == ENOENT);
}

} // namespace

std::string default_path() {
    if (const char* env = std::getenv("STRIPEWRIGHT_DEVICE_MAP"); env && *env)
        return env;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/stripewright";
    return "/tmp/stripewright-" + std::to_string(geteuid());
}

std::string prepare(std::string& map) {
    if (map.empty())
        return "the device map path is empty";
    std::string path = map;
    if (path.front() != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return "cannot resolve " + path + ": " + errno_text(errno);
        path = std::string(cwd) + "/" + path;
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    map = path;
    if (std::string err = make_dirs(path); !err.empty())
        return err;
    if (std::string err = check_owned_dir(path); !err.empty())
        return err;
    for (const char* sub : {"/dosdevices", "/sys/class/hidraw", "/dev"}) {
        const std::string dir = path + sub;
        if (std::string err = make_dirs(dir); !err.empty())
            return err;
        struct stat st {};
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return dir + " is not a directory";
    }
    if (access((path + "/dosdevices").c_str(), W_OK) != 0)
        return "cannot write in " + path + ": " + errno_text(errno);
    return "";
}

std::string com_link(const std::string& map, int number) {
    return map + "/dosdevices/com" + std::to_string(number);
}

std::string link_com(const std::string& map, int& number, const std::string& target) {
    if (number == 0 || number > kMaxNumber)
        return "COM number " + std::to_string(number) + " is outside 1.." +
               std::to_string(kMaxNumber);
    const bool pick = number < 0;
    for (int n = pick ? 1 : number; n <= (pick ? kMaxNumber : number); ++n) {
        const std::string link = com_link(map, n);
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (symlink(target.c_str(), link.c_str()) == 0) {
                number = n;
                return "";
            }
            if (errno != EEXIST)
                return "cannot create " + link + ": " + errno_text(errno);
            if (is_live_tty_link(link))
                break;
            unlink(link.c_str()); // stale: its terminal is gone
        }
        if (!pick)
            return "COM" + std::to_string(n) + " is already taken: " + link + " points at " +
                   read_link(link);
    }
    return "no free COM number in " + map + "/dosdevices";
}

void unlink_com(const std::string& map, int number, const std::string& target) {
    const std::string link = com_link(map, number);
    if (read_link(link) == target)
        unlink(link.c_str());
}

std::string hid_node(const std::string& map, int number) {
    return map + "/dev/hidraw" + std::to_string(number);
}

std::string hid_sys_dir(const std::string& map, int number) {
    return map + "/sys/class/hidraw/hidraw" + std::to_string(number);
}

std::string claim_hid(const std::string& map, int preferred, int& number) {
    auto try_claim = [&](int n) {
        std::string dir = hid_sys_dir(map, n);
        if (mkdir(dir.c_str(), 0700) != 0) {
            if (errno != EEXIST || !is_stale_hid(map, n))
                return false;
            remove_entry(map, n);
            if (mkdir(dir.c_str(), 0700) != 0)
                return false;
        }
        if (mkdir((dir + "/device").c_str(), 0700) != 0) {
            rmdir(dir.c_str());
            return false;
        }
        // A leftover socket file with no sysfs entry belongs to nobody.
        unlink(hid_node(map, n).c_str());
        number = n;
        return true;
    };
    if (preferred >= 0 && try_claim(preferred))
        return "";
    for (int n = 0; n <= kMaxNumber; ++n)
        if (try_claim(n))
            return "";
    return "no free hidraw number in " + map + "/sys/class/hidraw";
}

std::string publish_hid(const std::string& map, int number, uint16_t vendor_id,
                        uint16_t product_id) {
    const std::string dir = hid_sys_dir(map, number) + "/device";
    if (std::string err =
            write_file(dir + "/report_descriptor", kReportDescriptor, sizeof kReportDescriptor);
        !err.empty())
        return err;
    char uevent[512];
    const int n = std::snprintf(uevent, sizeof uevent,
                                "DRIVER=hid-generic\n"
                                "HID_ID=0003:%08X:%08X\n"
                                "HID_NAME=Stripewright virtual T830+ reader\n"
                                "HID_PHYS=stripewright-sim/hidraw%d\n"
                                "HID_UNIQ=\n"
                                "MODALIAS=hid:b0003g0001v%08Xp%08X\n",
                                vendor_id, product_id, number, vendor_id, product_id);
    if (std::string err = write_file(dir + "/uevent.new", uevent, static_cast<size_t>(n));
        !err.empty())
        return err;
    if (rename((dir + "/uevent.new").c_str(), (dir + "/uevent").c_str()) != 0)
        return "cannot write " + dir + "/uevent: " + errno_text(errno);
    return "";
}

void remove_hid(const std::string& map, int number) {
    remove_entry(map, number);
}

} // namespace t830sim::device_map
