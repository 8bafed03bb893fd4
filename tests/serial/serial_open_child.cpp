// Opens a COM port exclusively from a process of its own, for the tests of port sharing.
// Usage: serial_open_child N. Exit status: 0 when the open succeeded, else the Win32 error
// (all of those expected fit in a byte), 255 for a bad command line.
#include "platform/win32/comm.h"
#include "platform/win32/device_map.h"
#include "platform/win32/errors.h"
#include "platform/win32/file.h"
#include "platform/win32/handles.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2)
        return 255;
    const std::u16string name = u"\\\\.\\COM" + win32::utf8_to_utf16(argv[1]);
    HANDLE port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error < 255 ? static_cast<int>(error) : 254;
    }
    CloseHandle(port);
    return 0;
}
