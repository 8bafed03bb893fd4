/*
 * Checks how a command written as hex text turns into the bytes of a request. A test puts text
 * into the fixture's buffer, may patch raw bytes in behind it, builds the frame in that same
 * buffer and then reads back the length and the bytes. That order matters, because writing the
 * text clears the whole buffer first. A frame ends in a check byte, the XOR of the bytes before
 * it, and a length of 0 means the text was refused and left as it was. The tests without the
 * fixture cover the two hex helpers on their own.
 */
#include "protocol/CommandCatalogue.h"
#include "protocol/Frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using BYTE = std::uint8_t;
using Bytes = std::vector<BYTE>;

// A command buffer as the link has one, and the length of the frame last built in it.
struct CommandBuffer {
    // Holds the text before BuildFrame and the finished frame after it, so building twice without
    // writing new text would convert the frame itself.
    BYTE m_CommandBuffer[FRAME_BUFFER_SIZE] = {};
    int m_nFrameLength = 0;
    void BuildFrame(FrameMode mode) { m_nFrameLength = BuildFrameInPlace(m_CommandBuffer, mode); }
};

struct FrameFixture : ::testing::Test {
    std::unique_ptr<CommandBuffer> link = std::make_unique<CommandBuffer>();

    // Clears the buffer and then copies the text with its terminating zero. The text must be
    // shorter than the buffer, and any raw payload has to be written after this call.
    void put_text(const std::string& text) {
        std::memset(link->m_CommandBuffer, 0, sizeof(link->m_CommandBuffer));
        std::memcpy(link->m_CommandBuffer, text.c_str(), text.size() + 1);
    }
    Bytes frame() const {
        return Bytes(link->m_CommandBuffer, link->m_CommandBuffer + link->m_nFrameLength);
    }
    // The hex text is longer than the frame made from it: 10 characters become 5 bytes and a check
    // byte. The leftover characters have to be cleared, which this verifies up to the end of the
    // buffer.
    bool zeros_after_frame() const {
        for (int i = link->m_nFrameLength; i < FRAME_BUFFER_SIZE; ++i)
            if (link->m_CommandBuffer[i] != 0)
                return false;
        return true;
    }
    // A command's text: its template with the parameter digits written after it.
    void put_command(const char* tpl, int parameter, bool has_parameter) {
        std::memset(link->m_CommandBuffer, 0, sizeof(link->m_CommandBuffer));
        std::strcpy(reinterpret_cast<char*>(link->m_CommandBuffer), tpl);
        // The digits start where the template's terminating zero was; the buffer was cleared
        // beforehand, so the longer text still ends in a zero.
        if (has_parameter)
            WriteParameterDigits(reinterpret_cast<char*>(link->m_CommandBuffer) + std::strlen(tpl),
                                 parameter);
    }
};

TEST_F(FrameFixture, EveryCatalogueRequestComesOutByteForByte) {
    struct Case {
        const char* tpl;
        int parameter;
        bool has_parameter;
        Bytes expected;
    };
    // The version request shows the layout: 1B, the length 00 02 counting the two command bytes 25
    // 21, then the check byte 1B ^ 00 ^ 02 ^ 25 ^ 21 = 1D. A one-byte parameter raises the length
    // to 3. Only the low 8 bits of a parameter survive, so 261 (0x105) gives the same frame as 5,
    // and -1 the same as 255.
    const Case cases[] = {
        {CMD_GET_FIRMWARE_VERSION, 0, false, {0x1B, 0x00, 0x02, 0x25, 0x21, 0x1D}},
        {CMD_SET_OUTPUT_INTERFACE, 0, true, {0x1B, 0x00, 0x03, 0x10, 0x16, 0x00, 0x1E}},
        {CMD_SET_OUTPUT_INTERFACE, 1, true, {0x1B, 0x00, 0x03, 0x10, 0x16, 0x01, 0x1F}},
        {CMD_SET_OUTPUT_INTERFACE, 2, true, {0x1B, 0x00, 0x03, 0x10, 0x16, 0x02, 0x1C}},
        {CMD_SET_READ_MODE, 0, true, {0x1B, 0x00, 0x03, 0x10, 0x18, 0x00, 0x10}},
        {CMD_SET_READ_MODE, 1, true, {0x1B, 0x00, 0x03, 0x10, 0x18, 0x01, 0x11}},
        {CMD_GET_CONFIGURATION, 0, false, {0x1B, 0x00, 0x02, 0x10, 0x19, 0x10}},
        {CMD_RESET_CONFIGURATION, 0, false, {0x1B, 0x00, 0x02, 0x10, 0x21, 0x28}},
        {CMD_SET_READER_BAUD_RATE, 0, true, {0x1B, 0x00, 0x03, 0x25, 0x12, 0x00, 0x2F}},
        {CMD_SET_READER_BAUD_RATE, 1, true, {0x1B, 0x00, 0x03, 0x25, 0x12, 0x01, 0x2E}},
        {CMD_SET_READER_BAUD_RATE, 2, true, {0x1B, 0x00, 0x03, 0x25, 0x12, 0x02, 0x2D}},
        {CMD_SET_READER_BAUD_RATE, 3, true, {0x1B, 0x00, 0x03, 0x25, 0x12, 0x03, 0x2C}},
        {CMD_SET_READER_BAUD_RATE, 4, true, {0x1B, 0x00, 0x03, 0x25, 0x12, 0x04, 0x2B}},
        {CMD_SET_READER_BAUD_RATE, 5, true, {0x1B, 0x00, 0x03, 0x25, 0x12, 0x05, 0x2A}},
        {CMD_SET_READER_BAUD_RATE, 261, true, {0x1B, 0x00, 0x03, 0x25, 0x12, 0x05, 0x2A}},
        {CMD_SET_DATA_ERROR_OUTPUT,
         0,
         true,
         {0x1B, 0x00, 0x05, 0x10, 0x1A, 0x2C, 0x01, 0x00, 0x39}},
        {CMD_SET_DATA_ERROR_OUTPUT,
         1,
         true,
         {0x1B, 0x00, 0x05, 0x10, 0x1A, 0x2C, 0x01, 0x01, 0x38}},
        {CMD_SET_DATA_ERROR_OUTPUT,
         255,
         true,
         {0x1B, 0x00, 0x05, 0x10, 0x1A, 0x2C, 0x01, 0xFF, 0xC6}},
        {CMD_SET_DATA_ERROR_OUTPUT,
         -1,
         true,
         {0x1B, 0x00, 0x05, 0x10, 0x1A, 0x2C, 0x01, 0xFF, 0xC6}},
        {CMD_GET_DATA_ERROR_OUTPUT, 0, false, {0x1B, 0x00, 0x02, 0x10, 0x1B, 0x12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tpl) + " p=" + std::to_string(c.parameter));
        // Garbage left by an earlier command must not leak into the frame.
        std::memset(link->m_CommandBuffer, 0x5A, sizeof(link->m_CommandBuffer));
        put_command(c.tpl, c.parameter, c.has_parameter);
        link->BuildFrame(HexText);
        EXPECT_EQ(link->m_nFrameLength, static_cast<int>(c.expected.size()));
        EXPECT_EQ(frame(), c.expected);
        EXPECT_TRUE(zeros_after_frame());
    }
}

TEST(ParameterDigits, LowEightBitsInUpperCase) {
    const std::pair<int, const char*> cases[] = {{0, "00"},   {1, "01"},  {0x2C, "2C"}, {255, "FF"},
                                                 {256, "00"}, {-1, "FF"}, {0x1AB, "AB"}};
    for (auto [value, digits] : cases) {
        // Room for two digits and the zero that the string comparison needs.
        char text[3] = {};
        WriteParameterDigits(text, value);
        EXPECT_STREQ(text, digits) << value;
    }
}

// Two characters make one byte, the first being worth 16 times the second. Characters outside the
// hex range are not refused but given a value that follows from their code, as the last two rows
// show.
TEST(HexText, ConvertsPairwiseWhateverTheCase) {
    struct Case {
        std::string text;
        Bytes expected;
    };
    const Case cases[] = {
        {"1b", {0x1B}}, {"1B", {0x1B}}, {"1B0", {0x1B}}, // an odd last character is dropped
        {"", {}},       {"a", {}},      {"fF00aA", {0xFF, 0x00, 0xAA}},
        {"G0", {0x00}}, // 'G' is worth 16: (16 * 16 + 0) mod 256
        {":0", {0xA0}}, // ':' is worth 10
    };
    for (const Case& c : cases) {
        BYTE out[8];
        // The fill value makes a write past the end visible. The longest result is 3 bytes, so
        // out[n] still lies inside the 8.
        std::memset(out, 0xEE, sizeof(out));
        int n = -1;
        HexTextToBytes(static_cast<int>(c.text.size()), c.text.c_str(), n, out);
        ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.text;
        EXPECT_EQ(Bytes(out, out + n), c.expected) << c.text;
        EXPECT_EQ(out[n], 0xEE) << "wrote past its count: " << c.text;
    }
}

// 3000 characters are the most accepted here, giving 1500 bytes; 3002 and a negative count must
// set the output count to 0.
TEST(HexText, RejectsCountsOutsideTheBuffer) {
    std::string text(3002, 'A');
    BYTE out[1600] = {};
    int n = -1;
    HexTextToBytes(3002, text.c_str(), n, out);
    EXPECT_EQ(n, 0);
    HexTextToBytes(-4, text.c_str(), n, out);
    EXPECT_EQ(n, 0);
    // Has to come before the accepted call: converting any of the text would have put 0xAA here,
    // so the zero shows that the refused calls wrote nothing.
    EXPECT_EQ(out[0], 0);
    HexTextToBytes(3000, text.c_str(), n, out);
    EXPECT_EQ(n, 1500);
}

// The XOR over no bytes at all is 0, and the frame still has its check byte, so the length is 1
// and not 0, which would mean refusal.
TEST_F(FrameFixture, EmptyTextIsAFrameOfJustTheCheckByte) {
    put_text("");
    link->BuildFrame(HexText);
    EXPECT_EQ(link->m_nFrameLength, 1);
    EXPECT_EQ(link->m_CommandBuffer[0], 0x00);
}

// 1B ^ 1B is 0, and that zero belongs to the frame. The length must come from the count, since
// looking for the first zero byte would lose it.
TEST_F(FrameFixture, BytesThatXorToZeroCarryCheckByteZero) {
    put_text("1B1B");
    link->BuildFrame(HexText);
    EXPECT_EQ(frame(), (Bytes{0x1B, 0x1B, 0x00}));
}

// The buffer is filled to its last byte, so the text has no end to find. The build must refuse
// without converting the part it has read.
TEST_F(FrameFixture, TextWithoutTerminatingZeroIsRejectedUntouched) {
    std::memset(link->m_CommandBuffer, '1', sizeof(link->m_CommandBuffer));
    link->BuildFrame(HexText);
    EXPECT_EQ(link->m_nFrameLength, 0);
    for (BYTE b : link->m_CommandBuffer)
        ASSERT_EQ(b, '1');
}

// 2998 characters become 1499 bytes, and the check byte at index 1499 makes 1500.
TEST_F(FrameFixture, LongestTextStillFits) {
    std::string text(2998, 'F');
    put_text(text);
    link->BuildFrame(HexText);
    EXPECT_EQ(link->m_nFrameLength, 1500);
    // An odd number of 0xFF bytes XOR to 0xFF.
    EXPECT_EQ(link->m_CommandBuffer[1499], 0xFF);
}

// The header is 10 hex characters and the payload is raw, so only the header shrinks, to 5 bytes,
// and the payload moves down behind it. The length 0x12 is 18: two command bytes and 16 of
// payload. With the three bytes up to the length and the check byte, that makes 22. The 0x77
// filler starts at 26, right after the payload.
TEST_F(FrameFixture, RawPayloadMovesThePayloadBehindTheHeader) {
    put_text(CMD_SET_PACKAGE_FORMAT);
    const BYTE payload[16] = {0x2A, 0x09, 0x25, 0x3F, 0x03, 0x3B, 0x3F, 0x03,
                              0x2B, 0x3F, 0x03, 0x2B, 0x03, 0x01, 0x01, 0x01};
    std::memcpy(link->m_CommandBuffer + RAW_PAYLOAD_TEXT_OFFSET, payload, sizeof(payload));
    // Whatever the caller left past the declared payload is cleared.
    std::memset(link->m_CommandBuffer + 26, 0x77, 40);
    link->BuildFrame(RawPayload);
    EXPECT_EQ(link->m_nFrameLength, 22);
    EXPECT_EQ(frame(), (Bytes{0x1B, 0x00, 0x12, 0x10, 0x17, 0x2A, 0x09, 0x25, 0x3F, 0x03, 0x3B,
                              0x3F, 0x03, 0x2B, 0x3F, 0x03, 0x2B, 0x03, 0x01, 0x01, 0x01, 0x0D}));
    EXPECT_TRUE(zeros_after_frame());
}

// The length 3 covers the two command bytes and one raw byte, the 01 written at offset 10. The
// value 7 must be handled like RawPayload, so the mode is in effect tested against zero.
TEST_F(FrameFixture, AnyNonZeroModeCountsAsRawPayload) {
    put_text("1B00031016");
    link->m_CommandBuffer[10] = 0x01;
    link->BuildFrame(static_cast<FrameMode>(7));
    EXPECT_EQ(frame(), (Bytes{0x1B, 0x00, 0x03, 0x10, 0x16, 0x01, 0x1F}));
}

TEST_F(FrameFixture, RawPayloadHeadersThatCannotFitAreRejected) {
    // Lengths 1 and 0 are too small to cover the two command bytes. 0xFFFF is far too big, and
    // 0x0BB1 is 2993, which would need index 7 + 2993 = 3000, just past the last one, 2999.
    const char* headers[] = {"1B00011017", "1B00001017", "1BFFFF1017", "1B0BB11017"};
    for (const char* header : headers) {
        put_text(header);
        std::memset(link->m_CommandBuffer + 10, 0x33, FRAME_BUFFER_SIZE - 10);
        link->BuildFrame(RawPayload);
        EXPECT_EQ(link->m_nFrameLength, 0) << header;
        // The first and last bytes stand for the whole buffer: a refused header must leave both
        // the text and what lies behind it as they were.
        EXPECT_EQ(link->m_CommandBuffer[0], '1') << header;
        EXPECT_EQ(link->m_CommandBuffer[FRAME_BUFFER_SIZE - 1], 0x33) << header;
    }
    // The largest payload that fits: read up to 7 + L = 2999.
    put_text("1B0BB01017");
    link->BuildFrame(RawPayload);
    // The length 0x0BB0 is 2992, so the payload is read up to index 2999. The finished frame is
    // shorter, 3 + 2992 + 1 = 2996 bytes, because the header has shrunk.
    EXPECT_EQ(link->m_nFrameLength, 3 + 0x0BB0 + 1);
}

} // namespace
