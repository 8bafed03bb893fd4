/*
 * Settles, for each transport, whether a test talks to a real reader or a virtual one. The
 * constructor reads the environment if the setup allows it, strikes out what a real reader
 * replaces, points the process at the rig's device map and starts a virtual reader for whatever is
 * left. The accessors then answer from that result, the real reader first. The device map setting
 * belongs to the whole process, so a second rig would redirect the first one's lookups, and
 * destroying either resets it for both.
 */
#include "tests/support/reader_rig.h"

#include "platform/win32/device_map.h"
#include "platform/win32/errors.h"
#include "platform/win32/file.h"
#include "platform/win32/handles.h"
#include "platform/win32/hid.h"
#include "platform/win32/text.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace swtest {

namespace {

constexpr const char* kComVariable = "STRIPEWRIGHT_TEST_COM";
constexpr const char* kHidVariable = "STRIPEWRIGHT_TEST_HID";

// An unset variable and an empty one give the same result, so setting a variable to nothing also
// means no real reader.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The product ID the link searches for, as the program reads it from the device.
uint16_t product_of(const std::string& node) {
    HANDLE device =
        CreateFileW(win32::utf8_to_utf16(node).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        throw std::runtime_error(std::string(kHidVariable) + "=" + node +
                                 ": cannot open it read-write (error " +
                                 std::to_string(GetLastError()) + ")");
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    // The handle is closed before the result is looked at, so the throw below does not leak it.
    const BOOL known = HidD_GetAttributes(device, &attributes);
    CloseHandle(device);
    if (!known)
        throw std::runtime_error(std::string(kHidVariable) + "=" + node + " is not a HID device");
    return attributes.ProductID;
}

} // namespace

int named_real_com() {
    const std::string value = environment(kComVariable);
    if (value.empty())
        return 0;
    int number = 0;
    // "COM" and one to three digits. The cap also keeps the number below 1000, so it cannot
    // overflow.
    bool valid = value.size() > 3 && value.size() <= 6;
    // The prefix matches in either case and the digits build up the number: "com12" gives 1, then
    // 12. The first wrong character ends the loop. COM0 and COM256 get through here and fail the
    // range check below.
    for (std::size_t i = 0; valid && i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (i < 3)
            valid = std::toupper(c) == "COM"[i];
        else if ((valid = std::isdigit(c) != 0))
            number = number * 10 + (c - '0');
    }
    if (!valid || number < 1 || number > 255)
        throw std::runtime_error(std::string(kComVariable) + "=" + value +
                                 ": expected COMn with n from 1 to 255, e.g. COM5");
    return number;
}

std::string named_real_hid() {
    const std::string value = environment(kHidVariable);
    // Only the form is checked; whether the node opens and is a HID device shows in `product_of`.
    if (!value.empty() && value.front() != '/')
        throw std::runtime_error(std::string(kHidVariable) + "=" + value +
                                 ": expected the path of a hidraw node, e.g. /dev/hidraw3");
    return value;
}

std::string real_reader_in_the_way(Wire wire, const std::string& feature) {
    const char* variable = wire == Wire::Serial ? kComVariable : kHidVariable;
    // The raw value is enough here: even a malformed one counts as a named reader and gives a
    // reason to skip.
    const std::string value = environment(variable);
    if (value.empty())
        return std::string();
    return std::string("a real reader is named (") + variable + "=" + value +
           "); this test needs the virtual reader's " + feature;
}

ReaderRig::ReaderRig(RigSetup setup) {
    if (setup.real_reader) {
        real_com_ = named_real_com();
        real_hid_ = named_real_hid();
    }
    // The real reader's transport is left to it alone, so the link cannot find the virtual
    // reader there instead.
    if (real_com())
        setup.com = 0;
    // A real device is asked for its product ID; otherwise the first virtual device supplies it.
    // With neither, the default from the header stays.
    if (real_hid()) {
        hid_product_ = product_of(real_hid_);
        setup.hid.clear();
    } else if (!setup.hid.empty()) {
        hid_product_ = setup.hid.front().product_id;
    }
    // `temp_` keeps the folder for as long as the rig lives. A caller's own `map_dir` is used as
    // it is, and `temp_` stays null.
    if (setup.map_dir.empty()) {
        temp_ = std::make_unique<TempDir>("stripewright-rig");
        setup.map_dir = temp_->path("map");
    }
    map_dir_ = setup.map_dir;
    win32::set_device_map_dir(map_dir_);

    // A default RigSetup ends up here too, since it asks for no port and no HID device. `reader_`
    // stays null, and `reader()` throws from then on.
    if (setup.com == 0 && setup.hid.empty()) {
        // Real readers stand in on every transport; the map is still there for a test's links.
        std::filesystem::create_directories(map_dir_ + "/dosdevices");
        std::filesystem::permissions(map_dir_, std::filesystem::perms::owner_all);
        return;
    }
    t830sim::Options options;
    options.device_map = map_dir_;
    options.com_number = setup.com;
    options.baud_rate = setup.baud;
    // The list is moved out, so anything needed from it, such as the product ID, has to be read
    // before this point.
    options.hid_devices = std::move(setup.hid);
    reader_ = std::make_unique<t830sim::VirtualReader>(options);
    if (const std::string error = reader_->start(); !error.empty())
        throw std::runtime_error("virtual reader: " + error);
}

// The observer is taken away first, so it is not called while the reader stops. The members are
// then destroyed in reverse order, `reader_` before the `temp_` that holds its map.
ReaderRig::~ReaderRig() {
    if (reader_ != nullptr) {
        reader_->set_observer(nullptr);
        reader_->stop();
    }
    win32::set_device_map_dir("");
}

t830sim::VirtualReader& ReaderRig::reader() const {
    if (reader_ == nullptr)
        throw std::logic_error("no virtual reader runs: real readers stand in for it");
    return *reader_;
}

// 0 means there is no port to open, which is also the result when no virtual reader runs.
int ReaderRig::com() const {
    if (real_com())
        return real_com_;
    return reader_ == nullptr ? 0 : reader_->com_number();
}

std::string ReaderRig::hid_path() const {
    if (real_hid())
        return real_hid_;
    return reader_ == nullptr ? std::string() : reader_->hid_node_path(0);
}

} // namespace swtest
