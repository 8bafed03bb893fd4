#include "protocol/Frames.h"

#include "link/ReaderLink.h"

#include <cctype>
#include <cstring>

void HexTextToBytes(int count, const char* text, int& outLength, BYTE* out) {
    outLength = 0;
    if (count < 0 || count > LINK_BUFFER_SIZE || (count > 0 && text == nullptr))
        return;
    char scratch[LINK_BUFFER_SIZE];
    for (int i = 0; i < count; ++i)
        scratch[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    const int n = count / 2;
    for (int i = 0; i < n; ++i) {
        int value = 0;
        for (int k = 0; k < 2; ++k) {
            unsigned char ch = static_cast<unsigned char>(scratch[2 * i + k]);
            int digit = ch >= 'A' ? ch - 55 : ch - 48;
            value = value * 16 + digit;
        }
        out[i] = static_cast<BYTE>(value & 0xFF);
    }
    outLength = n;
}

void WriteParameterDigits(char* at, int value) {
    auto digit = [](int nibble) { return static_cast<char>(nibble < 10 ? 0x30 + nibble : 0x37 + nibble); };
    at[0] = digit((value >> 4) & 0x0F);
    at[1] = digit(value & 0x0F);
}

void CReaderLink::BuildFrame(FrameMode payloadMode) {
    // Whatever writes a frame reports failure for a frame of length 0.
    m_nFrameLength = 0;
    BYTE scratch[LINK_BUFFER_SIZE];
    int length = 0;

    if (payloadMode == HexText) {
        const void* end = std::memchr(m_CommandBuffer, 0, sizeof(m_CommandBuffer));
        if (end == nullptr)
            return; // no terminating zero inside the buffer: reject
        const int count = static_cast<int>(static_cast<const BYTE*>(end) - m_CommandBuffer);
        HexTextToBytes(count, reinterpret_cast<const char*>(m_CommandBuffer), length, scratch);
        std::memset(m_CommandBuffer, 0, sizeof(m_CommandBuffer));
        std::memcpy(m_CommandBuffer, scratch, static_cast<std::size_t>(length));
    } else {
        HexTextToBytes(10, reinterpret_cast<const char*>(m_CommandBuffer), length, scratch);
        const int declared = scratch[1] * 256 + scratch[2];
        // The payload is read from positions 10 .. 7 + L and the check byte lands at 3 + L:
        // both must stay inside the buffer, and a length below 2 has no command bytes.
        if (declared < 2 || 7 + declared > LINK_BUFFER_SIZE - 1)
            return;
        std::memcpy(m_CommandBuffer, scratch, 5);
        std::memmove(m_CommandBuffer + 5, m_CommandBuffer + 10,
                     static_cast<std::size_t>(declared - 2));
        std::memset(m_CommandBuffer + 3 + declared, 0,
                    static_cast<std::size_t>(LINK_BUFFER_SIZE - 3 - declared));
        length = 3 + declared;
    }

    BYTE check = 0;
    for (int i = 0; i < length; ++i)
        check ^= m_CommandBuffer[i];
    m_CommandBuffer[length] = check;
    m_nFrameLength = length + 1;
}
