// The virtual T830+ reader: a device model reachable over a pseudo-terminal linked into the
// device map as a COM port and over virtual HID devices, run by one background thread.
//
// All members may be called from any thread. Observer callbacks run on the reader's thread;
// they may call the reader's members, except stop() and the destructor.
#pragma once

#include "sim/ReaderTypes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace t830sim {

inline constexpr int kFirstFreeCom = -1;
inline constexpr const char* kFirmwareVersion = "T830P-SIM 1.00";

struct HidDeviceOptions {
    // {} or {vendor, product} as before; a serial number only where a test names one.
    HidDeviceOptions(uint16_t vendor = kVendorId, uint16_t product = kProductId,
                     std::string serial = {})
        : vendor_id(vendor), product_id(product), serial_number(std::move(serial)) {}
    uint16_t vendor_id;
    uint16_t product_id;
    std::string serial_number; // HID_UNIQ of its uevent (the USB serial number); empty: none
};

struct Options {
    std::string device_map;    // empty: device_map::default_path()
    int com_number = 0;        // 0: no serial port; kFirstFreeCom: the lowest free number
    unsigned baud_rate = 9600; // the reader's serial rate at power-on: 9600 ... 115200
    std::vector<HidDeviceOptions> hid_devices; // one virtual HID device each
    std::string firmware_version = kFirmwareVersion;
    // A request frame left incomplete this long is dropped (a real reader resynchronises too).
    std::chrono::milliseconds frame_timeout{1000};
};

// A card for tries and for the unsolicited-data fault: tracks 1 and 2 of a test card.
Swipe test_card();

class VirtualReader {
public:
    explicit VirtualReader(Options options = {});
    ~VirtualReader();
    VirtualReader(const VirtualReader&) = delete;
    VirtualReader& operator=(const VirtualReader&) = delete;

    // Puts the links and sockets in place and starts answering. Returns "" or why it could not.
    std::string start();
    // Hangs up, removes everything it put into the device map and joins its thread.
    void stop();
    bool running() const;

    std::string device_map() const;
    int com_number() const;       // 0 when there is no serial port
    std::string com_path() const; // <map>/dosdevices/comN
    std::string tty_path() const; // the pty slave the link points at
    size_t hid_count() const;
    int hid_number(size_t index = 0) const; // N of hidrawN, -1 while unplugged
    std::string hid_node_path(size_t index = 0) const;
    std::string hid_sys_path(size_t index = 0) const;
    size_t hid_client_count(size_t index = 0) const;

    // A card passes the head. Where the data goes follows the configuration.
    SwipeOutcome swipe(const Swipe& tracks);
    void set_fault(const Fault& fault);
    Fault fault() const;
    // Hang-up of the line and removal of the HID devices, as if the cable were pulled.
    void unplug();
    // Back in the map under the same numbers where they are free. Returns "" or an error.
    std::string plug();
    bool plugged() const;

    // Raw bytes on the serial line (not altered by faults; paced if asked).
    bool send_serial_bytes(const Bytes& bytes, bool paced = false);
    // One input report (up to 64 bytes, zero-padded) to every connection of a HID device.
    bool send_input_report(const Bytes& report, size_t hid_index = 0);

    Config config() const;
    void set_config(const Config& config);
    std::vector<ReceivedFrame> frames_received() const;
    bool wait_for_frames(size_t count, std::chrono::milliseconds timeout) const;
    // Bytes the reader could not use: sent at the wrong line settings, or outside any frame.
    size_t noise_bytes() const;
    bool wait_for_noise(size_t count, std::chrono::milliseconds timeout) const;

    void set_observer(std::function<void(const Event&)> observer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace t830sim
