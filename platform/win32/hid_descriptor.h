// Report descriptors: what a HID device says about its reports, reduced to what the HID
// functions hand out (report lengths, the top-level collection's usage).
#pragma once

#include "platform/win32/hid_types.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace win32::hid {

struct ReportBits {
    std::uint32_t input = 0;
    std::uint32_t output = 0;
    std::uint32_t feature = 0;
};

struct ReportLayout {
    // True when the descriptor gives its reports IDs; they then travel as the first byte.
    bool numbered = false;
    // Sizes per report ID; a descriptor without IDs has only ID 0.
    std::map<std::uint8_t, ReportBits> reports;
    // The first top-level collection's usage.
    USAGE usage_page = 0;
    USAGE usage = 0;
    // Lengths as Windows gives them: the largest report of the kind in bytes plus the report-ID
    // byte it always counts; 0 when the device has no report of the kind.
    USHORT input_length = 0;
    USHORT output_length = 0;
    USHORT feature_length = 0;

    bool has_output_report(std::uint8_t id) const;
};

// Parses a report descriptor. On failure returns false and says why in error; layout is then
// left unspecified.
bool parse_report_descriptor(const std::uint8_t* data, std::size_t size, ReportLayout& layout,
                             std::string& error);

} // namespace win32::hid
