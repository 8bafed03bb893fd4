// A COM port as a kind of file device: reads and writes run by COMMTIMEOUTS rules on a tty.
#pragma once

#include "platform/win32/comm.h"
#include "platform/win32/comm_line.h"
#include "platform/win32/file.h"
#include "platform/win32/file_object.h"

#include <memory>

namespace win32 {

class SerialDevice final : public FileDevice {
public:
    // `found` is the line as it was before the port was opened; the close puts it back.
    SerialDevice(bool exclusive, const DCB& dcb, const SavedLine& found);

    void begin(IoRequest& request, IoClock::time_point now) override;
    Progress advance(int fd, IoRequest& request, short revents, IoClock::time_point now) override;
    void before_close(int fd) override;

    // Guarded by the file object's lock, like every call above.
    COMMTIMEOUTS timeouts{};
    // The DCB as last set: members without a tty counterpart live only here.
    DCB dcb;

private:
    Progress advance_read(int fd, IoRequest& request, short revents, IoClock::time_point now);
    Progress advance_write(int fd, IoRequest& request, short revents, IoClock::time_point now);

    bool exclusive_;
    SavedLine found_;
};

// Opens COM port `number` through the device map; null with the last error set on failure.
std::shared_ptr<FileObject> open_com_port(unsigned number, const FileOpenParams& params);

// Opens the serial device at `path` (a tty, or a link to one) with the same checks and line
// set-up as a COM port; null with the last error set on failure (not a terminal: the error of
// ENOTTY).
std::shared_ptr<FileObject> open_serial_device(const std::string& path,
                                               const FileOpenParams& params);

// Whether CreateFileW takes `name` as a device path rather than a Win32 name: an absolute path.
bool is_device_path(const std::string& name);

// Recognises `\\.\COMn` and `COMn` (any case, n = 1...255).
bool parse_com_port_name(const std::string& name, unsigned& number);

} // namespace win32
