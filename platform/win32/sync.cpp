#include "platform/win32/sync.h"

#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/messages.h"

#include <chrono>
#include <thread>

namespace win32 {
namespace {
// Events are the only waitables SetEvent and ResetEvent accept; file and thread handles are
// signalled by the layer itself.
class Event final : public Waitable {
public:
    using Waitable::Waitable;
};
} // namespace
} // namespace win32

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name != nullptr && name[0] != 0) {
        // Named events are shared between processes on Windows; nothing here needs them.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return win32::insert_handle(
        std::make_shared<win32::Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
    auto object = win32::lookup_handle_as<win32::Event>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto object = win32::lookup_handle_as<win32::Event>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    std::shared_ptr<win32::KernelObject> object = win32::lookup_handle(handle);
    win32::Waitable* waitable = object ? object->as_waitable() : nullptr;
    if (waitable == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // A poll never needs the windows served; anything longer might block a UI thread.
    DWORD outcome = WAIT_FAILED;
    if (milliseconds != 0 && win32::wait_in_window_system(handle, milliseconds, outcome))
        return outcome;
    return waitable->wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

void Sleep(DWORD milliseconds) {
    DWORD outcome = 0;
    if (milliseconds != 0 && win32::wait_in_window_system(nullptr, milliseconds, outcome))
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetTickCount() {
    using namespace std::chrono;
    return static_cast<DWORD>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
