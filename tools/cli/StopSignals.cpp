#include "tools/cli/StopSignals.h"

#include <atomic>
#include <csignal>

namespace {

// Any thread may take the signal: a lock-free atomic is safe both in the handler and across
// threads.
std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int signal) {
    int none = 0;
    g_caught.compare_exchange_strong(none, signal);
}

} // namespace

void CatchStopSignals() {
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
