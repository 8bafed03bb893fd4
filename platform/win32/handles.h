// The handle table: every HANDLE names a kernel-like object held here until CloseHandle.
#pragma once

#include "platform/win32/types.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace win32 {

class KernelObject {
public:
    KernelObject();
    virtual ~KernelObject();
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // Called once, when CloseHandle removes the object from the table. Threads that still hold
    // the object (a wait in progress) keep it alive until they let go.
    virtual void on_close() {}

    // Objects a thread can wait on override this.
    virtual class Waitable* as_waitable() { return nullptr; }

    static std::size_t live_count();
};

// Something WaitForSingleObject can wait on: a signalled state, manual or auto reset.
class Waitable : public KernelObject {
public:
    Waitable(bool manual_reset, bool initially_signalled);

    void set();
    void reset();
    bool is_signalled() const;
    // True when the object was signalled within the time-out; an auto-reset object is then
    // reset again, so only one waiter sees each signal.
    bool wait(DWORD milliseconds);
    // The same, for a deadline measured on the steady clock.
    bool wait_until(std::chrono::steady_clock::time_point deadline);

    Waitable* as_waitable() override { return this; }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool manual_reset_;
    bool signalled_;
};

// Stores the object and hands out a handle value that is never given out again.
HANDLE insert_handle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookup_handle(HANDLE handle);
// Removes the handle from the table; the object is returned so the caller can finish with it.
std::shared_ptr<KernelObject> remove_handle(HANDLE handle);
std::size_t open_handle_count();

template <class T> std::shared_ptr<T> lookup_handle_as(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(lookup_handle(handle));
}

// Converts a millisecond time-out into a deadline; INFINITE gives time_point::max().
std::chrono::steady_clock::time_point deadline_after(DWORD milliseconds);

} // namespace win32

BOOL CloseHandle(HANDLE handle);
