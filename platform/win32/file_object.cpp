/*
 * Runs reads and writes on one descriptor through two first-in, first-out queues, while a
 * FileDevice decides how bytes move and when a request ends. A request that finds its queue empty
 * is tried on the calling thread; if it stays pending, it is queued for a worker thread that polls
 * the descriptor and serves the queue heads. Completion fills the caller's record, signals and
 * wakes waiters. One mutex guards queues, device calls and descriptor, and the worker lets go of
 * it while polling. Closing ends the queued requests, joins the worker, then closes the
 * descriptor.
 */
#include "platform/win32/file_object.h"

#include "platform/win32/errors.h"
#include "platform/win32/file.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace win32 {

namespace {

// An errno takes precedence over the status, so the error set here is the translated errno and
// last_errno can still tell the cause.
void set_error_of(const IoRequest& request) {
    if (request.sys_errno != 0)
        set_last_error_from_errno(request.sys_errno);
    else
        SetLastError(request.status);
}

} // namespace

FileObject::FileObject(int fd, DWORD access, bool overlapped, std::unique_ptr<FileDevice> device)
    : Waitable(true, false), access_(access), overlapped_(overlapped), device_(std::move(device)),
      fd_(fd) {}

FileObject::~FileObject() {
    shut_down();
}

void FileObject::on_close() {
    shut_down();
}

// Runs from on_close and again from the destructor. The second run finds closed_ set, no joinable
// worker and both descriptors at -1, so it does nothing.
void FileObject::shut_down() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!closed_) {
        closed_ = true;
        // Requests end before the join, so threads blocked in start or overlapped_result are
        // released without waiting for the worker.
        for (RequestQueue* queue : {&reads_, &writes_}) {
            for (auto& request : *queue) {
                request->status = ERROR_OPERATION_ABORTED;
                complete(*request);
            }
            queue->clear();
        }
        stopping_ = true;
        wake_worker();
    }
    lock.unlock();
    // Nobody starts the worker once closed_ is set, so joining outside the lock is safe; the
    // descriptor is closed only after the worker has let go of it.
    if (worker_.joinable())
        worker_.join();
    lock.lock();
    if (fd_ >= 0) {
        device_->before_close(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
        wake_fd_ = -1;
    }
}

BOOL FileObject::start(IoRequest::Direction direction, BYTE* buffer, DWORD length,
                       DWORD* transferred, OVERLAPPED* overlapped,
                       std::shared_ptr<Waitable> event) {
    const DWORD needed = direction == IoRequest::Direction::read ? GENERIC_READ : GENERIC_WRITE;
    if ((access_ & needed) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }

    auto request = std::make_shared<IoRequest>();
    request->direction = direction;
    request->buffer = buffer;
    request->length = length;
    request->overlapped = overlapped;
    request->event = std::move(event);
    request->issuer = std::this_thread::get_id();
    // A record on a handle opened without FILE_FLAG_OVERLAPPED is still filled in, but the call
    // waits for the end like a synchronous one.
    const bool asynchronous = overlapped_ && overlapped != nullptr;

    std::unique_lock<std::mutex> lock(mutex_);
    // The object can be closed between the handle lookup and taking the lock.
    if (closed_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (request->event)
        request->event->reset();
    reset();

    RequestQueue& queue = queue_for(direction);
    // Only a request with nobody ahead of it may be tried at once; otherwise a later read could
    // take bytes meant for an earlier one. The revents of 0 tell the device that poll has reported
    // nothing yet.
    if (queue.empty()) {
        const IoClock::time_point now = IoClock::now();
        request->begun = true;
        device_->begin(*request, now);
        if (device_->advance(fd_, *request, 0, now) == FileDevice::Progress::done) {
            if (request->status != ERROR_SUCCESS) {
                // A failure at once leaves the record and its event alone.
                set_error_of(*request);
                return FALSE;
            }
            complete(*request);
            if (transferred != nullptr)
                *transferred = request->transferred;
            return TRUE;
        }
    }

    int err = 0;
    // Comes before the record is marked pending: if the worker cannot be started, nothing is
    // queued that no thread would ever complete.
    if (!ensure_worker(err)) {
        set_last_error_from_errno(err);
        return FALSE;
    }
    if (overlapped != nullptr) {
        overlapped->InternalHigh.store(0);
        overlapped->Internal.store(ERROR_IO_PENDING);
    }
    queue.push_back(request);
    wake_worker();
    if (asynchronous) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    // The wait releases the lock so the worker can move data. The local shared_ptr keeps the
    // request readable after it has left the queue.
    ended_cv_.wait(lock, [&] { return request->ended; });
    if (transferred != nullptr)
        *transferred = request->transferred;
    if (request->status != ERROR_SUCCESS) {
        set_error_of(*request);
        return FALSE;
    }
    return TRUE;
}

// Needs mutex_ held. Detaches the request from the caller's record and buffer, which the caller
// may reuse as soon as the record stops being pending.
void FileObject::complete(IoRequest& request) {
    request.ended = true;
    if (request.overlapped != nullptr) {
        OVERLAPPED* overlapped = request.overlapped;
        request.overlapped = nullptr;
        overlapped->InternalHigh.store(request.transferred);
        // Internal last: a thread that sees it no longer pending may free the record at once.
        overlapped->Internal.store(request.status);
    }
    request.buffer = nullptr;
    if (std::shared_ptr<Waitable> event = std::move(request.event))
        event->set();
    set();
    ended_cv_.notify_all();
}

// Needs mutex_ held. One call can end several requests: if the device finishes the first two of
// three and keeps the third pending, the third stays at the head, already begun.
void FileObject::advance_queue(RequestQueue& queue, short revents, IoClock::time_point now) {
    while (!queue.empty()) {
        IoRequest& request = *queue.front();
        if (!request.begun) {
            request.begun = true;
            device_->begin(request, now);
        }
        if (device_->advance(fd_, request, revents, now) == FileDevice::Progress::pending)
            return;
        std::shared_ptr<IoRequest> ended = std::move(queue.front());
        queue.pop_front();
        complete(*ended);
    }
}

// Needs mutex_ held, and may be called again after a failure: an eventfd that was already made is
// kept and only the thread is tried anew.
bool FileObject::ensure_worker(int& err) {
    if (wake_fd_ < 0) {
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd_ < 0) {
            err = errno;
            return false;
        }
    }
    if (!worker_.joinable()) {
        try {
            // The new thread first blocks on mutex_, which start holds until its request is
            // queued, so it cannot miss that request.
            worker_ = std::thread([this] { run_worker(); });
        } catch (const std::system_error& e) {
            err = e.code().value() != 0 ? e.code().value() : EAGAIN;
            return false;
        }
    }
    return true;
}

void FileObject::wake_worker() {
    // Without an eventfd no worker was ever started, so there is nobody to wake.
    if (wake_fd_ < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter already means "wake up", so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void FileObject::run_worker() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // The maximum stands for no deadline and leaves the timeout pointer null, so ppoll sleeps
        // until a descriptor reports. Only queue heads count, as requests behind them have not
        // begun.
        IoClock::time_point wake_at = IoClock::time_point::max();
        short events = 0;
        if (!reads_.empty()) {
            events |= POLLIN;
            wake_at = std::min(wake_at, reads_.front()->wake_at);
        }
        if (!writes_.empty()) {
            events |= POLLOUT;
            wake_at = std::min(wake_at, writes_.front()->wake_at);
        }
        // A descriptor with nothing to wait for stays out of the set: a hung-up tty reports
        // POLLHUP whatever is asked, and would keep poll from sleeping.
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {events != 0 ? fd_ : -1, events, 0}};

        timespec timeout{};
        timespec* timeout_ptr = nullptr;
        if (wake_at != IoClock::time_point::max()) {
            auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(wake_at - IoClock::now());
            // ppoll rejects a negative timeout, so a deadline already past becomes a poll that
            // returns at once.
            if (left.count() < 0)
                left = std::chrono::nanoseconds(0);
            // Splits nanoseconds into the two timespec fields: 1500000000 gives 1 second and
            // 500000000 nanoseconds.
            timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
            timeout_ptr = &timeout;
        }

        // Other threads may queue or cancel requests during the poll, so the heads are looked at
        // afresh afterwards. The descriptor stays open, since shut_down joins this thread before
        // closing it.
        lock.unlock();
        int ready = ::ppoll(fds, 2, timeout_ptr, nullptr);
        lock.lock();
        if (ready < 0 && errno != EINTR)
            fds[1].revents = POLLERR; // nothing sensible left to wait on: let the device fail
        // Reading resets the eventfd counter; left non-zero, it would make each later poll return
        // at once.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
        }
        if (stopping_)
            break;

        const IoClock::time_point now = IoClock::now();
        const short revents = fds[1].revents;
        const short trouble = POLLHUP | POLLERR | POLLNVAL;
        // A head that has not begun (its predecessor was cancelled) or whose time has come is
        // served even when the descriptor said nothing.
        auto due = [now](const RequestQueue& queue, short rev) {
            return !queue.empty() &&
                   (rev != 0 || !queue.front()->begun || now >= queue.front()->wake_at);
        };
        // Readiness goes to its own direction and trouble to both: with POLLIN alone,
        // write_revents is 0 and the write head is served only if it has not begun or its time has
        // come.
        const short read_revents = static_cast<short>(revents & (POLLIN | POLLRDHUP | trouble));
        const short write_revents = static_cast<short>(revents & (POLLOUT | trouble));
        if (due(reads_, read_revents))
            advance_queue(reads_, read_revents, now);
        if (due(writes_, write_revents))
            advance_queue(writes_, write_revents, now);
    }
}

// The match function runs with mutex_ held and must not call back into this object. Both queues
// are searched to the end, not just their heads.
std::size_t FileObject::abort_requests(const std::function<bool(const IoRequest&)>& match) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (RequestQueue* queue : {&reads_, &writes_}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if (match(**it)) {
                std::shared_ptr<IoRequest> request = std::move(*it);
                it = queue->erase(it);
                request->status = ERROR_OPERATION_ABORTED;
                complete(*request);
                ++count;
            } else {
                ++it;
            }
        }
    }
    // The worker may be asleep on the deadline of a removed head; waking it lets a successor
    // begin.
    if (count != 0)
        wake_worker();
    return count;
}

// Needs mutex_ held. Ended requests never match, because they have left the queues.
bool FileObject::has_request_for(const OVERLAPPED* overlapped) const {
    for (const RequestQueue* queue : {&reads_, &writes_})
        for (const auto& request : *queue)
            if (request->overlapped == overlapped)
                return true;
    return false;
}

BOOL FileObject::overlapped_result(OVERLAPPED* overlapped, DWORD* transferred, bool wait) {
    if (overlapped->Internal.load() == ERROR_IO_PENDING) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        {
            // Waiting for the operation itself rather than its event: the event may be shared
            // and reset by another thread after the completion signalled it.
            std::unique_lock<std::mutex> lock(mutex_);
            // The second condition stops the wait when no queued request uses the record, as
            // nothing would then ever change it.
            ended_cv_.wait(lock, [&] {
                return overlapped->Internal.load() != ERROR_IO_PENDING ||
                       !has_request_for(overlapped);
            });
        }
        if (overlapped->Internal.load() == ERROR_IO_PENDING) {
            // Marked pending, but no operation of this handle uses the record.
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    // The count is final here, because complete stores InternalHigh before Internal. It is handed
    // out for failed operations too, so an aborted read still reports the bytes it had moved.
    if (transferred != nullptr)
        *transferred = static_cast<DWORD>(overlapped->InternalHigh.load());
    const auto status = static_cast<DWORD>(overlapped->Internal.load());
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

// The mutex is not recursive, so fn must not call start, abort_requests or anything else here that
// locks it.
bool FileObject::with_device(const std::function<bool(int fd, FileDevice& device)>& fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return fn(fd_, *device_);
}

std::shared_ptr<FileObject> lookup_file(HANDLE handle) {
    auto file = lookup_handle_as<FileObject>(handle);
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

} // namespace win32
