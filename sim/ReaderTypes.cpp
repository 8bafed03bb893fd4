/*
 * Holds the lookup tables of the simulated reader: baud codes against rates, fault kinds against
 * their names, and the byte layout of the configuration record. The lookups report a miss through
 * their return value: 0, nullopt or "?".
 */
#include "sim/ReaderTypes.h"

namespace t830sim {

namespace {

// The position is the baud code, so the order matters: code 2 is 28800.
constexpr unsigned kRates[] = {9600, 19200, 28800, 38400, 57600, 115200};

struct FaultName {
    FaultKind kind;
    const char* name;
};

constexpr FaultName kFaultNames[] = {
    {FaultKind::None, "none"},
    {FaultKind::Silent, "silent"},
    {FaultKind::ErrorStatus, "error"},
    {FaultKind::WrongFrameType, "wrong-type"},
    {FaultKind::SplitAnswer, "split"},
    {FaultKind::LateAnswer, "late"},
    {FaultKind::Garbage, "garbage"},
    {FaultKind::OversizedLength, "oversized"},
    {FaultKind::Unsolicited, "unsolicited"},
    {FaultKind::ShortAnswer, "short"},
};

} // namespace

std::array<uint8_t, 14> Config::record() const {
    std::array<uint8_t, 14> r{};
    r[0] = read_mode;
    r[1] = output_interface;
    // The tracks take bytes 2-4, 5-7 and 8-10, and the enabled flags follow together at 11-13, so
    // track index 1 fills 5, 6, 7 and 12.
    for (size_t t = 0; t < 3; ++t) {
        r[2 + 3 * t] = tracks[t].start_sentinel;
        r[3 + 3 * t] = tracks[t].end_sentinel;
        r[4 + 3 * t] = tracks[t].suffix;
        r[11 + t] = tracks[t].enabled;
    }
    return r;
}

unsigned rate_of_baud_code(uint8_t code) {
    return code < 6 ? kRates[code] : 0;
}

std::optional<uint8_t> baud_code_of_rate(unsigned rate) {
    for (uint8_t code = 0; code < 6; ++code)
        if (kRates[code] == rate)
            return code;
    return std::nullopt;
}

std::optional<FaultKind> fault_kind_from_name(const std::string& name) {
    for (const FaultName& f : kFaultNames)
        if (name == f.name)
            return f.kind;
    return std::nullopt;
}

const char* fault_kind_name(FaultKind kind) {
    for (const FaultName& f : kFaultNames)
        if (kind == f.kind)
            return f.name;
    return "?";
}

} // namespace t830sim
