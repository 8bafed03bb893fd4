#include "tools/cli/StopSignals.h"

#include "tools/probe/SerialProbe.h"

#include <atomic>
#include <csignal>
#include <list>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <signal.h>

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_caught{0};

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

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : STOP_SIGNALS)
        sigaddset(&set, signal);
    return set;
}

// Never runs while every thread blocks the signals; installed only so that a signal ignored
// where the tool was started still reaches sigwait.
void OnStopSignal(int) {}

// Takes the signals one by one and runs the stops once, at the first.
void StopWhenSignalled() {
    const sigset_t set = StopSignalSet();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        int none = 0;
        if (!g_caught.compare_exchange_strong(none, signal))
            continue;
        Stops& stops = TheStops();
        std::lock_guard<std::mutex> lock(stops.Lock);
        stops.Stopped = true;
        for (const std::function<void()>& stop : stops.Pending)
            stop();
    }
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
    // Blocked here, before any other thread starts, so that every thread made after inherits the
    // mask and only the stopping thread takes the signals: a handler would run on whichever
    // thread the signal lands on, which may sit in a read that the signal does not end.
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : STOP_SIGNALS)
        sigaction(signal, &action, nullptr);
    std::thread(StopWhenSignalled).detach();
    // The probe's rate search is stopped as every link is.
    static StopRegistration probing(StopProbing);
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
