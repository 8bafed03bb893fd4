// A device map in a temporary folder, filled with real files and real sockets the way a virtual
// HID device publishes itself, so enumeration and the HID functions run on real input.
#pragma once

#include "tests/support/temp_dir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hidtest {

using Bytes = std::vector<std::uint8_t>;

// A vendor-defined collection with one 64-byte input and one 64-byte output report, no IDs.
const Bytes& vendor_64_descriptor();
// The same with numbered reports: ID 1 input 64 bytes, ID 2 output 32 bytes, ID 3 output 8.
const Bytes& numbered_descriptor();

std::string uevent_for(std::uint16_t vendor, std::uint16_t product);

class TestMap {
public:
    TestMap();
    ~TestMap();
    TestMap(const TestMap&) = delete;
    TestMap& operator=(const TestMap&) = delete;

    const std::string& dir() const { return temp_.path(); }
    std::string node(int number) const;
    std::string sys_dir(int number) const;

    // Writes the sysfs entry: device/report_descriptor and device/uevent.
    void publish(int number, const std::string& uevent, const Bytes& descriptor);
    // A listening SOCK_SEQPACKET socket at dev/hidrawN; returns its descriptor.
    int listen(int number);
    // The whole device: entry plus listening socket.
    int add_device(int number, std::uint16_t vendor, std::uint16_t product,
                   const Bytes& descriptor = vendor_64_descriptor());
    void write_file(const std::string& path, const std::string& content);

private:
    swtest::TempDir temp_{"stripewright-hid"};
    std::vector<int> fds_;
};

} // namespace hidtest
