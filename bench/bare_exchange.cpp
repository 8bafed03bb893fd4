// bench_bare_exchange: the least a program can do to ask readers what stripewright-cli asks
// them, as the fleet bench's peer. It opens each device it is given (a serial device, set raw
// 8N1 at --baud with termios; or a HID node: a hidraw character device, or the virtual reader's
// socket), writes the command's request frames one after the other, and reads each answer until
// the length its header declares has come. All devices are served at the same time from one
// thread, and poll() with the answer wait as its time-out is the only wait: no pause before a
// read, none after it.
//
//   bench_bare_exchange [--hid] [--baud RATE] [--timeout MS] [--frames get|version] DEVICE...
//
// Prints one line a device ("DEVICE: ok" or why not); exit status 0 when every device answered
// every request with status 0, 1 when one did not, 2 for a wrong command line.
#include "protocol/CommandCatalogue.h"
#include "protocol/Frames.h"
#include "protocol/ReaderFacts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Frame = std::vector<std::uint8_t>;

double now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

speed_t speed_of(int rate) {
    switch (rate) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return 0;
    }
}

struct Device {
    std::string path;
    int fd = -1;
    std::size_t next = 0; // the frame whose answer is awaited
    std::vector<std::uint8_t> got;
    double deadline = 0;
    std::string failure; // empty while it goes well
    bool done = false;
};

std::string open_device(Device& device, bool hid, speed_t speed) {
    struct stat st {};
    if (stat(device.path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (hid && S_ISSOCK(st.st_mode)) {
        // The virtual reader's HID node: a socket that carries one report a message.
        device.fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (device.path.size() >= sizeof address.sun_path)
            return "path too long";
        std::memcpy(address.sun_path, device.path.c_str(), device.path.size() + 1);
        if (connect(device.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return std::strerror(errno);
        return "";
    }
    device.fd = open(device.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (device.fd < 0)
        return std::strerror(errno);
    if (hid)
        return "";
    termios line{};
    if (tcgetattr(device.fd, &line) != 0)
        return std::strerror(errno);
    cfmakeraw(&line);
    line.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    line.c_cflag |= CLOCAL | CREAD | CS8;
    cfsetispeed(&line, speed);
    cfsetospeed(&line, speed);
    if (tcsetattr(device.fd, TCSANOW, &line) != 0)
        return std::strerror(errno);
    return "";
}

bool send_frame(Device& device, bool hid, const Frame& frame) {
    device.got.clear();
    if (hid) {
        // Report ID 0, then the frame, zero-padded to the report.
        std::uint8_t report[HID_REPORT_SIZE] = {};
        std::memcpy(report + 1, frame.data(),
                    std::min<std::size_t>(frame.size(), HID_FRAME_BYTES_PER_REPORT));
        return write(device.fd, report, sizeof report) == static_cast<ssize_t>(sizeof report);
    }
    return write(device.fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

// The answer's header and the length it declares: whole once that many bytes follow it.
bool answer_whole(const std::vector<std::uint8_t>& got, std::size_t& length) {
    if (got.size() < ANSWER_HEADER_SIZE)
        return false;
    length = ANSWER_HEADER_SIZE + (static_cast<std::size_t>(got[1]) << 8 | got[2]);
    return got.size() >= length;
}

// Takes what the device has; true when the awaited answer is whole (or the device failed).
bool take_input(Device& device, bool hid) {
    std::uint8_t chunk[512];
    const ssize_t n = read(device.fd, chunk, sizeof chunk);
    if (n <= 0) {
        device.failure = n == 0 ? "end of file" : std::strerror(errno);
        return true;
    }
    std::size_t take = static_cast<std::size_t>(n);
    if (hid && !device.got.empty()) {
        // A report goes on the answer; its padding past the declared length is not part of it.
        std::size_t length = 0;
        if (device.got.size() >= ANSWER_HEADER_SIZE) {
            answer_whole(device.got, length);
            take = std::min(take, length - device.got.size());
        }
    }
    device.got.insert(device.got.end(), chunk, chunk + take);
    if (device.got[0] != ANSWER_TYPE) {
        device.failure = "not an answer";
        return true;
    }
    std::size_t length = 0;
    if (!answer_whole(device.got, length))
        return false;
    if (length < ANSWER_HEADER_SIZE + 1 || device.got[ANSWER_HEADER_SIZE] != 0)
        device.failure = "answered with an error status";
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: bench_bare_exchange [--hid] [--baud RATE] [--timeout MS] "
                         "[--frames get|version] DEVICE...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool hid = false;
    int rate = 115200;
    double timeout_ms = 2000;
    std::string command = "get";
    std::vector<Device> devices;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--hid")
            hid = true;
        else if (arg == "--baud" && i + 1 < argc)
            rate = std::atoi(argv[++i]);
        else if (arg == "--timeout" && i + 1 < argc)
            timeout_ms = std::atof(argv[++i]);
        else if (arg == "--frames" && i + 1 < argc)
            command = argv[++i];
        else if (!arg.empty() && arg[0] != '-')
            devices.emplace_back().path = arg;
        else
            return usage();
    }
    const speed_t speed = speed_of(rate);
    if (devices.empty() || (!hid && speed == 0) || timeout_ms <= 0)
        return usage();
    // The frames the tool's command sends, built as it builds them.
    std::vector<Frame> frames;
    if (command == "get") {
        frames = {BuildRequestFrame(CMD_GET_CONFIGURATION, nullptr),
                  BuildRequestFrame(CMD_GET_DATA_ERROR_OUTPUT, nullptr)};
    } else if (command == "version") {
        frames = {BuildRequestFrame(CMD_GET_FIRMWARE_VERSION, nullptr)};
    } else {
        return usage();
    }

    for (Device& device : devices) {
        device.failure = open_device(device, hid, speed);
        if (device.failure.empty() && !send_frame(device, hid, frames[0]))
            device.failure = std::strerror(errno);
        device.deadline = now_ms() + timeout_ms;
        device.done = !device.failure.empty();
    }
    for (;;) {
        std::vector<pollfd> waits;
        std::vector<Device*> waiting;
        double first_deadline = 0;
        for (Device& device : devices) {
            if (device.done)
                continue;
            waits.push_back(pollfd{device.fd, POLLIN, 0});
            waiting.push_back(&device);
            if (first_deadline == 0 || device.deadline < first_deadline)
                first_deadline = device.deadline;
        }
        if (waits.empty())
            break;
        const double left = first_deadline - now_ms();
        const int ready =
            poll(waits.data(), waits.size(), left > 0 ? static_cast<int>(left) + 1 : 0);
        if (ready < 0 && errno != EINTR)
            return 1;
        const double now = now_ms();
        for (std::size_t i = 0; i < waits.size(); ++i) {
            Device& device = *waiting[i];
            if (waits[i].revents != 0) {
                if (!take_input(device, hid))
                    continue;
                if (device.failure.empty() && ++device.next < frames.size()) {
                    if (!send_frame(device, hid, frames[device.next]))
                        device.failure = std::strerror(errno);
                    device.deadline = now_ms() + timeout_ms;
                }
                device.done = !device.failure.empty() || device.next >= frames.size();
            } else if (now >= device.deadline) {
                device.failure = "no answer";
                device.done = true;
            }
        }
    }
    int status = 0;
    for (Device& device : devices) {
        std::printf("%s: %s\n", device.path.c_str(),
                    device.failure.empty() ? "ok" : device.failure.c_str());
        status = device.failure.empty() ? status : 1;
        if (device.fd >= 0)
            close(device.fd);
    }
    return status;
}
