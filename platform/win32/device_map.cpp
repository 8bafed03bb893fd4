/*
 * Turns a COM port number or a device path into the path of a device, and says where the answer
 * came from. A number is looked up as a comN link in the runtime map, then in the user's map, and
 * last in a short table of built-in names. The runtime map is used only if its folders pass an
 * ownership and permission check, and a link there counts only while a publisher holds its lock
 * file. The directory override is shared between calls under a mutex.
 */
#include "platform/win32/device_map.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {

namespace {

std::mutex g_map_mutex;
std::string g_map_dir_override;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string home_dir() {
    std::string home = env("HOME");
    if (!home.empty())
        return home;
    // The passwd entry's strings live in this buffer; pw_dir is copied into the returned string
    // before the buffer goes away.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr)
        return result->pw_dir;
    return "/";
}

bool exists_as_name(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string link_target(const std::string& path) {
    std::vector<char> buffer(4096);
    // readlink adds no terminating zero, so the string is built from the length it returns.
    // Anything that is not a link gives an empty string.
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0)
        return std::string();
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string com_link(const std::string& dir, unsigned number) {
    return dir + "/dosdevices/com" + std::to_string(number);
}

// A publisher holds an exclusive flock on comN.lock for as long as it serves comN. Testing it
// takes the lock for an instant when nobody holds it, on a descriptor of our own.
bool publisher_alive(const std::string& lock) {
    // O_NONBLOCK keeps the open from hanging on a FIFO of that name, and O_NOFOLLOW makes it fail
    // on a symbolic link.
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool alive = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        // Getting the lock proves that nobody holds it, so the port is not served. Only
        // EWOULDBLOCK means a live publisher; any other failure counts as none.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::flock(fd, LOCK_UN);
        else
            alive = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return alive;
}

// Resolves to the link when there is one by that name, whether or not its target exists.
bool take_link(const std::string& link, ComPortSource source, ComPortResolution& result) {
    if (!exists_as_name(link))
        return false;
    result.source = source;
    result.path = link;
    result.target = link_target(link);
    return true;
}

} // namespace

// An empty path removes the override, because device_map_dir takes an empty one as not set.
void set_device_map_dir(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_map_mutex);
    g_map_dir_override = path;
}

std::string device_map_dir() {
    {
        std::lock_guard<std::mutex> lock(g_map_mutex);
        if (!g_map_dir_override.empty())
            return g_map_dir_override;
    }
    std::string dir = env("STRIPEWRIGHT_DEVICE_MAP");
    if (!dir.empty())
        return dir;
    // XDG asks that relative paths be ignored.
    std::string runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime[0] == '/')
        return runtime + "/stripewright";
    return "/tmp/stripewright-" + std::to_string(geteuid());
}

std::string user_device_map_dir() {
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/')
        config = home_dir() + "/.config";
    return config + "/stripewright";
}

std::string owned_path_problem(const std::string& path, bool directory) {
    struct stat st {};
    // A path that does not exist is no problem, and the empty string says so; any other lstat
    // failure is one, since ownership cannot then be checked.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : path + ": " + std::strerror(errno);
    // Links are refused only as folders; comN itself is expected to be one, and is passed with
    // `directory` false.
    if (directory && S_ISLNK(st.st_mode))
        return path + " is a symbolic link (remove it: rm " + path + ")";
    if (directory && !S_ISDIR(st.st_mode))
        return path + " is not a directory (remove it: rm " + path + ")";
    if (st.st_uid != geteuid())
        return path + " is owned by uid " + std::to_string(st.st_uid) + ", not by uid " +
               std::to_string(geteuid()) + " (remove it: sudo rm -r " + path + ")";
    // A symbolic link's own mode means nothing.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path + " is writable by others (fix: chmod go-w " + path + ")";
    return std::string();
}

std::string device_map_dir_problem(const std::string& path) {
    // Every folder that the lookups of ports and HID devices walk through.
    for (const char* sub : {"", "/dosdevices", "/dev", "/sys", "/sys/class", "/sys/class/hidraw"}) {
        std::string problem = owned_path_problem(path + sub, true);
        if (!problem.empty())
            return problem;
    }
    return std::string();
}

ComPortResolution resolve_com_port(unsigned number) {
    ComPortResolution result;
    if (number == 0)
        return result;

    const std::string runtime = device_map_dir();
    result.note = device_map_dir_problem(runtime);
    if (result.note.empty()) {
        const std::string link = com_link(runtime, number);
        result.note = owned_path_problem(link, false);
        if (result.note.empty() && exists_as_name(link) && !publisher_alive(link + ".lock")) {
            // Its terminal may since belong to another program: the link leads nowhere.
            result.stale = true;
            // The search stops here: a stale com3 falls through neither to the user's map nor to
            // /dev/ttyS2. `source` is not set on this way out, so callers have to look at `stale`.
            result.path = link;
            result.target = link_target(link);
            return result;
        }
        if (result.note.empty() && take_link(link, ComPortSource::runtime_map, result))
            return result;
    }
    // A refused runtime map does not end the search. The note stays in the result next to whatever
    // the user's map or the defaults give.
    if (!result.note.empty()) {
        result.note = "runtime device map refused: " + result.note;
    }

    if (take_link(com_link(user_device_map_dir(), number), ComPortSource::user_map, result))
        return result;

    struct Default {
        unsigned first, last;
        const char* prefix;
    };
    // com6 lies in the second range, so 6 - 5 gives /dev/ttyUSB1; com10 gives /dev/ttyACM1.
    // Whether the device exists is not tested, and numbers above 10 match nothing.
    static const Default defaults[] = {
        {1, 4, "/dev/ttyS"}, {5, 8, "/dev/ttyUSB"}, {9, 10, "/dev/ttyACM"}};
    for (const Default& d : defaults) {
        if (number >= d.first && number <= d.last) {
            result.source = ComPortSource::builtin_default;
            result.path = d.prefix + std::to_string(number - d.first);
            return result;
        }
    }
    return result;
}

ComPortResolution resolve_device_path(const std::string& path) {
    ComPortResolution result;
    char resolved[PATH_MAX];
    // realpath follows links to the end and fails if the path does not exist, so `path` is the
    // final device here, whereas a comN result keeps the link itself.
    if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr)
        return result;
    result.source = ComPortSource::device_path;
    result.path = resolved;
    return result;
}

const char* com_port_source_name(ComPortSource source) {
    switch (source) {
    case ComPortSource::runtime_map:
        return "runtime device map";
    case ComPortSource::user_map:
        return "user device map";
    case ComPortSource::builtin_default:
        return "default";
    case ComPortSource::device_path:
        return "device path";
    case ComPortSource::none:
        break;
    }
    return "none";
}

} // namespace win32
