// A HID report descriptor as a hidraw node's report_descriptor gives it. Beyond what the
// sanitizers see: a refused descriptor says why, and an accepted one hands out what the HID
// functions promise: each length is the largest report of its kind in bytes plus the report-ID
// byte (0 when there is none, never cut to 16 bits), and a numbered descriptor lists no
// report without an ID.
#include "fuzz/FuzzCheck.h"

#include "platform/win32/hid_descriptor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using win32::hid::ReportBits;
using win32::hid::ReportLayout;

std::uint64_t ExpectedLength(const ReportLayout& layout, std::uint32_t ReportBits::*kind) {
    std::uint64_t largest = 0;
    for (const auto& [id, bits] : layout.reports)
        largest = std::max<std::uint64_t>(largest, bits.*kind);
    return largest == 0 ? 0 : (largest + 7) / 8 + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReportLayout layout;
    std::string error;
    if (!win32::hid::parse_report_descriptor(data, size, layout, error)) {
        FUZZ_REQUIRE(!error.empty());
        return 0;
    }
    FUZZ_REQUIRE(layout.input_length == ExpectedLength(layout, &ReportBits::input));
    FUZZ_REQUIRE(layout.output_length == ExpectedLength(layout, &ReportBits::output));
    FUZZ_REQUIRE(layout.feature_length == ExpectedLength(layout, &ReportBits::feature));
    if (layout.numbered)
        FUZZ_REQUIRE(layout.reports.count(0) == 0);
    return 0;
}
