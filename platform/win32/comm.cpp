// The communications calls on a COM port's file object.
#include "platform/win32/comm.h"

#include "platform/win32/comm_line.h"
#include "platform/win32/errors.h"
#include "platform/win32/serial_device.h"

#include <termios.h>

namespace {

// Runs fn(fd, serial device) under the file object's lock; ERROR_INVALID_HANDLE for a handle
// that is not an open COM port.
template <class Fn> BOOL with_port(HANDLE file, Fn&& fn) {
    // The shared pointer keeps the file object alive until the call is over, even if another
    // thread drops the handle meanwhile.
    std::shared_ptr<win32::FileObject> object = win32::lookup_file(file);
    if (!object)
        return FALSE;
    return object->with_device([&](int fd, win32::FileDevice& device) {
        auto* serial = dynamic_cast<win32::SerialDevice*>(&device);
        if (serial == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        return fn(fd, *serial);
    })
               ? TRUE
               : FALSE;
}

// A record the caller must pass; ERROR_INVALID_PARAMETER when it is missing.
bool given(const void* record) {
    if (record == nullptr)
        SetLastError(ERROR_INVALID_PARAMETER);
    return record != nullptr;
}

// Must come straight after the failed call, before anything else can change errno.
bool fail_from_errno() {
    win32::set_last_error_from_errno(errno);
    return false;
}

} // namespace

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    if (!given(dcb))
        return FALSE;
    return with_port(file, [dcb](int fd, win32::SerialDevice& port) {
        win32::LineSettings line;
        if (!win32::read_line_settings(fd, line))
            return fail_from_errno();
        // Start from the stored DCB, because the tty has no place for members such as XonLim or
        // EvtChar; line_to_dcb then overwrites those the tty does carry. The caller's record is
        // written last, so a failure leaves it untouched.
        DCB result = port.dcb;
        win32::line_to_dcb(line, result);
        *dcb = result;
        return true;
    });
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
    if (!given(dcb))
        return FALSE;
    const DCB wanted = *dcb;
    return with_port(file, [&wanted](int fd, win32::SerialDevice& port) {
        win32::LineSettings before;
        if (!win32::read_line_settings(fd, before))
            return fail_from_errno();
        // Starting from the present settings keeps the flags that a DCB does not describe, and
        // leaves `before` whole for the rollback.
        win32::LineSettings asked = before;
        DWORD error = ERROR_SUCCESS;
        if (!win32::dcb_to_line(wanted, asked, error)) {
            SetLastError(error);
            return false;
        }
        if (!win32::write_line_settings(fd, asked)) {
            // Save errno first: the rollback is another system call and could replace the cause
            // the caller should see.
            const int err = errno;
            win32::write_line_settings(fd, before);
            win32::set_last_error_from_errno(err);
            return false;
        }
        // Drivers adjust what they cannot do instead of failing; read back to find out.
        win32::LineSettings got;
        if (!win32::read_line_settings(fd, got))
            return fail_from_errno();
        // A driver that was asked for 115200 and settled on 9600 reported success above, yet it is
        // refused here and the old settings go back.
        if (!win32::line_matches(asked, got)) {
            win32::write_line_settings(fd, before);
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // Stored only once the line has taken it, so GetCommState does not start from a refused
        // DCB.
        port.dcb = wanted;
        port.dcb.DCBlength = sizeof(DCB);
        return true;
    });
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    if (!given(timeouts))
        return FALSE;
    return with_port(file, [timeouts](int, win32::SerialDevice& port) {
        *timeouts = port.timeouts;
        return true;
    });
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    if (!given(timeouts))
        return FALSE;
    const COMMTIMEOUTS wanted = *timeouts;
    return with_port(file, [&wanted](int, win32::SerialDevice& port) {
        port.timeouts = wanted;
        return true;
    });
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
    constexpr DWORD all = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
    // Unknown bits are refused before anything is aborted or discarded, so a bad call has no
    // partial effect.
    if ((flags & ~all) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<win32::FileObject> object = win32::lookup_file(file);
    // The empty action only tests that this is a serial port. It has to come first, since
    // abort_requests below is called on the file object, outside with_port.
    if (!object || !with_port(file, [](int, win32::SerialDevice&) { return true; }))
        return FALSE;

    const bool abort_reads = (flags & PURGE_RXABORT) != 0;
    const bool abort_writes = (flags & PURGE_TXABORT) != 0;
    // Requests end before the flush, so that a write being aborted is over when the output queue
    // is emptied.
    if (abort_reads || abort_writes) {
        object->abort_requests([=](const win32::IoRequest& request) {
            return request.direction == win32::IoRequest::Direction::read ? abort_reads
                                                                          : abort_writes;
        });
    }
    const bool clear_in = (flags & PURGE_RXCLEAR) != 0;
    const bool clear_out = (flags & PURGE_TXCLEAR) != 0;
    if (!clear_in && !clear_out)
        return TRUE;
    return with_port(file, [=](int fd, win32::SerialDevice&) {
        // tcflush takes one queue selector, not a set of flags, so both directions together need a
        // value of their own.
        const int queue = clear_in && clear_out ? TCIOFLUSH : clear_in ? TCIFLUSH : TCOFLUSH;
        return ::tcflush(fd, queue) == 0 || fail_from_errno();
    });
}

BOOL SetupComm(HANDLE file, DWORD, DWORD) {
    return with_port(file, [](int, win32::SerialDevice&) { return true; });
}
