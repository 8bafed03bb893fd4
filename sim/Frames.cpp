/*
 * Builds answer frames and cuts them into 64-byte reports; in the other direction it recovers
 * request frames from a byte stream or from output reports. Both parsers keep a partial frame
 * between calls and work out its size from the length field. Neither verifies the check byte,
 * which is left to DeviceModel::handle(). A caller that gives up on a frame must call abandon(),
 * or whatever arrives next is taken as the rest of it.
 */
#include "sim/Frames.h"

#include <algorithm>
#include <cstdio>

namespace t830sim {

uint8_t xor_of(const uint8_t* data, size_t size) {
    uint8_t x = 0;
    for (size_t i = 0; i < size; ++i)
        x ^= data[i];
    return x;
}

Bytes make_frame(uint8_t type, uint8_t status, const Bytes& data) {
    // The length counts the status byte as well as the data, and is capped at what two bytes can
    // hold, so data beyond 65534 bytes is cut off. Data 41 42 gives length 3 and a frame of 6
    // bytes; no check byte is added.
    const size_t length = std::min<size_t>(data.size() + 1, 0xFFFF);
    Bytes frame(3 + length);
    frame[0] = type;
    frame[1] = static_cast<uint8_t>(length >> 8);
    frame[2] = static_cast<uint8_t>(length & 0xFF);
    frame[3] = status;
    std::copy_n(data.begin(), length - 1, frame.begin() + 4);
    return frame;
}

std::vector<Report> cut_into_reports(const Bytes& frame) {
    std::vector<Report> reports;
    for (size_t at = 0; at < frame.size(); at += kReportSize) {
        // Zeroed first, so the last report is padded: a 70-byte frame gives two reports, the
        // second with 6 bytes and 58 zeros.
        Report report{};
        std::copy_n(frame.begin() + static_cast<long>(at), std::min(kReportSize, frame.size() - at),
                    report.begin());
        reports.push_back(report);
    }
    return reports;
}

Report padded_report(const Bytes& bytes) {
    Report report{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), report.size()), report.begin());
    return report;
}

std::string to_hex(const uint8_t* data, size_t size) {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", data[i]);
        if (i != 0)
            text += ' ';
        text += digits;
    }
    return text;
}

void StreamParser::feed(const uint8_t* data, size_t size, std::vector<Parsed>& out) {
    Bytes noise;
    // Called before a frame starts and at the end of the input, so that items come out in order of
    // arrival. Noise is not carried over to the next call, unlike pending_.
    auto flush_noise = [&] {
        if (!noise.empty())
            out.push_back({Parsed::Kind::Noise, std::move(noise)});
        noise.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        if (pending_.empty() && byte != kRequestMark) {
            noise.push_back(byte);
            continue;
        }
        flush_noise();
        pending_.push_back(byte);
        if (pending_.size() < 3)
            continue;
        const size_t length = (size_t{pending_[1]} << 8) | pending_[2];
        // Only the header is dropped; the bytes after it are searched for a new mark like any
        // others.
        if (length > kMaxRequestLength) {
            out.push_back({Parsed::Kind::TooLong, std::move(pending_)});
            pending_.clear();
        } else if (pending_.size() == length + 4) {
            // The four bytes besides the length are the mark, the length field and the check byte:
            // 1B 00 02 25 21 1D is complete at 6.
            out.push_back({Parsed::Kind::Frame, std::move(pending_)});
            pending_.clear();
        }
    }
    flush_noise();
}

Bytes StreamParser::abandon() {
    Bytes partial = std::move(pending_);
    pending_.clear();
    return partial;
}

std::optional<Parsed> ReportAssembler::add(const Report& report) {
    size_t take = kReportSize;
    // No frame is under way, so the report must begin with the mark; it is not searched for one
    // further in. A refused report leaves needed_ at 0, and the next one starts afresh.
    if (needed_ == 0) {
        if (report[0] != kRequestMark)
            return Parsed{Parsed::Kind::Noise, Bytes(report.begin(), report.end())};
        const size_t length = (size_t{report[1]} << 8) | report[2];
        if (length > kMaxRequestLength)
            return Parsed{Parsed::Kind::TooLong, Bytes(report.begin(), report.begin() + 3)};
        needed_ = length + 4;
        pending_.clear();
    }
    // With length 100, needed_ starts at 104: the first report gives 64 bytes, the second the
    // other 40, and its padding is ignored.
    take = std::min(take, needed_);
    pending_.insert(pending_.end(), report.begin(), report.begin() + static_cast<long>(take));
    needed_ -= take;
    if (needed_ != 0)
        return std::nullopt;
    Bytes frame = std::move(pending_);
    pending_.clear();
    return Parsed{Parsed::Kind::Frame, std::move(frame)};
}

Bytes ReportAssembler::abandon() {
    Bytes partial = std::move(pending_);
    pending_.clear();
    // Without this the next report would be taken as a continuation instead of a new frame.
    needed_ = 0;
    return partial;
}

} // namespace t830sim
