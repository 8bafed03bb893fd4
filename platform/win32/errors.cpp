/*
 * Keeps two values per thread, the Win32 error a caller reads and the errno it was translated
 * from, so that a failed system call can be reported in Win32 terms without losing its cause.
 */
#include "platform/win32/errors.h"

#include <cerrno>

namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
thread_local int t_last_errno = 0;
} // namespace

DWORD GetLastError() {
    return t_last_error;
}

void SetLastError(DWORD error) {
    t_last_error = error;
    // Cleared so that last_errno cannot report the cause of an earlier, unrelated failure.
    t_last_errno = 0;
}

namespace win32 {

DWORD error_from_errno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBUSY:
    // EAGAIN has this same value on Linux and so lands here; a case of its own would be a
    // duplicate label.
    case EWOULDBLOCK:
        return ERROR_SHARING_VIOLATION;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
        return ERROR_BAD_PATHNAME;
    case ECANCELED:
        return ERROR_OPERATION_ABORTED;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case EIO:
    case EPIPE:
    case ECONNRESET:
    case ECONNREFUSED:
    case ESHUTDOWN:
        return ERROR_DEVICE_NOT_CONNECTED;
    case ENOTTY:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

int last_errno() {
    return t_last_errno;
}

// Sets both values together: EIO leaves ERROR_DEVICE_NOT_CONNECTED for GetLastError and EIO for
// last_errno.
void set_last_error_from_errno(int err) {
    t_last_error = error_from_errno(err);
    t_last_errno = err;
}

} // namespace win32
