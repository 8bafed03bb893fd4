/*
 * Maps handle values to shared kernel-like objects for the whole process, and implements the
 * signalled state that waiting threads block on. A lookup copies the shared_ptr out of the table,
 * so the caller's object outlives a CloseHandle made meanwhile by another thread. Closing takes
 * the entry out first and runs on_close afterwards, with the table unlocked. Each Waitable has its
 * own mutex and condition variable, so a long wait never holds up the table.
 */
#include "platform/win32/handles.h"

#include "platform/win32/errors.h"

#include <atomic>
#include <unordered_map>

namespace win32 {

namespace {

std::atomic<std::size_t> g_live_objects{0};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Handle values grow by 4 as Windows' do and are never reused, so a stale handle can never
    // reach a newer object.
    std::uintptr_t next = 0x100;
};

HandleTable& table() {
    static HandleTable* t = new HandleTable; // outlives every static destructor that may close
    return *t;
}

} // namespace

KernelObject::KernelObject() {
    ++g_live_objects;
}
KernelObject::~KernelObject() {
    --g_live_objects;
}
std::size_t KernelObject::live_count() {
    return g_live_objects.load();
}

Waitable::Waitable(bool manual_reset, bool initially_signalled)
    : manual_reset_(manual_reset), signalled_(initially_signalled) {}

void Waitable::set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    // Every waiter wakes. On an auto-reset object the first to get the mutex clears the flag; the
    // others find it false and sleep on.
    cv_.notify_all();
}

void Waitable::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

bool Waitable::is_signalled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signalled_;
}

bool Waitable::wait(DWORD milliseconds) {
    return wait_until(deadline_after(milliseconds));
}

bool Waitable::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The maximum means no deadline and takes the untimed wait, which keeps it out of clock
    // arithmetic that could overflow.
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        cv_.wait(lock, [this] { return signalled_; });
    } else if (!cv_.wait_until(lock, deadline, [this] { return signalled_; })) {
        return false;
    }
    if (!manual_reset_)
        signalled_ = false;
    return true;
}

HANDLE insert_handle(std::shared_ptr<KernelObject> object) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookup_handle(HANDLE handle) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end())
        return nullptr;
    return it->second;
}

std::shared_ptr<KernelObject> remove_handle(HANDLE handle) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end())
        return nullptr;
    // Moved out before the erase so that no destructor runs under the table's lock: one that
    // closed another handle would deadlock on it.
    std::shared_ptr<KernelObject> object = std::move(it->second);
    t.objects.erase(it);
    return object;
}

std::size_t open_handle_count() {
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.objects.size();
}

std::chrono::steady_clock::time_point deadline_after(DWORD milliseconds) {
    if (milliseconds == INFINITE)
        return std::chrono::steady_clock::time_point::max();
    // A time-out of 0 gives a deadline of now, so wait(0) merely polls the state.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

} // namespace win32

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<win32::KernelObject> object = win32::remove_handle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->on_close();
    return TRUE;
}
