#include "platform/win32/hid_device.h"

#include "platform/win32/errors.h"
#include "platform/win32/hid_sysfs.h"
#include "platform/win32/setupapi.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace win32::hid {

namespace {

constexpr short kTrouble = POLLHUP | POLLERR | POLLNVAL;

// A removed hidraw node reads EIO, a virtual device whose peer closed reads end of file: both
// mean the device is gone, and every later request fails at once the same way.
bool is_gone_errno(int err) {
    return err == EIO || err == ENODEV || err == EPIPE || err == ECONNRESET || err == ENOTCONN ||
           err == ESHUTDOWN;
}

FileDevice::Progress fail(IoRequest& request, DWORD status, int err = 0) {
    request.status = status;
    request.sys_errno = err;
    return FileDevice::Progress::done;
}

// The same error whatever the kind, rather than one derived from the errno.
FileDevice::Progress gone(IoRequest& request) {
    request.status = ERROR_DEVICE_NOT_CONNECTED;
    request.sys_errno = 0;
    return FileDevice::Progress::done;
}

template <class Transfer> ssize_t without_eintr(Transfer transfer) {
    ssize_t n;
    do {
        n = transfer();
    } while (n < 0 && errno == EINTR);
    return n;
}

// A transfer that failed with err: not ready yet (unless the descriptor reports trouble, which
// waiting would never clear), the device gone, or another failure.
FileDevice::Progress after_failed_transfer(IoRequest& request, int err, short revents) {
    if (err == EAGAIN || err == EWOULDBLOCK)
        return (revents & kTrouble) != 0 ? gone(request) : FileDevice::Progress::pending;
    if (is_gone_errno(err))
        return gone(request);
    return fail(request, error_from_errno(err), err);
}

bool is_hidraw_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static constexpr char kPrefix[] = "hidraw";
    if (name.size() <= sizeof kPrefix - 1 || name.compare(0, sizeof kPrefix - 1, kPrefix) != 0)
        return false;
    return std::all_of(name.begin() + sizeof kPrefix - 1, name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The sysfs entry of a virtual node <map>/dev/hidrawN: <map>/sys/class/hidraw/hidrawN.
std::string virtual_sys_dir(const std::string& node) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path path = fs::absolute(node, ec);
    if (ec)
        path = node;
    return (path.parent_path().parent_path() / "sys/class/hidraw" / path.filename()).string();
}

// The sysfs entry of a character device, if it is a hidraw one.
bool hidraw_sys_dir(dev_t rdev, std::string& sys_dir) {
    sys_dir = "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    char resolved[PATH_MAX];
    if (realpath((sys_dir + "/subsystem").c_str(), resolved) == nullptr)
        return false;
    const std::string subsystem = resolved;
    return subsystem.size() >= 7 && subsystem.compare(subsystem.size() - 7, 7, "/hidraw") == 0;
}

int open_socket(const std::string& node) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (node.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, node.c_str(), node.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Non-blocking, so a device that never accepts cannot hang the open; a full backlog only
    // means the device is busy accepting, so that is retried for a moment.
    for (int attempt = 0;; ++attempt) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        const int err = errno;
        if (err != EAGAIN || attempt >= 500) {
            close(fd);
            errno = err;
            return -1;
        }
        usleep(2000);
    }
}

// One program at a time talks to a reader: a second would take the first's answers as its own.
// The claim is an advisory lock, held for this process as long as any of its handles on the node
// is open (the dialog opens the node twice, to write and to read), since two locks taken by one
// process through two opens would exclude each other. A child made by fork is another process:
// the claims it inherits are its parent's.
struct NodeClaims {
    std::mutex mutex;
    pid_t pid = 0; // whose claims `held` lists
    struct Claim {
        int fd = -1;
        int users = 0;
    };
    std::map<std::pair<dev_t, ino_t>, Claim> held;
};

NodeClaims& node_claims() {
    static NodeClaims* claims = new NodeClaims; // used until exit
    return *claims;
}

// The descriptor whose lock stands for the node: a socket cannot be locked against other
// connections, so a virtual node's lock is a file of its own beside it, in the map folder
// only its owner may write; a hidraw node is locked through a duplicate of its open descriptor.
int lock_descriptor(const std::string& path, bool is_virtual, int device_fd) {
    if (!is_virtual)
        return fcntl(device_fd, F_DUPFD_CLOEXEC, 0);
    const int fd = open(lock_path_of(path).c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// Claims the node for this process; null with the last error set (ERROR_SHARING_VIOLATION when
// another process holds it). `device_fd` is the open hidraw descriptor (unused for a socket).
std::shared_ptr<const void> claim_node(const std::string& path, const struct stat& st,
                                       bool is_virtual, int device_fd) {
    NodeClaims& claims = node_claims();
    const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
    std::lock_guard<std::mutex> lock(claims.mutex);
    const pid_t self = getpid();
    if (claims.pid != self) {
        claims.held.clear();
        claims.pid = self;
    }
    NodeClaims::Claim& claim = claims.held[key];
    if (claim.users == 0) {
        const int fd = lock_descriptor(path, is_virtual, device_fd);
        int err = fd < 0 ? errno : 0;
        if (fd >= 0) {
            int locked;
            do {
                locked = flock(fd, LOCK_EX | LOCK_NB);
            } while (locked != 0 && errno == EINTR);
            if (locked != 0) {
                err = errno;
                close(fd);
            }
        }
        if (err != 0) {
            claims.held.erase(key);
            if (err == EWOULDBLOCK)
                SetLastError(ERROR_SHARING_VIOLATION);
            else
                set_last_error_from_errno(err);
            return nullptr;
        }
        claim.fd = fd;
    }
    ++claim.users;
    return std::shared_ptr<const void>(&claim, [key, self](const void*) {
        NodeClaims& all = node_claims();
        std::lock_guard<std::mutex> held(all.mutex);
        if (all.pid != self)
            return;
        const auto it = all.held.find(key);
        if (it != all.held.end() && --it->second.users == 0) {
            close(it->second.fd);
            all.held.erase(it);
        }
    });
}

int open_flags(DWORD access) {
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    const int mode = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    return mode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
}

} // namespace

HidDevice::HidDevice(std::string sys_dir, bool is_virtual, ReportLayout layout,
                     std::shared_ptr<const void> claim)
    : sys_dir_(std::move(sys_dir)), is_virtual_(is_virtual), layout_(std::move(layout)),
      scratch_(static_cast<std::size_t>(layout_.input_length) + 1), claim_(std::move(claim)) {}

void HidDevice::begin(IoRequest&, IoClock::time_point) {}

FileDevice::Progress HidDevice::advance(int fd, IoRequest& request, short revents,
                                        IoClock::time_point) {
    return request.direction == IoRequest::Direction::read ? read_report(fd, request, revents)
                                                           : write_report(fd, request, revents);
}

FileDevice::Progress HidDevice::read_report(int fd, IoRequest& request, short revents) {
    const DWORD length = layout_.input_length;
    if (length == 0)
        return fail(request, ERROR_INVALID_FUNCTION);
    // Windows hands out whole reports only; a shorter buffer is refused, never overrun.
    if (request.length < length)
        return fail(request, ERROR_INVALID_USER_BUFFER);

    // Without numbered reports hidraw delivers the data alone, and Windows puts ID 0 in front.
    const std::size_t at = layout_.numbered ? 0 : 1;
    const std::size_t room = length - at; // the longest report the device may send
    const ssize_t n = without_eintr([&] {
        return is_virtual_ ? recv(fd, scratch_.data(), room + 1, MSG_DONTWAIT | MSG_TRUNC)
                           : read(fd, scratch_.data(), room + 1);
    });
    if (n < 0)
        return after_failed_transfer(request, errno, revents);
    if (n == 0)
        return gone(request); // end of file: the virtual device's peer has closed
    if (static_cast<std::size_t>(n) > room)
        return fail(request, ERROR_INSUFFICIENT_BUFFER); // longer than the descriptor allows

    BYTE* out = request.buffer;
    std::memset(out, 0, length);
    std::memcpy(out + at, scratch_.data(), static_cast<std::size_t>(n));
    request.transferred = length;
    request.status = ERROR_SUCCESS;
    return Progress::done;
}

FileDevice::Progress HidDevice::write_report(int fd, IoRequest& request, short revents) {
    const DWORD length = layout_.output_length;
    if (length == 0)
        return fail(request, ERROR_INVALID_FUNCTION);
    if (request.length != length)
        return fail(request, ERROR_INVALID_USER_BUFFER);
    const std::uint8_t id = request.buffer[0];
    if (layout_.numbered ? !layout_.has_output_report(id) : id != 0)
        return fail(request, ERROR_INVALID_PARAMETER);

    // A numbered report goes out at its own length; the node takes the ID byte as is.
    std::size_t size = length;
    if (layout_.numbered)
        size = (layout_.reports.at(id).output + 7) / 8 + 1;
    const ssize_t n = without_eintr([&] {
        return is_virtual_ ? send(fd, request.buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                           : write(fd, request.buffer, size);
    });
    if (n < 0)
        return after_failed_transfer(request, errno, revents);
    if (static_cast<std::size_t>(n) != size)
        return fail(request, ERROR_GEN_FAILURE);
    request.transferred = length;
    request.status = ERROR_SUCCESS;
    return Progress::done;
}

std::string lock_path_of(const std::string& node) {
    struct stat st {};
    if (stat(node.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return node + ".lock";
    return node;
}

bool claims_path(const std::string& path) {
    if (!is_hidraw_name(path))
        return false;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode));
}

std::shared_ptr<FileObject> open_device(const FileOpenParams& params) {
    if (params.disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    struct stat st {};
    if (stat(params.path.c_str(), &st) != 0) {
        set_last_error_from_errno(errno);
        return nullptr;
    }

    const bool is_virtual = S_ISSOCK(st.st_mode);
    // An open for I/O claims the node; one only for the attributes (access 0) does not.
    const bool claims = (params.access & (GENERIC_READ | GENERIC_WRITE)) != 0;
    std::shared_ptr<const void> claim;
    std::string sys_dir;
    int fd;
    if (is_virtual) {
        sys_dir = virtual_sys_dir(params.path);
        // Claimed before connecting, so that a refused opener does not reach the device at all.
        if (claims && !(claim = claim_node(params.path, st, true, -1)))
            return nullptr;
        // connect() needs write permission on the socket file even to only read; a read-write
        // open asks for no more than that.
        fd = open_socket(params.path);
    } else {
        if (!S_ISCHR(st.st_mode) || !hidraw_sys_dir(st.st_rdev, sys_dir)) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return nullptr;
        }
        fd = open(params.path.c_str(), open_flags(params.access));
    }
    if (fd < 0) {
        set_last_error_from_errno(errno);
        return nullptr;
    }
    if (claims && !is_virtual && !(claim = claim_node(params.path, st, false, fd))) {
        close(fd);
        return nullptr;
    }

    ReportLayout layout;
    std::string error;
    if (!read_layout(sys_dir, layout, error)) {
        close(fd);
        // The device is there but not usable: Windows would not have given it an interface.
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    return std::make_shared<FileObject>(
        fd, params.access, (params.flags & FILE_FLAG_OVERLAPPED) != 0,
        std::make_unique<HidDevice>(sys_dir, is_virtual, std::move(layout), std::move(claim)));
}

void ensure_opener_registered() {
    static std::once_flag once;
    std::call_once(once, [] { register_file_opener({claims_path, open_device}); });
}

} // namespace win32::hid
