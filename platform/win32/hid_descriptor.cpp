/*
 * Walks a HID report descriptor item by item and adds up the bits of each report, by report ID and
 * kind. Global items change a state that lasts until it is changed again or popped; local items
 * gather until the next main item, which uses and then clears them. The parsing loop stops at the
 * first item that is refused. Only after the last item can finish check the whole and turn bits
 * into byte lengths. Results go straight into the caller's layout, which is why a failure can
 * leave it half filled.
 */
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

// Push saves a copy of all of this and Pop brings it back. A report_id of 0 means that no Report
// ID is in force.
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
    // Rounds up to whole bytes and adds the ID byte: 12 bits give 2 + 1 = 3, and 64 bits give 9.
    // With kMaxReportBits as the ceiling the result is at most 65534 + 1 = 65535, which still fits
    // a USHORT.
    return static_cast<USHORT>((largest + 7) / 8 + 1);
}

// What the items of a descriptor have said so far, and the error of the first one that is wrong.
class DescriptorParser {
public:
    // Keeps references only, so the layout and the error string must outlive the parser.
    DescriptorParser(ReportLayout& layout, std::string& error) : layout_(layout), error_(error) {}

    bool item(const std::uint8_t* data, std::size_t size, std::size_t& pos);
    bool finish();

private:
    bool skip_long_item(const std::uint8_t* data, std::size_t size, std::size_t& pos,
                        std::size_t item_at);
    bool main_item(std::uint8_t tag, std::size_t item_at);
    bool add_report_bits(std::uint8_t tag, std::size_t item_at);
    void open_collection();
    bool global_item(std::uint8_t tag, std::uint32_t value, std::size_t item_at);
    void local_item(std::uint8_t tag, std::uint32_t value, std::size_t length);
    bool fail(const std::string& why, std::size_t item_at);

    ReportLayout& layout_;
    std::string& error_;
    GlobalState global_;
    std::vector<GlobalState> pushed_;
    // A separate flag is needed because 0 is also a value that a Usage item can carry.
    bool have_usage_ = false;
    std::uint32_t first_usage_ = 0;
    bool usage_extended_ = false;
    int depth_ = 0;
    bool have_top_level_ = false;
    bool unnumbered_report_ = false;
};

bool DescriptorParser::fail(const std::string& why, std::size_t item_at) {
    error_ = why + " at byte " + std::to_string(item_at);
    return false;
}

// Long items carry nothing the report sizes depend on; their data is skipped.
bool DescriptorParser::skip_long_item(const std::uint8_t* data, std::size_t size, std::size_t& pos,
                                      std::size_t item_at) {
    // A size byte and a tag byte must be there before the data. The order of the tests matters:
    // the first one keeps the second subtraction from wrapping and data[pos] inside the buffer.
    if (size - pos < 2 || size - pos - 2 < data[pos])
        return fail("long item cut short", item_at);
    // With a size byte of 3, pos moves by 5: the size byte, the tag byte and three bytes of data.
    pos += 2 + data[pos];
    return true;
}

// Reads the item at pos and moves pos past it.
bool DescriptorParser::item(const std::uint8_t* data, std::size_t size, std::size_t& pos) {
    const std::size_t item_at = pos;
    const std::uint8_t prefix = data[pos++];
    // Tested before the prefix is split into fields: taken as a short item, 0xFE would be a
    // reserved type with two data bytes, and the rest of the long item would be misread as items.
    if (prefix == kLongItemPrefix)
        return skip_long_item(data, size, pos, item_at);

    // The low two bits code the data length, where 3 stands for four bytes. The prefix 0x75 splits
    // into length 1, type 1 and tag 7: a Report Size with one data byte.
    const std::size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (size - pos < length)
        return fail("item cut short", item_at);
    std::uint32_t value = 0;
    // The data is little-endian: the bytes 2C 01 give 0x012C, or 300. An item without data has the
    // value 0.
    for (std::size_t i = 0; i < length; ++i)
        value |= static_cast<std::uint32_t>(data[pos + i]) << (8 * i);
    pos += length;

    const auto type = static_cast<std::uint8_t>((prefix >> 2) & 3);
    const auto tag = static_cast<std::uint8_t>(prefix >> 4);
    if (type == Main)
        return main_item(tag, item_at);
    if (type == Global)
        return global_item(tag, value, item_at);
    if (type == Local)
        local_item(tag, value, length);
    return true;
}

bool DescriptorParser::main_item(std::uint8_t tag, std::size_t item_at) {
    switch (tag) {
    case Input:
    case Output:
    case Feature:
        if (!add_report_bits(tag, item_at))
            return false;
        break;
    case Collection:
        open_collection();
        break;
    case EndCollection:
        // Without this test depth_ would go negative, and a later Collection could bring it back
        // to 0 and pass the check in finish.
        if (depth_ == 0)
            return fail("End Collection without a Collection", item_at);
        --depth_;
        break;
    default:
        break;
    }
    // Local items describe only the main item they precede.
    have_usage_ = false;
    usage_extended_ = false;
    first_usage_ = 0;
    return true;
}

bool DescriptorParser::add_report_bits(std::uint8_t tag, std::size_t item_at) {
    // Multiplied in 64 bits, because a size and a count of 0x10000 each would wrap to 0 in 32 bits
    // and pass the limit below.
    const std::uint64_t bits =
        static_cast<std::uint64_t>(global_.report_size) * global_.report_count;
    // The lookup creates the entry even if the item adds no bits. For ID 0 in a numbered
    // descriptor, finish removes such an empty entry.
    ReportBits& report = layout_.reports[global_.report_id];
    // A reference into the layout, so items of the same ID and kind add up: three 1-bit fields and
    // 5 bits of padding make 8 bits.
    std::uint32_t& total = tag == Input    ? report.input
                           : tag == Output ? report.output
                                           : report.feature;
    if (total + bits > kMaxReportBits)
        return fail("report " + std::to_string(global_.report_id) + " grows past 65534 bytes",
                    item_at);
    total = static_cast<std::uint32_t>(total + bits);
    if (global_.report_id == 0 && bits > 0)
        unnumbered_report_ = true;
    return true;
}

// The first top-level collection gives the device its usage.
void DescriptorParser::open_collection() {
    if (depth_ == 0 && !have_top_level_) {
        have_top_level_ = true;
        // A 4-byte usage such as 0xFF000001 splits into page 0xFF00 and usage 1. A shorter one
        // takes the page in force when the Collection opens, not when the usage was read.
        const std::uint32_t page = usage_extended_ ? first_usage_ >> 16 : global_.usage_page;
        layout_.usage_page = static_cast<USAGE>(page);
        layout_.usage = have_usage_ ? static_cast<USAGE>(first_usage_ & 0xFFFF) : 0;
    }
    ++depth_;
}

bool DescriptorParser::global_item(std::uint8_t tag, std::uint32_t value, std::size_t item_at) {
    switch (tag) {
    case UsagePage:
        global_.usage_page = value;
        break;
    case ReportSize:
        global_.report_size = value;
        break;
    case ReportCount:
        global_.report_count = value;
        break;
    case ReportId:
        // ID 0 is refused because the parser uses it for reports without an ID.
        if (value == 0 || value > 0xFF)
            return fail("report ID " + std::to_string(value) + " is out of 1..255", item_at);
        global_.report_id = static_cast<std::uint8_t>(value);
        layout_.numbered = true;
        break;
    case Push:
        if (pushed_.size() == kMaxPushDepth)
            return fail("Push nested too deep", item_at);
        pushed_.push_back(global_);
        break;
    case Pop:
        if (pushed_.empty())
            return fail("Pop without a Push", item_at);
        // The report ID is restored as well. A Push made before the first Report ID therefore
        // brings ID 0 back, and any bits added under it make finish refuse the descriptor.
        global_ = pushed_.back();
        pushed_.pop_back();
        break;
    default:
        break;
    }
    return true;
}

// Only the first usage before a main item counts; a 4-byte one carries its own usage page.
void DescriptorParser::local_item(std::uint8_t tag, std::uint32_t value, std::size_t length) {
    if (tag == Usage && !have_usage_) {
        have_usage_ = true;
        first_usage_ = value;
        usage_extended_ = length == 4;
    }
}

// Checks the descriptor as a whole and works out the report lengths.
bool DescriptorParser::finish() {
    if (depth_ != 0) {
        error_ = "a Collection is not closed";
        return false;
    }
    if (!have_top_level_) {
        error_ = "the report descriptor has no top-level collection";
        return false;
    }
    // This can be judged only at the end, since a Report ID may follow fields already counted
    // under ID 0.
    if (layout_.numbered && unnumbered_report_) {
        error_ = "reports without an ID in a descriptor that numbers its reports";
        return false;
    }
    if (layout_.numbered)
        layout_.reports.erase(0); // a Collection before the first Report ID may have made it
    layout_.input_length = length_of(layout_, &ReportBits::input);
    layout_.output_length = length_of(layout_, &ReportBits::output);
    layout_.feature_length = length_of(layout_, &ReportBits::feature);
    return true;
}

} // namespace

// An ID that has only input or feature bits gives false. HidDevice::write_report relies on this to
// refuse such an ID before it looks up the report's size.
bool ReportLayout::has_output_report(std::uint8_t id) const {
    auto it = reports.find(id);
    return it != reports.end() && it->second.output > 0;
}

bool parse_report_descriptor(const std::uint8_t* data, std::size_t size, ReportLayout& layout,
                             std::string& error) {
    // Starts from an empty layout, so that bits from an earlier parse into the same object are not
    // added to.
    layout = ReportLayout{};
    if (data == nullptr || size == 0) {
        error = "the report descriptor is empty";
        return false;
    }
    DescriptorParser parser(layout, error);
    std::size_t pos = 0;
    // Each item takes at least its prefix byte and checks its length against what is left, so the
    // loop ends and pos never passes size.
    while (pos < size)
        if (!parser.item(data, size, pos))
            return false;
    return parser.finish();
}

} // namespace win32::hid
