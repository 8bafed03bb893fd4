#include "tools/probe/OutsideText.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr const char* CUT_MARK = "...";

// The length of the UTF-8 sequence starting at `at` and its code point; 0 when the bytes there
// are not UTF-8 (a stray continuation, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t Utf8At(const std::string& text, std::size_t at, std::uint32_t& code) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Characters beyond ASCII that a terminal acts on or that make text read otherwise than it is
// stored: the C1 controls, the directional marks, embeddings, overrides and isolates.
bool IsHiddenControl(std::uint32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::string EscapeOf(unsigned char c) {
    switch (c) {
    case 0x1B:
        return "\\e";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        return escaped;
    }
    }
}

} // namespace

std::string OutsideText(const std::string& text, std::size_t limit) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        std::string piece;
        std::size_t used = 1;
        std::uint32_t code = 0;
        if (c >= 0x20 && c < 0x7F) {
            piece = std::string(1, static_cast<char>(c));
        } else if (c < 0x80) {
            piece = EscapeOf(c);
        } else if ((used = Utf8At(text, at, code)) == 0) {
            used = 1;
            piece = EscapeOf(c);
        } else if (IsHiddenControl(code)) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(code));
            piece = escaped;
        } else {
            piece = text.substr(at, used);
        }
        if (out.size() + piece.size() > limit) {
            out += CUT_MARK;
            return out;
        }
        out += piece;
        at += used;
    }
    return out;
}
