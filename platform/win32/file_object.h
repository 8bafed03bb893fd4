// The file object behind a file or device HANDLE and the engine that runs its reads and writes.
//
// Extension point: a kind of device supplies a FileDevice (how a request moves data and when it
// ends) and an opener (file.h: register_file_opener) that opens the descriptor and wraps it as
//     std::make_shared<FileObject>(fd, access, overlapped, std::make_unique<MyDevice>(...))
// The engine does the rest for every kind alike: immediate completion or ERROR_IO_PENDING,
// queueing (any number of requests; each direction is served first come, first served),
// waiting with poll on the descriptor, deadlines, completion into OVERLAPPED and events, and
// cancellation, purge and close. A serial port moves bytes by COMMTIMEOUTS rules; a device with
// one message per read (a SOCK_SEQPACKET socket, a hidraw node) ends each read with one message.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/types.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace win32 {

using IoClock = std::chrono::steady_clock;

// Per-request state a device keeps for itself (timers, counters).
struct DeviceRequestState {
    virtual ~DeviceRequestState() = default;
};

struct IoRequest {
    enum class Direction { read, write };

    Direction direction = Direction::read;
    BYTE* buffer = nullptr; // for a write, the caller's bytes (never written to)
    DWORD length = 0;
    DWORD transferred = 0;
    // The caller's record; null for a synchronous request. Dropped once the request has ended.
    OVERLAPPED* overlapped = nullptr;
    // The event named by the OVERLAPPED when the request started: that is the one completion
    // signals, even if the record's hEvent is changed meanwhile.
    std::shared_ptr<Waitable> event;
    std::thread::id issuer;

    // The device asks to be called again at this time even if the descriptor stays quiet.
    IoClock::time_point wake_at = IoClock::time_point::max();
    std::unique_ptr<DeviceRequestState> device_state;

    bool begun = false;
    bool ended = false;
    DWORD status = ERROR_IO_PENDING;
    int sys_errno = 0; // the errno behind a failure, for diagnostics
};

// What a kind of device decides. All calls are made with the file object's lock held and must
// not block: the descriptor is non-blocking.
class FileDevice {
public:
    enum class Progress { pending, done };

    virtual ~FileDevice() = default;

    // The request has become the first of its direction: snapshot settings, arm timers.
    virtual void begin(IoRequest& request, IoClock::time_point now) = 0;

    // Moves data for the first request of a direction. Called when it begins (to complete at
    // once if it can), when poll reports `revents` on the descriptor and when wake_at has
    // passed. Returns done once the request has ended, with status (and sys_errno) set;
    // it must end a request, not keep it, when the descriptor reports a hang-up or error.
    virtual Progress advance(int fd, IoRequest& request, short revents,
                             IoClock::time_point now) = 0;

    // Called once, just before the descriptor is closed.
    virtual void before_close(int /*fd*/) {}
};

class FileObject final : public Waitable {
public:
    // Takes ownership of `fd`, which must be non-blocking.
    FileObject(int fd, DWORD access, bool overlapped, std::unique_ptr<FileDevice> device);
    ~FileObject() override;

    bool is_overlapped() const { return overlapped_; }

    // ReadFile and WriteFile after argument checks: complete, queue or fail, as Win32 does.
    BOOL start(IoRequest::Direction direction, BYTE* buffer, DWORD length, DWORD* transferred,
               OVERLAPPED* overlapped, std::shared_ptr<Waitable> event);

    // GetOverlappedResult. With `wait`, waits until the operation has ended.
    BOOL overlapped_result(OVERLAPPED* overlapped, DWORD* transferred, bool wait);

    // Ends the matching requests with ERROR_OPERATION_ABORTED; they have ended on return.
    // Returns how many were ended.
    std::size_t abort_requests(const std::function<bool(const IoRequest&)>& match);

    // Runs fn(fd, device) with the lock held, so the descriptor stays open and no request moves
    // data meanwhile. Returns false (ERROR_INVALID_HANDLE) once the object has been closed.
    bool with_device(const std::function<bool(int fd, FileDevice& device)>& fn);

    FileDevice& device() { return *device_; }

    void on_close() override;

private:
    using RequestQueue = std::deque<std::shared_ptr<IoRequest>>;

    RequestQueue& queue_for(IoRequest::Direction direction) {
        return direction == IoRequest::Direction::read ? reads_ : writes_;
    }
    // Serves the first requests of a queue while they end; the rest wait their turn.
    void advance_queue(RequestQueue& queue, short revents, IoClock::time_point now);
    void complete(IoRequest& request);
    bool ensure_worker(int& err);
    void wake_worker();
    void run_worker();
    void shut_down();
    bool has_request_for(const OVERLAPPED* overlapped) const;

    const DWORD access_;
    const bool overlapped_;
    std::unique_ptr<FileDevice> device_;

    std::mutex mutex_;
    std::condition_variable ended_cv_; // notified whenever a request ends
    int fd_;
    int wake_fd_ = -1; // eventfd in the worker's poll set, so it sees new requests and the close
    bool closed_ = false;
    bool stopping_ = false;
    RequestQueue reads_;
    RequestQueue writes_;
    // Started with the first request that has to wait; joined when the object is closed.
    std::thread worker_;
};

// The file object behind a handle, or null (ERROR_INVALID_HANDLE set) for any other handle.
std::shared_ptr<FileObject> lookup_file(HANDLE handle);

} // namespace win32
