// SIGINT, SIGTERM and SIGHUP as a request to stop: a thread of its own takes them (every other
// thread blocks them), notes the first and stops every link and the probe's rate search, so that no
// wait for an answer goes on and no request goes out any more; the commands look at the signal
// between steps, so that the command in flight ends, the port is closed (which gives the line back
// its settings) and what was done is printed.
#pragma once

#include <functional>
#include <list>
#include <string>

// While it lives, `stop` runs (on the stopping thread) when the first stop signal comes; at once,
// on the caller's thread, when one came before.
class StopRegistration {
public:
    explicit StopRegistration(std::function<void()> stop);
    ~StopRegistration();
    StopRegistration(const StopRegistration&) = delete;
    StopRegistration& operator=(const StopRegistration&) = delete;

private:
    std::list<std::function<void()>>::iterator entry_;
    bool registered_ = false;
};

// Blocks the three signals in the calling thread, and so in every thread it starts after, and
// starts the stopping thread. To be called before any other thread is started.
void CatchStopSignals();
// The first stop signal caught since CatchStopSignals, 0 when none.
int StopSignalCaught();
// "SIGINT".
std::string StopSignalName(int signal);
// The exit status after a stop signal, as a shell reports a process the signal ended: 128 + N.
int StopSignalExitStatus(int signal);
