// Request frames in, answer frames and reports out: the byte-level grammar of the wire.
#pragma once

#include "sim/ReaderTypes.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace t830sim {

inline constexpr uint8_t kRequestMark = 0x1B;
inline constexpr uint8_t kAnswerType = 0x1C;
inline constexpr uint8_t kCardFrameType = 0x2C;
inline constexpr size_t kReportSize = 64;
// The longest length field the reader accepts; a longer one is answered at once, since waiting
// for that many bytes would stall the line on a corrupted header.
inline constexpr size_t kMaxRequestLength = 256;

using Report = std::array<uint8_t, kReportSize>;

uint8_t xor_of(const uint8_t* data, size_t size);
Bytes make_frame(uint8_t type, uint8_t status, const Bytes& data);
// Card data sent unasked over HID: type 0x2C, status 0, the formatted track bytes.
inline Bytes card_frame(const Bytes& tracks) {
    return make_frame(kCardFrameType, 0, tracks);
}
// First report: type, length and data from byte 3; later reports: 64 data bytes each.
std::vector<Report> cut_into_reports(const Bytes& frame);
// The first 64 bytes, zero-padded.
Report padded_report(const Bytes& bytes);
std::string to_hex(const uint8_t* data, size_t size);
inline std::string to_hex(const Bytes& bytes) {
    return to_hex(bytes.data(), bytes.size());
}

struct Parsed {
    enum class Kind { Frame, Noise, TooLong };
    Kind kind;
    Bytes bytes; // the frame; the skipped bytes; or the three header bytes of a too-long frame
};

// Finds request frames in a byte stream that arrives in arbitrary pieces.
class StreamParser {
public:
    void feed(const uint8_t* data, size_t size, std::vector<Parsed>& out);
    bool mid_frame() const { return !pending_.empty(); }
    // Drops a frame that will not be completed and returns what had arrived of it.
    Bytes abandon();

private:
    Bytes pending_;
};

// Puts a request frame together from output reports; a frame always starts a report.
class ReportAssembler {
public:
    std::optional<Parsed> add(const Report& report);
    bool mid_frame() const { return needed_ != 0; }
    Bytes abandon();

private:
    Bytes pending_;
    size_t needed_ = 0;
};

} // namespace t830sim
