// SIGINT, SIGTERM and SIGHUP as a request to stop: the handler only notes the signal, and the
// commands look at it between steps, so that the command in flight ends, the port is closed (which
// gives the line back its settings) and what was done is printed.
#pragma once

#include <string>

// Installs the handler for the three signals (SA_RESTART: no system call fails because of them).
void CatchStopSignals();
// The first stop signal caught since CatchStopSignals, 0 when none.
int StopSignalCaught();
// "SIGINT".
std::string StopSignalName(int signal);
// The exit status after a stop signal, as a shell reports a process the signal ended: 128 + N.
int StopSignalExitStatus(int signal);
