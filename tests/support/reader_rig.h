// A reader for tests to talk to: a virtual reader started in-process on a device map of its own,
// or, where a test accepts one and the environment names it, a real reader.
//
//   STRIPEWRIGHT_TEST_COM=COM5           a real reader on that COM port, for the serial tests
//   STRIPEWRIGHT_TEST_HID=/dev/hidraw3   a real reader on that hidraw node, for the HID tests
//
// A real reader named for one transport leaves the other to the virtual reader.
#pragma once

#include "sim/VirtualReader.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace swtest {

enum class Wire { Serial, Hid };

// The real readers the environment names; 0 and "" when none. A value that is not a COM port
// or a hidraw node's path throws std::runtime_error, so a typo never passes for "no reader".
int named_real_com();
std::string named_real_hid();

// Why a test that needs `feature` of the virtual reader cannot run when it takes a real reader
// on `wire`, or "" when the virtual reader is there.
std::string real_reader_in_the_way(Wire wire, const std::string& feature);

// Skips the calling test when a real reader stands in for the virtual one on `wire`.
#define SW_NEEDS_VIRTUAL_READER(wire, feature)                                                     \
    do {                                                                                           \
        const std::string sw_why_ = ::swtest::real_reader_in_the_way(wire, feature);               \
        if (!sw_why_.empty())                                                                      \
            GTEST_SKIP() << sw_why_;                                                               \
    } while (0)

struct RigSetup {
    std::string map_dir{};  // empty: a fresh one in a temporary folder
    int com = 0;            // the virtual reader's COM number; 0: no serial port
    unsigned baud = 115200; // the virtual reader's serial rate
    std::vector<t830sim::HidDeviceOptions> hid{}; // its HID devices
    // The test runs against a real reader too: the environment's replaces the virtual reader's
    // port or HID devices.
    bool real_reader = false;
};

class ReaderRig {
public:
    // Starts the virtual reader and points this process's device map at its map; throws
    // std::runtime_error with the reason when it cannot.
    explicit ReaderRig(RigSetup setup = {});
    ~ReaderRig();
    ReaderRig(const ReaderRig&) = delete;
    ReaderRig& operator=(const ReaderRig&) = delete;

    // The virtual reader; throws std::logic_error where real readers stand in on every
    // transport and so none was started.
    t830sim::VirtualReader& reader() const;
    const std::string& map_dir() const { return map_dir_; }

    bool real_com() const { return real_com_ != 0; }
    bool real_hid() const { return !real_hid_.empty(); }
    // The COM number to open: the real reader's, else the virtual reader's.
    int com() const;
    // The HID interface the link finds: the real reader's node, else the virtual reader's first.
    std::string hid_path() const;
    uint16_t hid_product() const { return hid_product_; }

private:
    std::unique_ptr<TempDir> temp_;
    std::string map_dir_;
    std::unique_ptr<t830sim::VirtualReader> reader_;
    int real_com_ = 0;
    std::string real_hid_;
    uint16_t hid_product_ = t830sim::kProductId;
};

} // namespace swtest
