/*
 * Turns command text into the bytes of a request frame inside one buffer of FRAME_BUFFER_SIZE
 * bytes. LoadCommandText puts the text there, a raw payload may be added behind it, and
 * BuildFrameInPlace then replaces the text with bytes and appends the check byte. Each load allows
 * one build, because afterwards the buffer holds a frame and no longer text.
 */
#include "protocol/Frames.h"

#include "protocol/CommandCatalogue.h"

#include <cctype>
#include <cstring>

void HexTextToBytes(int count, const char* text, int& outLength, std::uint8_t* out) {
    outLength = 0;
    // The upper limit also protects scratch, which holds exactly that many characters.
    if (count < 0 || count > FRAME_BUFFER_SIZE || (count > 0 && text == nullptr))
        return;
    char scratch[FRAME_BUFFER_SIZE];
    for (int i = 0; i < count; ++i)
        scratch[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    const int n = count / 2;
    for (int i = 0; i < n; ++i) {
        int value = 0;
        for (int k = 0; k < 2; ++k) {
            unsigned char ch = static_cast<unsigned char>(scratch[2 * i + k]);
            // 'C' gives 67 - 55 = 12 and '9' gives 57 - 48 = 9, so "2C" becomes 2 * 16 + 12 = 44.
            int digit = ch >= 'A' ? ch - 55 : ch - 48;
            value = value * 16 + digit;
        }
        out[i] = static_cast<std::uint8_t>(value & 0xFF);
    }
    outLength = n;
}

void WriteParameterDigits(char* at, int value) {
    auto digit = [](int nibble) {
        return static_cast<char>(nibble < 10 ? 0x30 + nibble : 0x37 + nibble);
    };
    at[0] = digit((value >> 4) & 0x0F);
    at[1] = digit(value & 0x0F);
}

void LoadCommandText(std::uint8_t* buffer, const char* templateText, const int* parameter) {
    std::memset(buffer, 0, FRAME_BUFFER_SIZE);
    const std::size_t length = std::strlen(templateText);
    std::memcpy(buffer, templateText, length + 1);
    // The digits overwrite the copied terminating zero; the cleared bytes behind them end the
    // longer text.
    if (parameter != nullptr)
        WriteParameterDigits(reinterpret_cast<char*>(buffer) + length, *parameter);
}

namespace {

int HexTextFrameBody(std::uint8_t* buffer) {
    const void* end = std::memchr(buffer, 0, FRAME_BUFFER_SIZE);
    if (end == nullptr)
        return -1; // no terminating zero inside the buffer: reject
    const int count = static_cast<int>(static_cast<const std::uint8_t*>(end) - buffer);
    std::uint8_t scratch[FRAME_BUFFER_SIZE];
    int length = 0;
    HexTextToBytes(count, reinterpret_cast<const char*>(buffer), length, scratch);
    // The text is twice as long as its bytes, so its tail must be cleared.
    std::memset(buffer, 0, FRAME_BUFFER_SIZE);
    std::memcpy(buffer, scratch, static_cast<std::size_t>(length));
    return length;
}

int RawPayloadFrameBody(std::uint8_t* buffer) {
    std::uint8_t header[5];
    int length = 0;
    HexTextToBytes(RAW_PAYLOAD_TEXT_OFFSET, reinterpret_cast<const char*>(buffer), length, header);
    // For the header "1B00121017" this is 0x0012 = 18: two command bytes and 16 payload bytes. The
    // payload moves from position 10 to 5, the check byte lands at 21 and the frame is 22 bytes
    // long.
    const int declared = header[1] * 256 + header[2];
    // The payload is read from positions 10 .. 7 + L and the check byte lands at 3 + L: both
    // must stay inside the buffer, and a length below 2 has no command bytes.
    if (declared < 2 || 7 + declared > FRAME_BUFFER_SIZE - 1)
        return -1;
    std::memcpy(buffer, header, 5);
    // Source and target can overlap, which memmove allows and memcpy does not.
    std::memmove(buffer + 5, buffer + RAW_PAYLOAD_TEXT_OFFSET,
                 static_cast<std::size_t>(declared - 2));
    std::memset(buffer + 3 + declared, 0,
                static_cast<std::size_t>(FRAME_BUFFER_SIZE - 3 - declared));
    return 3 + declared;
}

} // namespace

int BuildFrameInPlace(std::uint8_t* buffer, FrameMode payloadMode) {
    const int length =
        payloadMode == HexText ? HexTextFrameBody(buffer) : RawPayloadFrameBody(buffer);
    if (length < 0)
        return 0;
    // The check byte is the XOR of the bytes before it: 1B 00 02 25 21 gives 1D, for a frame of
    // six bytes.
    std::uint8_t check = 0;
    for (int i = 0; i < length; ++i)
        check ^= buffer[i];
    buffer[length] = check;
    return length + 1;
}

std::vector<std::uint8_t> BuildRequestFrame(const char* templateText, const int* parameter) {
    std::vector<std::uint8_t> buffer(FRAME_BUFFER_SIZE);
    LoadCommandText(buffer.data(), templateText, parameter);
    // A rejected text has length 0 and so gives an empty vector.
    buffer.resize(static_cast<std::size_t>(BuildFrameInPlace(buffer.data(), HexText)));
    return buffer;
}

void CopyTextToBytes(const char16_t* text, int length, std::uint8_t* out, int& count) {
    if (length <= 0) {
        out[0] = 0x00;
        count = 1;
        return;
    }
    // No terminating zero is added, so the caller must go by count.
    const int n = length < 31 ? length : 31;
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    count = n;
}
