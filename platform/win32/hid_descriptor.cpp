#include "platform/win32/hid_descriptor.h"

#include <vector>

namespace win32::hid {

namespace {

enum ItemType : std::uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

enum MainTag : std::uint8_t {
    Input = 0x8,
    Output = 0x9,
    Collection = 0xA,
    Feature = 0xB,
    EndCollection = 0xC
};

enum GlobalTag : std::uint8_t {
    UsagePage = 0x0,
    ReportSize = 0x7,
    ReportId = 0x8,
    ReportCount = 0x9,
    Push = 0xA,
    Pop = 0xB
};

enum LocalTag : std::uint8_t { Usage = 0x0 };

constexpr std::uint8_t kLongItemPrefix = 0xFE;
// Deeper push nesting than any device needs means a broken descriptor.
constexpr std::size_t kMaxPushDepth = 32;
// Report lengths are 16-bit and include the report-ID byte.
constexpr std::uint64_t kMaxReportBits = (0xFFFFull - 1) * 8;

struct GlobalState {
    std::uint32_t usage_page = 0;
    std::uint32_t report_size = 0;
    std::uint32_t report_count = 0;
    std::uint8_t report_id = 0;
};

USHORT length_of(const ReportLayout& layout, std::uint32_t ReportBits::*kind) {
    std::uint32_t largest = 0;
    for (const auto& [id, bits] : layout.reports)
        if (bits.*kind > largest)
            largest = bits.*kind;
    if (largest == 0)
        return 0;
    return static_cast<USHORT>((largest + 7) / 8 + 1);
}

std::string at(std::size_t offset) {
    return " at byte " + std::to_string(offset);
}

} // namespace

bool ReportLayout::has_output_report(std::uint8_t id) const {
    auto it = reports.find(id);
    return it != reports.end() && it->second.output > 0;
}

bool parse_report_descriptor(const std::uint8_t* data, std::size_t size, ReportLayout& layout,
                             std::string& error) {
    layout = ReportLayout{};
    if (data == nullptr || size == 0) {
        error = "the report descriptor is empty";
        return false;
    }

    GlobalState global;
    std::vector<GlobalState> pushed;
    bool have_usage = false;
    std::uint32_t first_usage = 0;
    bool usage_extended = false;
    int depth = 0;
    bool have_top_level = false;
    bool unnumbered_report = false;

    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t item_at = pos;
        const std::uint8_t prefix = data[pos++];
        if (prefix == kLongItemPrefix) {
            // Long items carry nothing the report sizes depend on; skip their data.
            if (size - pos < 2) {
                error = "long item cut short" + at(item_at);
                return false;
            }
            const std::size_t length = data[pos];
            pos += 2;
            if (size - pos < length) {
                error = "long item cut short" + at(item_at);
                return false;
            }
            pos += length;
            continue;
        }

        const std::size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (size - pos < length) {
            error = "item cut short" + at(item_at);
            return false;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < length; ++i)
            value |= static_cast<std::uint32_t>(data[pos + i]) << (8 * i);
        pos += length;

        const auto type = static_cast<std::uint8_t>((prefix >> 2) & 3);
        const auto tag = static_cast<std::uint8_t>(prefix >> 4);

        if (type == Main) {
            switch (tag) {
            case Input:
            case Output:
            case Feature: {
                const std::uint64_t bits =
                    static_cast<std::uint64_t>(global.report_size) * global.report_count;
                ReportBits& report = layout.reports[global.report_id];
                std::uint32_t& total = tag == Input    ? report.input
                                       : tag == Output ? report.output
                                                       : report.feature;
                if (total + bits > kMaxReportBits) {
                    error = "report " + std::to_string(global.report_id) +
                            " grows past 65534 bytes" + at(item_at);
                    return false;
                }
                total = static_cast<std::uint32_t>(total + bits);
                if (global.report_id == 0 && bits > 0)
                    unnumbered_report = true;
                break;
            }
            case Collection:
                if (depth == 0 && !have_top_level) {
                    have_top_level = true;
                    const std::uint32_t page =
                        usage_extended ? first_usage >> 16 : global.usage_page;
                    layout.usage_page = static_cast<USAGE>(page);
                    layout.usage = have_usage ? static_cast<USAGE>(first_usage & 0xFFFF) : 0;
                }
                ++depth;
                break;
            case EndCollection:
                if (depth == 0) {
                    error = "End Collection without a Collection" + at(item_at);
                    return false;
                }
                --depth;
                break;
            default:
                break;
            }
            // Local items describe only the main item they precede.
            have_usage = false;
            usage_extended = false;
            first_usage = 0;
        } else if (type == Global) {
            switch (tag) {
            case UsagePage:
                global.usage_page = value;
                break;
            case ReportSize:
                global.report_size = value;
                break;
            case ReportCount:
                global.report_count = value;
                break;
            case ReportId:
                if (value == 0 || value > 0xFF) {
                    error =
                        "report ID " + std::to_string(value) + " is out of 1..255" + at(item_at);
                    return false;
                }
                global.report_id = static_cast<std::uint8_t>(value);
                layout.numbered = true;
                break;
            case Push:
                if (pushed.size() == kMaxPushDepth) {
                    error = "Push nested too deep" + at(item_at);
                    return false;
                }
                pushed.push_back(global);
                break;
            case Pop:
                if (pushed.empty()) {
                    error = "Pop without a Push" + at(item_at);
                    return false;
                }
                global = pushed.back();
                pushed.pop_back();
                break;
            default:
                break;
            }
        } else if (type == Local) {
            if (tag == Usage && !have_usage) {
                have_usage = true;
                first_usage = value;
                usage_extended = length == 4;
            }
        }
    }

    if (depth != 0) {
        error = "a Collection is not closed";
        return false;
    }
    if (!have_top_level) {
        error = "the report descriptor has no top-level collection";
        return false;
    }
    if (layout.numbered && unnumbered_report) {
        error = "reports without an ID in a descriptor that numbers its reports";
        return false;
    }
    if (layout.numbered)
        layout.reports.erase(0); // a Collection before the first Report ID may have made it
    layout.input_length = length_of(layout, &ReportBits::input);
    layout.output_length = length_of(layout, &ReportBits::output);
    layout.feature_length = length_of(layout, &ReportBits::feature);
    return true;
}

} // namespace win32::hid
