/*
 * Builds a folder that mirrors the parts of /sys and /dev a HID device appears in, with Unix
 * sockets where the device nodes would be. add_device writes the sysfs entry first and opens the
 * socket after it, so a node that accepts connections already has its description. The map keeps
 * the listening sockets and closes them when it goes.
 */
#include "hid_test_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace hidtest {

const Bytes& vendor_64_descriptor() {
    static const Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02,
                            0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40,
                            0x81, 0x02, 0x09, 0x03, 0x91, 0x02, 0xC0};
    return d;
}

const Bytes& numbered_descriptor() {
    static const Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x15,
                            0x00, 0x26, 0xFF, 0x00, 0x85, 0x01, 0x95, 0x40, 0x09, 0x02,
                            0x81, 0x02, 0x85, 0x02, 0x95, 0x20, 0x09, 0x03, 0x91, 0x02,
                            0x85, 0x03, 0x95, 0x08, 0x09, 0x04, 0x91, 0x02, 0xC0};
    return d;
}

std::string uevent_for(std::uint16_t vendor, std::uint16_t product) {
    char text[256];
    // The 16-bit IDs are padded to eight hex digits: 0x4E7A and 0x0131 give
    // 0003:00004E7A:00000131.
    std::snprintf(text, sizeof text,
                  "DRIVER=hid-generic\nHID_ID=0003:%08X:%08X\nHID_NAME=test device\n", vendor,
                  product);
    return text;
}

TestMap::TestMap() {
    std::filesystem::create_directories(dir() + "/sys/class/hidraw");
    std::filesystem::create_directories(dir() + "/dev");
}

TestMap::~TestMap() {
    // This body runs before temp_ is destroyed, so the sockets are closed while the folder object
    // still exists.
    for (int fd : fds_)
        close(fd);
}

std::string TestMap::node(int number) const {
    return dir() + "/dev/hidraw" + std::to_string(number);
}

std::string TestMap::sys_dir(int number) const {
    return dir() + "/sys/class/hidraw/hidraw" + std::to_string(number);
}

void TestMap::write_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot write " + path);
    // Written by size and not up to a NUL, because report descriptors contain zero bytes.
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

void TestMap::publish(int number, const std::string& uevent, const Bytes& descriptor) {
    write_file(sys_dir(number) + "/device/report_descriptor",
               std::string(descriptor.begin(), descriptor.end()));
    write_file(sys_dir(number) + "/device/uevent", uevent);
}

int TestMap::listen(int number) {
    // SOCK_SEQPACKET keeps message boundaries, so one send arrives as one report.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = node(number);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The :: is needed because plain listen means the member here. The backlog of 8 lets a connect
    // finish before the test accepts it.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0)
        throw std::runtime_error("cannot listen on " + path);
    fds_.push_back(fd);
    return fd;
}

int TestMap::add_device(int number, std::uint16_t vendor, std::uint16_t product,
                        const Bytes& descriptor) {
    publish(number, uevent_for(vendor, product), descriptor);
    return listen(number);
}

} // namespace hidtest
