#include "sim/DeviceMap.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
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

// Anything in the map that someone else owns or may change could redirect a port; the message
// says how to get rid of it, since the reader cannot.
std::string check_owned(const std::string& path, bool directory) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "cannot use " + path + ": " + errno_text(errno);
    if (directory && S_ISLNK(st.st_mode))
        return path +
               " is a symbolic link; refusing it, since it could lead anywhere (remove it: rm " +
               path + ")";
    if (directory && !S_ISDIR(st.st_mode))
        return path + " is not a directory";
    if (st.st_uid != geteuid())
        return path + " belongs to user id " + std::to_string(st.st_uid) + ", not to you (" +
               std::to_string(geteuid()) + "); remove it: sudo rm -r " + path;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)))
        return path + " may be written by other users; make it private: chmod go-w " + path;
    return "";
}

std::string lock_path(const std::string& map, int number) {
    return com_link(map, number) + ".lock";
}

bool same_file(int fd, const std::string& path) {
    struct stat held {
    }, named{};
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The map's own folders, each after the one it is in.
constexpr const char* kFolders[] = {"/dosdevices", "/sys", "/sys/class", "/sys/class/hidraw",
                                    "/dev"};

// A folder may still vanish under a reader that makes something in it: where the file system has
// no flock, or when a program that does not take the map's lock takes it away. What failed for
// that is tried again after the folders have been made again, this many times at most.
constexpr int kRemakes = 20;

bool vanished(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Takes the shared lock on the map folder, unless lock_fd holds it already. `alone` tells whether
// no other reader held it then. `again` when the folder went while the reader waited: the last
// reader to leave took it away. Where the file system has no flock, the reader goes without
// (lock_fd stays -1) and counts as alone.
std::string lock_map(const std::string& map, int& lock_fd, bool& alone, bool& again) {
    if (lock_fd >= 0) {
        if (same_file(lock_fd, map))
            return "";
        close(lock_fd); // a folder taken away meanwhile, by a program that does not lock
        lock_fd = -1;
    }
    const int fd = open(map.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        again = errno == ENOENT;
        return "cannot open " + map + ": " + errno_text(errno);
    }
    // Held exclusively for an instant, the lock shows that no other reader is in the map.
    alone = flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    int rc = 0;
    while ((rc = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        close(fd);
        return "";
    }
    if (!same_file(fd, map)) {
        close(fd);
        again = true;
        return map + " was taken away";
    }
    lock_fd = fd;
    return "";
}

// One pass: makes the map with its parents, enters it and makes its folders, each checked before
// anything is made inside it. Those it makes are added to `made`; `all_there` tells whether the
// map's folders were all there. `again` when a folder vanished under it.
std::string enter_once(const std::string& map, int& lock_fd, std::vector<std::string>& made,
                       bool& alone, bool& all_there, bool& again) {
    again = false;
    all_there = true;
    auto make = [&](const std::string& dir) {
        if (mkdir(dir.c_str(), 0700) == 0) {
            made.push_back(dir);
            return true;
        }
        again = errno == ENOENT;
        return errno == EEXIST;
    };
    for (size_t at = 1; at <= map.size(); ++at) {
        if (at != map.size() && map[at] != '/')
            continue;
        const std::string part = map.substr(0, at);
        if (!make(part))
            return "cannot create " + part + ": " + errno_text(errno);
    }
    if (std::string err = check_owned(map, true); !err.empty()) {
        again = vanished(map);
        return err;
    }
    if (std::string err = lock_map(map, lock_fd, alone, again); !err.empty())
        return err;
    for (const char* sub : kFolders) {
        const std::string dir = map + sub;
        const size_t before = made.size();
        if (!make(dir))
            return "cannot create " + dir + ": " + errno_text(errno);
        all_there = all_there && made.size() == before;
        if (std::string err = check_owned(dir, true); !err.empty()) {
            again = vanished(dir);
            return err;
        }
    }
    return "";
}

// enter_once() until no folder vanishes. The map is shared with other readers when one was in it
// or when it was found with all its folders (the last reader to leave may have just let go).
std::string enter(const std::string& map, int& lock_fd, std::vector<std::string>& made,
                  bool& shared) {
    bool alone = true; // as the last lock taken found the map
    for (int pass = 0;; ++pass) {
        bool all_there = false, again = false;
        std::string err = enter_once(map, lock_fd, made, alone, all_there, again);
        shared = !alone || all_there;
        if (!again || pass == kRemakes)
            return err;
    }
}

// Whether no other reader is in the map (or entering it): the shared lock is traded for the
// exclusive one, which a reader gets only when no other holds the map. Without flock every reader
// counts as the last.
bool last_to_leave(const std::string& map, int lock_fd) {
    if (lock_fd < 0)
        return true;
    flock(lock_fd, LOCK_UN);
    return flock(lock_fd, LOCK_EX | LOCK_NB) == 0 && same_file(lock_fd, map);
}

void unlock_map(int& lock_fd) {
    if (lock_fd >= 0)
        close(lock_fd);
    lock_fd = -1;
}

// An empty folder of the user's goes; anything else (a link, a file, someone else's folder, a
// folder with anything in it) stays.
void remove_if_empty(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
        rmdir(path.c_str());
}

void remove_deepest_first(std::vector<std::string>& dirs) {
    // A folder's path is longer than that of the folder it is in.
    std::sort(dirs.begin(), dirs.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& dir : dirs)
        remove_if_empty(dir);
    dirs.clear();
}

// Runs `make`, a creation inside `folder` of the map (an error or ""), and runs it again after
// the map's folders have been made again when it failed because the folder had vanished.
template <typename Make>
std::string in_folder(const std::string& map, const char* folder, Stay* stay, Make make) {
    for (int attempt = 0;; ++attempt) {
        std::string err = make();
        if (err.empty() || attempt == kRemakes || !vanished(map + folder))
            return err;
        if (std::string again = remake_folders(map, stay); !again.empty())
            return again;
    }
}

// Takes the lock that says comN is served. Returns the descriptor holding it; -1 with `error`
// empty when a live publisher holds it (or, without `create`, when there is no lock file).
// A prober takes the lock for an instant to test it, hence a few retries before giving up.
int take_com_lock(const std::string& path, bool create, std::string& error) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd =
            open(path.c_str(),
                 O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            if (errno != ENOENT || create)
                error = "cannot open " + path + ": " + errno_text(errno);
            return -1;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            close(fd);
            error = path + " is not a lock file of yours; remove it: sudo rm -r " + path;
            return -1;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The previous holder may have removed the file between our open and our lock.
            if (same_file(fd, path))
                return fd;
            close(fd);
            continue;
        }
        const int err = errno;
        close(fd);
        if (err != EWOULDBLOCK) {
            error = "cannot lock " + path + ": " + errno_text(err);
            return -1;
        }
        usleep(2000);
    }
    return -1;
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
    unlink((hid_node(map, number) + ".lock").c_str()); // left by the programs that used it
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
    // XDG asks that a relative path be ignored; the host ignores it too, so both meet in /tmp.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/stripewright";
    return "/tmp/stripewright-" + std::to_string(geteuid());
}

std::string prepare(std::string& map, Stay* stay) {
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
    Stay passing;
    Stay& s = stay ? *stay : passing;
    std::vector<std::string> made;
    bool shared = false;
    std::string err = enter(path, s.lock_fd, made, shared);
    if (err.empty() && access((path + "/dosdevices").c_str(), W_OK) != 0)
        err = "cannot write in " + path + ": " + errno_text(errno);
    if (!err.empty()) {
        // What it made goes with it, unless another reader has come in meanwhile.
        if (last_to_leave(path, s.lock_fd))
            remove_deepest_first(made);
        unlock_map(s.lock_fd);
        return err;
    }
    s.folders.insert(s.folders.end(), made.begin(), made.end());
    // Shared, the map is the other readers' and this one's alike, whoever made it: the last of
    // them to leave takes it away.
    if (shared) {
        s.folders.push_back(path);
        for (const char* sub : kFolders)
            s.folders.push_back(path + sub);
    }
    remove_stale_coms(path);
    unlock_map(passing.lock_fd);
    return "";
}

std::string remake_folders(const std::string& map, Stay* stay) {
    Stay passing;
    Stay& s = stay ? *stay : passing;
    std::vector<std::string> made;
    bool shared = false;
    std::string err = enter(map, s.lock_fd, made, shared);
    s.folders.insert(s.folders.end(), made.begin(), made.end());
    unlock_map(passing.lock_fd);
    return err;
}

void leave(const std::string& map, Stay& stay) {
    if (last_to_leave(map, stay.lock_fd))
        remove_deepest_first(stay.folders);
    stay.folders.clear();
    unlock_map(stay.lock_fd);
}

void remove_stale_coms(const std::string& map) {
    std::set<int> numbers;
    if (DIR* dir = opendir((map + "/dosdevices").c_str())) {
        while (const dirent* entry = readdir(dir)) {
            int n = 0;
            char rest[8] = {};
            if (std::sscanf(entry->d_name, "com%d%7s", &n, rest) >= 1 && n > 0 && n <= kMaxNumber &&
                (rest[0] == 0 || std::strcmp(rest, ".lock") == 0))
                numbers.insert(n);
        }
        closedir(dir);
    }
    for (int n : numbers) {
        std::string error;
        const int fd = take_com_lock(lock_path(map, n), false, error);
        if (fd < 0)
            continue; // served, not ours, or a link that never had a lock
        const std::string link = com_link(map, n);
        struct stat st {};
        if (lstat(link.c_str(), &st) == 0 && st.st_uid == geteuid())
            unlink(link.c_str());
        unlink(lock_path(map, n).c_str());
        close(fd);
    }
}

std::string com_link(const std::string& map, int number) {
    return map + "/dosdevices/com" + std::to_string(number);
}

namespace {

std::string link_com_once(const std::string& map, int& number, const std::string& target,
                          int& lock_fd) {
    const bool pick = number < 0;
    for (int n = pick ? 1 : number; n <= (pick ? kMaxNumber : number); ++n) {
        const std::string link = com_link(map, n);
        const std::string lock = lock_path(map, n);
        // The lock comes first and the link second, so a link that anyone sees is served.
        struct stat st {};
        const bool had_lock_file = lstat(lock.c_str(), &st) == 0;
        std::string error;
        const int fd = take_com_lock(lock, true, error);
        if (!error.empty())
            return error;
        bool taken = fd < 0;
        if (!taken) {
            if (lstat(link.c_str(), &st) == 0) {
                if (st.st_uid != geteuid()) {
                    unlink(lock.c_str());
                    close(fd);
                    return check_owned(link, false);
                }
                // A lock file nobody holds was left by a reader that is gone. A link without one
                // was not made by a reader that keeps the lock; it is replaced only when its
                // terminal is gone, as it may be someone's own.
                if (!had_lock_file && is_live_tty_link(link))
                    taken = true;
                else
                    unlink(link.c_str());
            }
            if (!taken && symlink(target.c_str(), link.c_str()) == 0) {
                number = n;
                lock_fd = fd;
                return "";
            }
            const int err = errno;
            if (!had_lock_file)
                unlink(lock.c_str());
            close(fd);
            if (!taken && err != EEXIST)
                return "cannot create " + link + ": " + errno_text(err);
            taken = true;
        }
        if (!pick)
            return "COM" + std::to_string(n) + " is already taken: " + link + " points at " +
                   read_link(link);
    }
    return "no free COM number in " + map + "/dosdevices";
}

} // namespace

std::string link_com(const std::string& map, int& number, const std::string& target, int& lock_fd,
                     Stay* stay) {
    if (number == 0 || number > kMaxNumber)
        return "COM number " + std::to_string(number) + " is outside 1.." +
               std::to_string(kMaxNumber);
    return in_folder(map, "/dosdevices", stay,
                     [&] { return link_com_once(map, number, target, lock_fd); });
}

void unlink_com(const std::string& map, int number, const std::string& target, int& lock_fd) {
    const std::string link = com_link(map, number);
    if (read_link(link) == target)
        unlink(link.c_str());
    if (lock_fd >= 0) {
        if (same_file(lock_fd, lock_path(map, number)))
            unlink(lock_path(map, number).c_str());
        close(lock_fd);
        lock_fd = -1;
    }
}

std::string hid_node(const std::string& map, int number) {
    return map + "/dev/hidraw" + std::to_string(number);
}

std::string hid_sys_dir(const std::string& map, int number) {
    return map + "/sys/class/hidraw/hidraw" + std::to_string(number);
}

std::string claim_hid(const std::string& map, int preferred, int& number, Stay* stay) {
    return in_folder(map, "/sys/class/hidraw", stay, [&]() -> std::string {
        std::string gone;
        auto try_claim = [&](int n) {
            std::string dir = hid_sys_dir(map, n);
            if (mkdir(dir.c_str(), 0700) != 0) {
                const int err = errno;
                if (err == ENOENT)
                    gone = "cannot create " + dir + ": " + errno_text(err);
                if (err != EEXIST || !is_stale_hid(map, n))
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
        for (int n = 0; n <= kMaxNumber && gone.empty(); ++n)
            if (try_claim(n))
                return "";
        return gone.empty() ? "no free hidraw number in " + map + "/sys/class/hidraw" : gone;
    });
}

std::string listen_on_hid_node(const std::string& map, int number, int fd, Stay* stay) {
    const std::string node = hid_node(map, number);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (node.size() >= sizeof addr.sun_path)
        return "the socket path " + node + " is too long for a unix socket; use a shorter map";
    std::memcpy(addr.sun_path, node.c_str(), node.size() + 1);
    return in_folder(map, "/dev", stay, [&]() -> std::string {
        if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd, 16) != 0)
            return "cannot listen on " + node + ": " + errno_text(errno);
        return "";
    });
}

std::string publish_hid(const std::string& map, int number, uint16_t vendor_id, uint16_t product_id,
                        const std::string& serial_number) {
    const std::string dir = hid_sys_dir(map, number) + "/device";
    for (const char c : serial_number)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "a HID serial number takes no control characters";
    if (serial_number.size() > 126)
        return "a HID serial number has at most 126 characters";
    if (std::string err =
            write_file(dir + "/report_descriptor", kReportDescriptor, sizeof kReportDescriptor);
        !err.empty())
        return err;
    char uevent[768];
    const int n =
        std::snprintf(uevent, sizeof uevent,
                      "DRIVER=hid-generic\n"
                      "HID_ID=0003:%08X:%08X\n"
                      "HID_NAME=Stripewright virtual T830+ reader\n"
                      "HID_PHYS=stripewright-sim/hidraw%d\n"
                      "HID_UNIQ=%s\n"
                      "MODALIAS=hid:b0003g0001v%08Xp%08X\n",
                      vendor_id, product_id, number, serial_number.c_str(), vendor_id, product_id);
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
