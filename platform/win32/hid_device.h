// HID devices as a kind of file: a hidraw node or a virtual device's socket, with reads and
// writes that carry the report-ID byte the way Windows does.
#pragma once

#include "platform/win32/file.h"
#include "platform/win32/file_object.h"
#include "platform/win32/hid_descriptor.h"

#include <memory>
#include <string>
#include <vector>

namespace win32::hid {

class HidDevice final : public FileDevice {
public:
    // `claim` keeps the node claimed for this process while the device is open (null: not
    // claimed, for an open without I/O).
    HidDevice(std::string sys_dir, bool is_virtual, ReportLayout layout,
              std::shared_ptr<const void> claim = nullptr);

    void begin(IoRequest& request, IoClock::time_point now) override;
    Progress advance(int fd, IoRequest& request, short revents, IoClock::time_point now) override;

    // Fixed once opened, so readable without the file object's lock.
    const ReportLayout& layout() const { return layout_; }
    const std::string& sys_dir() const { return sys_dir_; }
    bool is_virtual() const { return is_virtual_; }

private:
    Progress read_report(int fd, IoRequest& request, short revents);
    Progress write_report(int fd, IoRequest& request, short revents);

    const std::string sys_dir_;
    const bool is_virtual_;
    const ReportLayout layout_;
    // One report plus a byte, so that a longer report shows up as one instead of being cut.
    std::vector<std::uint8_t> scratch_;
    const std::shared_ptr<const void> claim_;
};

// The file whose holder has a HID node claimed for I/O: the lock file beside a virtual node, the
// hidraw node itself otherwise. A second open for reading or writing from another process fails
// with ERROR_SHARING_VIOLATION while any process holds it.
std::string lock_path_of(const std::string& node);

// Whether CreateFileW should open the name as a HID device: a hidrawN node that is a character
// device or a socket.
bool claims_path(const std::string& path);
// Opens a HID device node; null with the last error set on failure.
std::shared_ptr<FileObject> open_device(const FileOpenParams& params);
// Makes CreateFileW know HID device paths; every entry point of the HID functions calls it.
void ensure_opener_registered();

} // namespace win32::hid
