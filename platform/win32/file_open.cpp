// CreateFileW: COM ports first, then the device kinds that registered an opener, then a device
// path as a serial device.
#include "platform/win32/errors.h"
#include "platform/win32/file.h"
#include "platform/win32/file_object.h"
#include "platform/win32/serial_device.h"
#include "platform/win32/text.h"

#include <mutex>
#include <vector>

namespace win32 {

namespace {

std::mutex g_openers_mutex;

std::vector<FileOpener>& openers() {
    static std::vector<FileOpener>* list = new std::vector<FileOpener>; // used until exit
    return *list;
}

} // namespace

void register_file_opener(FileOpener opener) {
    std::lock_guard<std::mutex> lock(g_openers_mutex);
    openers().push_back(std::move(opener));
}

} // namespace win32

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    if (fileName == nullptr || fileName[0] == 0) {
        SetLastError(fileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    win32::FileOpenParams params{win32::utf16_to_utf8(fileName), desiredAccess, shareMode,
                                 creationDisposition, flagsAndAttributes};

    std::shared_ptr<win32::FileObject> file;
    unsigned port = 0;
    if (win32::parse_com_port_name(params.path, port)) {
        file = win32::open_com_port(port, params);
    } else {
        std::vector<win32::FileOpener> candidates;
        {
            std::lock_guard<std::mutex> lock(win32::g_openers_mutex);
            candidates = win32::openers();
        }
        bool claimed = false;
        for (const win32::FileOpener& opener : candidates) {
            if (opener.claims && opener.claims(params.path)) {
                claimed = true;
                file = opener.open(params);
                break;
            }
        }
        // A device path no other kind claims is a serial device: a tty, as a COM port leads to.
        if (!claimed && win32::is_device_path(params.path))
            file = win32::open_serial_device(params.path, params);
        else if (!claimed)
            SetLastError(ERROR_FILE_NOT_FOUND);
    }
    if (!file)
        return INVALID_HANDLE_VALUE;
    return win32::insert_handle(std::move(file));
}
