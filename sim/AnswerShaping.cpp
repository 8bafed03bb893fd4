/*
 * Turns one answer frame into what leaves the reader under a fault. faulty_frame edits the bytes
 * themselves, while serial_bursts and hid_reports leave the frame alone and decide what goes out
 * and after which gap. No state is kept between calls, so the same arguments give the same result.
 */
#include "sim/AnswerShaping.h"

#include <algorithm>

namespace t830sim {

namespace {

const Bytes kDefaultGarbage = {0xA5, 0x5A, 0xFF, 0x00, 0x13, 0x37, 0x42, 0x99};

// Returns a reference to avoid a copy, so the fault must outlive its use.
const Bytes& garbage_of(const Fault& fault) {
    return fault.bytes.empty() ? kDefaultGarbage : fault.bytes;
}

} // namespace

// Works on its own copy of the frame. A wrong type needs at least one byte and an oversized length
// at least three, as the header is indexed directly.
Bytes faulty_frame(Bytes frame, const Fault& fault) {
    if (fault.kind == FaultKind::WrongFrameType) {
        frame[0] = fault.frame_type;
    } else if (fault.kind == FaultKind::OversizedLength) {
        frame[1] = static_cast<uint8_t>(fault.declared_length >> 8);
        frame[2] = static_cast<uint8_t>(fault.declared_length & 0xFF);
    } else if (fault.kind == FaultKind::ShortAnswer && frame.size() > 4 + fault.data_kept) {
        // Type, length, status, then only the data kept: a whole frame that carries too little.
        frame.resize(4 + fault.data_kept);
        // The length counts the status byte too: with 2 data bytes kept the frame is 6 bytes long
        // and declares 3, so it stays consistent.
        frame[1] = static_cast<uint8_t>((1 + fault.data_kept) >> 8);
        frame[2] = static_cast<uint8_t>((1 + fault.data_kept) & 0xFF);
    }
    return frame;
}

std::vector<Burst> serial_bursts(const Bytes& frame, const Fault& fault, const Bytes& card) {
    switch (fault.kind) {
    case FaultKind::Silent:
        return {};
    case FaultKind::SplitAnswer: {
        // Zero means halfway, so 9 bytes split into 4 and 5. A position past the end is cut back
        // to the frame's size, which leaves the second burst empty.
        size_t at = fault.split_at ? std::min(fault.split_at, frame.size()) : frame.size() / 2;
        // Half of a one-byte frame is 0; raising it to 1 keeps the first burst from being empty.
        at = std::max<size_t>(at, 1);
        const auto middle = frame.begin() + static_cast<long>(at);
        return {{Bytes(frame.begin(), middle), {}}, {Bytes(middle, frame.end()), fault.pause}};
    }
    case FaultKind::LateAnswer:
        return {{frame, fault.delay}};
    case FaultKind::Garbage:
        return {{garbage_of(fault), {}}};
    case FaultKind::Unsolicited:
        return {{card, {}}, {frame, {}}};
    default:
        return {{frame, {}}};
    }
}

void append_reports(std::vector<TimedReport>& out, const Bytes& frame,
                    std::chrono::milliseconds first_gap, std::chrono::milliseconds later_gap) {
    bool first = true;
    for (const Report& report : cut_into_reports(frame)) {
        out.push_back({report, first ? first_gap : later_gap});
        first = false;
    }
}

std::vector<TimedReport> hid_reports(const Bytes& frame, const Fault& fault, const Bytes& card) {
    std::vector<TimedReport> out;
    switch (fault.kind) {
    case FaultKind::Silent:
        break;
    case FaultKind::SplitAnswer:
        // The pause falls between whole reports, so split_at plays no part here and a frame that
        // fits one report goes out undelayed.
        append_reports(out, frame, {}, fault.pause);
        break;
    case FaultKind::LateAnswer:
        append_reports(out, frame, fault.delay);
        break;
    case FaultKind::Garbage:
        out.push_back({padded_report(garbage_of(fault)), {}});
        break;
    case FaultKind::Unsolicited:
        // Unlike on the serial line, the card bytes are wrapped in a frame before they are cut
        // into reports.
        append_reports(out, card_frame(card));
        append_reports(out, frame);
        break;
    default:
        append_reports(out, frame);
        break;
    }
    return out;
}

} // namespace t830sim
