// ReadFile, WriteFile and the completion and cancellation calls, over the file object engine.
#include "platform/win32/errors.h"
#include "platform/win32/file.h"
#include "platform/win32/file_object.h"

namespace {

// The event an OVERLAPPED names, or false (ERROR_INVALID_HANDLE) when it names something that
// cannot be one. A file handle is refused: it is signalled by its own operations.
bool event_of(const OVERLAPPED* overlapped, std::shared_ptr<win32::Waitable>& event) {
    event.reset();
    // No record, or a record without an event, is valid: the caller gets a null event and
    // completion then signals only the file object.
    if (overlapped == nullptr)
        return true;
    HANDLE handle = overlapped->hEvent.load();
    if (handle == nullptr)
        return true;
    std::shared_ptr<win32::KernelObject> object = win32::lookup_handle(handle);
    win32::Waitable* waitable = object ? object->as_waitable() : nullptr;
    if (waitable == nullptr || dynamic_cast<win32::FileObject*>(waitable) != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Shares ownership of the kernel object while pointing at its Waitable part, so the event
    // stays alive for as long as the request holds it.
    event = std::shared_ptr<win32::Waitable>(object, waitable);
    return true;
}

// Common path of reads and writes. The shared_ptr from lookup_file is held for the whole call, so
// the object cannot be destroyed while a synchronous request waits in start.
BOOL start_io(win32::IoRequest::Direction direction, HANDLE file, BYTE* buffer, DWORD length,
              LPDWORD transferred, LPOVERLAPPED overlapped) {
    // Zeroed before the checks, so a call that is refused or left pending reports 0 bytes rather
    // than an old count.
    if (transferred != nullptr)
        *transferred = 0;
    std::shared_ptr<win32::FileObject> object = win32::lookup_file(file);
    if (!object)
        return FALSE;
    // A null buffer is refused only when there are bytes to move; a zero-length request goes on to
    // start.
    if (buffer == nullptr && length != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<win32::Waitable> event;
    if (!event_of(overlapped, event))
        return FALSE;
    return object->start(direction, buffer, length, transferred, overlapped, std::move(event));
}

} // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    return start_io(win32::IoRequest::Direction::read, file, static_cast<BYTE*>(buffer),
                    bytesToRead, bytesRead, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    // A write request only ever reads from its buffer.
    return start_io(win32::IoRequest::Direction::write, file,
                    static_cast<BYTE*>(const_cast<void*>(buffer)), bytesToWrite, bytesWritten,
                    overlapped);
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                         BOOL wait) {
    std::shared_ptr<win32::FileObject> object = win32::lookup_file(file);
    if (!object)
        return FALSE;
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return object->overlapped_result(overlapped, bytesTransferred, wait != FALSE);
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    std::shared_ptr<win32::FileObject> object = win32::lookup_file(file);
    if (!object)
        return FALSE;
    // Runs under the file object's lock on requests still queued, so a record whose operation has
    // already ended matches nothing. A null argument matches synchronous requests too.
    std::size_t count = object->abort_requests([overlapped](const win32::IoRequest& request) {
        return overlapped == nullptr || request.overlapped == overlapped;
    });
    if (count == 0) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIo(HANDLE file) {
    std::shared_ptr<win32::FileObject> object = win32::lookup_file(file);
    if (!object)
        return FALSE;
    // The issuer is the thread that called start, not the worker that serves the request later.
    const std::thread::id self = std::this_thread::get_id();
    object->abort_requests(
        [self](const win32::IoRequest& request) { return request.issuer == self; });
    // Unlike CancelIoEx, finding nothing to cancel counts as success here.
    return TRUE;
}
