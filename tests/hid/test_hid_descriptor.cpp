/*
 * Checks the report descriptor parser against tables of bytes. shapes() holds good descriptors
 * with the layout each must give; two tests compare lengths and output IDs with it, and another
 * cuts the same bytes at every position. A separate table holds malformed descriptors, which must
 * fail and leave a text in the error string. The parser reports through a layout and an error
 * string, so each case starts with fresh ones.
 */
#include "platform/win32/hid_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using win32::hid::ReportLayout;

struct Shape {
    const char* name;
    Bytes descriptor;
    bool numbered;
    USAGE usage_page;
    USAGE usage;
    // Expected lengths in bytes: the largest report of the kind plus one byte for the ID, counted
    // even when the descriptor has no IDs. A kind without reports gives 0, not 1.
    USHORT input, output, feature;
};

const std::vector<Shape>& shapes() {
    // Fields are summed in bits before they become bytes. The keyboard input is 8 x 1 + 1 x 8 + 6
    // x 8 = 64 bits, so 8 + 1 = 9. In the push and pop entry the input is 12 + 12 = 24 bits, so 3
    // + 1 = 4; if Pop did not restore the globals, the second field would add 4 x 8 bits instead.
    // The mouse has a nested collection with usage 0x01, yet the outer 0x02 is expected.
    static const std::vector<Shape> table = {
        {"vendor 64/64 without IDs",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF,
          0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x09, 0x03, 0x91, 0x02, 0xC0},
         false,
         0xFF00,
         0x01,
         65,
         65,
         0},
        {"numbered reports: two inputs, an output and a feature",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x15, 0x00, 0x26,
          0xFF, 0x00, 0x85, 0x01, 0x95, 0x08, 0x09, 0x02, 0x81, 0x02, 0x85, 0x02,
          0x95, 0x20, 0x09, 0x03, 0x81, 0x02, 0x85, 0x03, 0x95, 0x10, 0x09, 0x04,
          0x91, 0x02, 0x85, 0x04, 0x95, 0x05, 0x09, 0x05, 0xB1, 0x02, 0xC0},
         true,
         0xFF00,
         0x01,
         33,
         17,
         6},
        {"boot keyboard: 8-byte input, LED output of 5 bits plus padding",
         {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
          0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
          0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91,
          0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00,
          0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0},
         false,
         0x01,
         0x06,
         9,
         2,
         0},
        {"128-byte reports with two-byte report counts",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x96,
          0x80, 0x00, 0x09, 0x02, 0x81, 0x02, 0x09, 0x03, 0x96, 0x80, 0x00, 0x91, 0x02, 0xC0},
         false,
         0xFF00,
         0x01,
         129,
         129,
         0},
        {"mouse: 3-byte input in a nested physical collection, no output",
         {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
          0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
          0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15,
          0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0},
         false,
         0x01,
         0x02,
         4,
         0,
         0},
        {"extended usage, 12-bit fields rounded up, push and pop restore the report size",
         {0x0B, 0x01, 0x00, 0x0C, 0x00, 0xA1, 0x01, 0x75, 0x0C, 0x95, 0x01, 0x81,
          0x02, 0xA4, 0x75, 0x08, 0x95, 0x04, 0x91, 0x02, 0xB4, 0x81, 0x02, 0xC0},
         false,
         0x0C,
         0x01,
         4,
         5,
         0},
        {"a long item is skipped",
         {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1,
          0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0},
         false,
         0xFF00,
         0x01,
         65,
         65,
         0},
    };
    return table;
}

TEST(HidDescriptor, ReportLengthsAndTopLevelUsageOfRealWorldShapes) {
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        ReportLayout layout;
        std::string error;
        // A shape that does not parse ends the test, since its layout would not be worth
        // comparing; the checks below can each fail without hiding the others.
        ASSERT_TRUE(win32::hid::parse_report_descriptor(shape.descriptor.data(),
                                                        shape.descriptor.size(), layout, error))
            << error;
        EXPECT_EQ(layout.numbered, shape.numbered);
        EXPECT_EQ(layout.usage_page, shape.usage_page);
        EXPECT_EQ(layout.usage, shape.usage);
        EXPECT_EQ(layout.input_length, shape.input);
        EXPECT_EQ(layout.output_length, shape.output);
        EXPECT_EQ(layout.feature_length, shape.feature);
    }
}

TEST(HidDescriptor, OutputReportIdsAreKnownPerReport) {
    ReportLayout layout;
    std::string error;
    // Index 1 is the numbered entry, so this test depends on the table order. Its report 3 is an
    // output, 1 and 2 are inputs and 4 is a feature.
    const Bytes& numbered = shapes()[1].descriptor;
    ASSERT_TRUE(
        win32::hid::parse_report_descriptor(numbered.data(), numbered.size(), layout, error));
    EXPECT_TRUE(layout.has_output_report(3));
    EXPECT_FALSE(layout.has_output_report(1)); // an input-only report
    EXPECT_FALSE(layout.has_output_report(0)); // no report goes without an ID here
}

TEST(HidDescriptor, MalformedDescriptorsFailWithAReason) {
    // In the oversized report both size and count are 0xFFFFFFFF, whose product wraps to 1 in 32
    // bits, so a narrow multiplication would let it pass. In the last entry each Input item adds
    // 0x8000 bytes, which fits alone, but the two share one report and make 65536, past the 65535
    // of a USHORT.
    const struct {
        const char* name;
        Bytes descriptor;
    } cases[] = {
        {"empty", {}},
        {"item cut short", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x26, 0xFF}},
        {"long item cut short", {0xFE, 0x08, 0x10, 0xAA}},
        {"End Collection first", {0xC0, 0x09, 0x01, 0xA1, 0x01, 0xC0}},
        {"collection left open", {0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
        {"no collection at all", {0x75, 0x08, 0x95, 0x40, 0x81, 0x02}},
        {"Pop without Push", {0xB4, 0x09, 0x01, 0xA1, 0x01, 0xC0}},
        {"report ID 0", {0x09, 0x01, 0xA1, 0x01, 0x85, 0x00, 0xC0}},
        {"report ID above 255", {0x09, 0x01, 0xA1, 0x01, 0x86, 0x00, 0x01, 0xC0}},
        {"a report without ID before numbered ones",
         {0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x01, 0x81, 0x02,
          0xC0}},
        {"a report larger than a 16-bit length can say",
         {0x09, 0x01, 0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81,
          0x02, 0xC0}},
        {"reports that add up past a 16-bit length",
         {0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x96, 0x00, 0x80, 0x81, 0x02, 0x81, 0x02, 0xC0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportLayout layout;
        std::string error;
        EXPECT_FALSE(win32::hid::parse_report_descriptor(c.descriptor.data(), c.descriptor.size(),
                                                         layout, error));
        EXPECT_FALSE(error.empty());
    }

    Bytes deep = {0x09, 0x01, 0xA1, 0x01};
    // 33 Push items without a Pop, in a collection that is properly closed. The search for "Push"
    // in the error shows that the refusal is about them and not about another rule.
    deep.insert(deep.end(), 33, 0xA4);
    deep.push_back(0xC0);
    ReportLayout layout;
    std::string error;
    EXPECT_FALSE(win32::hid::parse_report_descriptor(deep.data(), deep.size(), layout, error));
    EXPECT_NE(error.find("Push"), std::string::npos) << error;
}

// Every cut of a good descriptor and random bytes must end in a verdict, never a crash or a
// read past the end (the sanitizer builds watch the latter).
TEST(HidDescriptor, TruncatedAndRandomInputEndsInAVerdict) {
    // Either verdict is accepted, since random bytes may happen to be valid; only a refusal must
    // carry a text. Empty input gets one byte of storage, but the parser is still told the length
    // is 0.
    auto check = [](const Bytes& bytes) {
        // A copy of exactly the given length, so any read past it is out of bounds.
        auto copy = std::make_unique<std::uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
        std::copy(bytes.begin(), bytes.end(), copy.get());
        ReportLayout layout;
        std::string error;
        if (!win32::hid::parse_report_descriptor(copy.get(), bytes.size(), layout, error)) {
            EXPECT_FALSE(error.empty());
        }
    };
    // Each table entry ends with the End Collection that closes its outer collection, so every
    // shorter prefix, from 0 bytes to size - 1, must be refused.
    for (const Shape& shape : shapes())
        for (std::size_t n = 0; n < shape.descriptor.size(); ++n) {
            ReportLayout layout;
            std::string error;
            Bytes cut(shape.descriptor.begin(), shape.descriptor.begin() + n);
            check(cut);
            EXPECT_FALSE(win32::hid::parse_report_descriptor(cut.data(), cut.size(), layout, error))
                << shape.name << " cut at " << n;
        }
    // The fixed seed gives the same 5000 inputs on each run, so a failure can be repeated.
    std::mt19937 random(830);
    for (int round = 0; round < 5000; ++round) {
        Bytes bytes(random() % 48);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        check(bytes);
    }
}

} // namespace
