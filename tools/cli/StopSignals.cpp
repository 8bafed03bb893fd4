#include "tools/cli/StopSignals.h"

#include "tools/probe/SerialProbe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Any thread may take the signal: a lock-free atomic is safe both in the handler and across
// threads.
std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The handler wakes the stopping thread through this pipe: a write is all a handler may do.
int g_wake[2] = {-1, -1};

// The stops to run, and whether they have run. Made once and never freed, so that the stopping
// thread may outlive main's return.
struct Stops {
    std::mutex Lock;
    std::list<std::function<void()>> Pending;
    bool Stopped = false;
};
Stops& TheStops() {
    static Stops* stops = new Stops;
    return *stops;
}

void OnStopSignal(int signal) {
    int none = 0;
    g_caught.compare_exchange_strong(none, signal);
    const int saved = errno;
    const std::uint8_t byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_wake[1], &byte, 1);
    errno = saved;
}

// Runs the stops once the first signal has come; later signals find them run.
void StopWhenSignalled() {
    std::uint8_t byte = 0;
    while (read(g_wake[0], &byte, 1) < 0 && errno == EINTR) {
    }
    Stops& stops = TheStops();
    std::lock_guard<std::mutex> lock(stops.Lock);
    stops.Stopped = true;
    for (const std::function<void()>& stop : stops.Pending)
        stop();
}

} // namespace

StopRegistration::StopRegistration(std::function<void()> stop) {
    Stops& stops = TheStops();
    std::lock_guard<std::mutex> lock(stops.Lock);
    if (stops.Stopped) {
        stop();
        return;
    }
    stops.Pending.push_front(std::move(stop));
    entry_ = stops.Pending.begin();
    registered_ = true;
}

StopRegistration::~StopRegistration() {
    if (!registered_)
        return;
    Stops& stops = TheStops();
    std::lock_guard<std::mutex> lock(stops.Lock);
    stops.Pending.erase(entry_);
}

void CatchStopSignals() {
    if (pipe2(g_wake, O_CLOEXEC) == 0)
        std::thread(StopWhenSignalled).detach();
    // The probe's rate search is stopped as every link is.
    static StopRegistration probing(StopProbing);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

int StopSignalCaught() {
    return g_caught.load();
}

std::string StopSignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

int StopSignalExitStatus(int signal) {
    return 128 + signal;
}
