#include "platform/win32/serial_device.h"

#include "platform/win32/comm_line.h"
#include "platform/win32/device_map.h"
#include "platform/win32/errors.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace win32 {

namespace {

using std::chrono::milliseconds;

constexpr short hang_up_events = POLLHUP | POLLERR | POLLNVAL;

// The timers of one request, armed when it becomes the first of its direction.
struct SerialTimers final : DeviceRequestState {
    IoClock::time_point total_deadline = IoClock::time_point::max();
    DWORD interval = 0;          // 0: no interval timer
    bool at_once = false;        // return with whatever is there, even nothing
    bool on_first_bytes = false; // return as soon as anything is there
    IoClock::time_point last_byte{};
};

// multiplier x bytes + constant, as a deadline; limits beyond any real wait mean "none".
IoClock::time_point total_deadline(IoClock::time_point now, DWORD multiplier, DWORD bytes,
                                   DWORD constant) {
    const std::uint64_t ms = static_cast<std::uint64_t>(multiplier) * bytes + constant;
    constexpr std::uint64_t ten_years_ms = 10ull * 366 * 24 * 3600 * 1000;
    if (ms > ten_years_ms)
        return IoClock::time_point::max();
    return now + milliseconds(ms);
}

SerialTimers& timers_of(IoRequest& request) {
    return static_cast<SerialTimers&>(*request.device_state);
}

constexpr int end_of_file = -1;

// Reads or writes until the request is full, the tty has nothing more to give or take
// (returns 0), or it fails (returns the errno, or end_of_file). `moved` tells whether any byte
// moved.
int transfer(int fd, IoRequest& request, bool& moved) {
    moved = false;
    const bool reading = request.direction == IoRequest::Direction::read;
    while (request.transferred < request.length) {
        BYTE* at = request.buffer + request.transferred;
        const std::size_t left = request.length - request.transferred;
        const ssize_t n = reading ? ::read(fd, at, left) : ::write(fd, at, left);
        if (n > 0) {
            request.transferred += static_cast<DWORD>(n);
            moved = true;
        } else if (n == 0) {
            return end_of_file;
        } else if (errno == EAGAIN) {
            return 0;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

FileDevice::Progress finish(IoRequest& request, DWORD status, int err) {
    request.status = status;
    request.sys_errno = err;
    return FileDevice::Progress::done;
}

} // namespace

SerialDevice::SerialDevice(bool exclusive, const DCB& initial, const SavedLine& found)
    : dcb(initial), exclusive_(exclusive), found_(found) {}

void SerialDevice::begin(IoRequest& request, IoClock::time_point now) {
    auto timers = std::make_unique<SerialTimers>();
    const COMMTIMEOUTS& t = timeouts;
    if (request.direction == IoRequest::Direction::read) {
        if (t.ReadIntervalTimeout == MAXDWORD) {
            if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
                timers->at_once = true;
            } else {
                // Wait for the first bytes, no longer than the total; a multiplier of MAXDWORD
                // asks for the constant alone.
                timers->on_first_bytes = true;
                DWORD multiplier =
                    t.ReadTotalTimeoutMultiplier == MAXDWORD ? 0 : t.ReadTotalTimeoutMultiplier;
                timers->total_deadline =
                    total_deadline(now, multiplier, request.length, t.ReadTotalTimeoutConstant);
            }
        } else {
            if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0)
                timers->total_deadline = total_deadline(now, t.ReadTotalTimeoutMultiplier,
                                                        request.length, t.ReadTotalTimeoutConstant);
            timers->interval = t.ReadIntervalTimeout;
        }
    } else if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0) {
        timers->total_deadline = total_deadline(now, t.WriteTotalTimeoutMultiplier, request.length,
                                                t.WriteTotalTimeoutConstant);
    }
    request.wake_at = timers->total_deadline;
    request.device_state = std::move(timers);
}

FileDevice::Progress SerialDevice::advance(int fd, IoRequest& request, short revents,
                                           IoClock::time_point now) {
    if (request.direction == IoRequest::Direction::read)
        return advance_read(fd, request, revents, now);
    return advance_write(fd, request, revents, now);
}

FileDevice::Progress SerialDevice::advance_read(int fd, IoRequest& request, short revents,
                                                IoClock::time_point now) {
    SerialTimers& timers = timers_of(request);
    // Bytes already read are handed over; the failure shows on the next read.
    auto fail = [&request](DWORD status, int err) {
        return request.transferred > 0 ? finish(request, ERROR_SUCCESS, 0)
                                       : finish(request, status, err);
    };

    bool got_bytes = false;
    const int err = transfer(fd, request, got_bytes);
    if (err == end_of_file) // on a tty: it has been hung up
        return fail(ERROR_DEVICE_NOT_CONNECTED, 0);
    if (err != 0)
        return fail(error_from_errno(err), err);
    if (got_bytes)
        timers.last_byte = now;

    if (request.transferred == request.length || timers.at_once)
        return finish(request, ERROR_SUCCESS, 0);
    if (timers.on_first_bytes && request.transferred > 0)
        return finish(request, ERROR_SUCCESS, 0);
    // Nothing to read, yet poll says the line is gone: end rather than be woken again at once.
    if (!got_bytes && (revents & hang_up_events) != 0)
        return fail(ERROR_DEVICE_NOT_CONNECTED, 0);

    if (now >= timers.total_deadline)
        return finish(request, ERROR_SUCCESS, 0);
    request.wake_at = timers.total_deadline;
    if (timers.interval != 0 && request.transferred > 0) {
        IoClock::time_point interval_end = timers.last_byte + milliseconds(timers.interval);
        if (now >= interval_end)
            return finish(request, ERROR_SUCCESS, 0);
        request.wake_at = std::min(request.wake_at, interval_end);
    }
    return Progress::pending;
}

FileDevice::Progress SerialDevice::advance_write(int fd, IoRequest& request, short revents,
                                                 IoClock::time_point now) {
    SerialTimers& timers = timers_of(request);
    bool wrote = false;
    const int err = transfer(fd, request, wrote);
    if (err != 0) {
        const int cause = err == end_of_file ? EIO : err;
        return finish(request, error_from_errno(cause), cause);
    }
    if (request.transferred == request.length)
        return finish(request, ERROR_SUCCESS, 0);
    if (!wrote && (revents & hang_up_events) != 0)
        return finish(request, ERROR_DEVICE_NOT_CONNECTED, 0);
    // A write time-out is not an error: the write reports the bytes that went out.
    if (now >= timers.total_deadline)
        return finish(request, ERROR_SUCCESS, 0);
    request.wake_at = timers.total_deadline;
    return Progress::pending;
}

void SerialDevice::before_close(int fd) {
    // A line that has gone away has nothing to put back; the close goes on regardless.
    restore_line(fd, found_);
    // The exclusive flag outlives this descriptor when someone else holds the tty (the master
    // of a pseudo-terminal does), and would lock out the next open.
    if (exclusive_)
        ::ioctl(fd, TIOCNXCL);
}

bool parse_com_port_name(const std::string& name, unsigned& number) {
    std::string rest = name;
    const std::string prefix = "\\\\.\\";
    if (rest.compare(0, prefix.size(), prefix) == 0)
        rest = rest.substr(prefix.size());
    if (rest.size() < 4 || rest.size() > 6)
        return false;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(rest[i])) != "COM"[i])
            return false;
    if (rest[3] == '0')
        return false;
    unsigned value = 0;
    for (std::size_t i = 3; i < rest.size(); ++i) {
        if (rest[i] < '0' || rest[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(rest[i] - '0');
    }
    if (value < 1 || value > 255)
        return false;
    number = value;
    return true;
}

std::shared_ptr<FileObject> open_com_port(unsigned number, const FileOpenParams& params) {
    const ComPortResolution where = resolve_com_port(number);
    if (where.source == ComPortSource::none) {
        SetLastError(params.disposition != OPEN_EXISTING ? ERROR_INVALID_PARAMETER
                                                         : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return open_serial_device(where.path, params);
}

bool is_device_path(const std::string& name) {
    return !name.empty() && name[0] == '/';
}

std::shared_ptr<FileObject> open_serial_device(const std::string& path,
                                               const FileOpenParams& params) {
    if (params.disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    // Only a character device is opened: a path to anything else (a file, a tape that rewinds
    // when it is closed) is refused before an open could touch it.
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0) {
        set_last_error_from_errno(errno);
        return nullptr;
    }
    if (!S_ISCHR(node.st_mode)) {
        set_last_error_from_errno(ENOTTY);
        return nullptr;
    }

    int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const bool reading = (params.access & GENERIC_READ) != 0;
    const bool writing = (params.access & GENERIC_WRITE) != 0;
    flags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        set_last_error_from_errno(errno);
        return nullptr;
    }

    const bool exclusive = params.share == 0;
    bool exclusive_flag_set = false;
    SavedLine found;
    bool line_changed = false;
    auto fail = [&](int err) -> std::shared_ptr<FileObject> {
        if (line_changed)
            restore_line(fd, found);
        if (exclusive_flag_set)
            ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        set_last_error_from_errno(err);
        return nullptr;
    };

    if (!::isatty(fd))
        return fail(ENOTTY);
    // The line may belong to something else (a console, a modem, another program's terminal):
    // its state is taken before anything of it changes, so that the close can give it back.
    if (!save_line(fd, found))
        return fail(errno);
    // flock stops every other open that asks for the port, root's too; TIOCEXCL adds programs
    // that do not lock, except root's.
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return fail(errno);
    if (exclusive && ::ioctl(fd, TIOCEXCL) == 0)
        exclusive_flag_set = true;

    LineSettings line;
    if (!read_line_settings(fd, line))
        return fail(errno);
    make_raw(line);
    line_changed = true;
    if (!write_line_settings(fd, line))
        return fail(errno);
    // A port starts with empty buffers, whatever the line carried before it was opened.
    ::tcflush(fd, TCIOFLUSH);

    DCB dcb = default_dcb();
    line_to_dcb(line, dcb);
    try {
        return std::make_shared<FileObject>(fd, params.access,
                                            (params.flags & FILE_FLAG_OVERLAPPED) != 0,
                                            std::make_unique<SerialDevice>(exclusive, dcb, found));
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    }
}

} // namespace win32
