// Files and devices: opening, overlapped reads and writes, completion queries, cancellation.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

#include <functional>
#include <memory>
#include <string>

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;

constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// `\\.\COMn` (n = 1...) opens a serial port through the device map (comm.h); other names are
// offered to the openers registered with win32::register_file_opener, and an absolute path none
// of them claims opens as a serial device, with the checks of a COM port (serial_device.h).
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// With an OVERLAPPED record on a handle opened with FILE_FLAG_OVERLAPPED the call either
// completes at once (TRUE) or returns FALSE with ERROR_IO_PENDING and completes later into the
// caller's buffer. OVERLAPPED::Internal then holds the operation's Win32 error (ERROR_IO_PENDING
// while it runs) and InternalHigh the bytes moved.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
// Ends the operations on `file` that use `overlapped` (all of them when it is null) with
// ERROR_OPERATION_ABORTED; they have ended when the call returns.
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);
// The same for the operations the calling thread started on `file`.
BOOL CancelIo(HANDLE file);

inline bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped) {
    return overlapped->Internal.load() != ERROR_IO_PENDING;
}

namespace win32 {

class FileObject;

struct FileOpenParams {
    std::string path; // the name passed to CreateFileW, in UTF-8
    DWORD access;
    DWORD share;
    DWORD disposition;
    DWORD flags;
};

// A kind of device that CreateFileW can open besides COM ports. `claims` says whether a name
// is this kind's; `open` then opens it, returning null with the last error set on failure.
struct FileOpener {
    std::function<bool(const std::string& path)> claims;
    std::function<std::shared_ptr<FileObject>(const FileOpenParams& params)> open;
};

// Openers are asked in the order they were registered, after the COM port names.
void register_file_opener(FileOpener opener);

} // namespace win32
