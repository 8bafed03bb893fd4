// How a fault mode changes an answer on its way out: which bytes or reports leave, and after
// what pause each of them does.
#pragma once

#include "sim/Frames.h"

#include <chrono>
#include <vector>

namespace t830sim {

struct Burst {
    Bytes bytes;
    std::chrono::milliseconds gap; // after what went out before it
};

struct TimedReport {
    Report report;
    std::chrono::milliseconds gap;
};

// The answer frame with the fault's type or declared length written into its header.
Bytes faulty_frame(Bytes frame, const Fault& fault);
// card: what the unsolicited fault sends first, as track bytes.
std::vector<Burst> serial_bursts(const Bytes& frame, const Fault& fault, const Bytes& card);
std::vector<TimedReport> hid_reports(const Bytes& frame, const Fault& fault, const Bytes& card);
// Reports of a whole frame, the first after first_gap and each later one after later_gap.
void append_reports(std::vector<TimedReport>& out, const Bytes& frame,
                    std::chrono::milliseconds first_gap = {},
                    std::chrono::milliseconds later_gap = {});

} // namespace t830sim
