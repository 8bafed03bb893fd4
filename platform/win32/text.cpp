/*
 * Formats printf-style UTF-16 text and converts between UTF-16 and UTF-8. The formatter walks the
 * format once, copying plain characters and reading the options of each conversion into a fresh
 * Spec. The conversion character then picks a helper that builds the bare text and leaves the
 * field width to pad_and_append. The helpers draw on one argument list, so the order of their
 * reads (width, precision, value) must not change. The two functions at global scope put the
 * result in a caller's buffer, or leave it empty when the text does not fit.
 */
#include "platform/win32/text.h"

#include <cstdint>

namespace win32 {

namespace {

// A negative precision means none was given, which differs from 0: a zero prints as "0" with %d
// and as nothing with %.0d.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alt = false;
    int width = 0;
    int precision = -1;
    int length = 0; // -2 hh, -1 h, 0 none, 1 l, 2 ll
};

// Widths only ever add: a body as long as the field or longer goes out whole. Left alignment beats
// the zero flag, and a precision switches zero fill off. For %#08x and 255 the body is "0xff", the
// fill is 4 and the prefix is 2, which gives "0x0000ff".
void pad_and_append(std::u16string& out, const std::u16string& body, const Spec& spec,
                    bool numeric) {
    int fill = spec.width - static_cast<int>(body.size());
    if (fill <= 0) {
        out += body;
        return;
    }
    if (spec.left) {
        out += body;
        out.append(static_cast<std::size_t>(fill), u' ');
    } else if (spec.zero && numeric && spec.precision < 0) {
        // Zeros go after a sign or a 0x prefix.
        std::size_t prefix = 0;
        if (!body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' '))
            prefix = 1;
        if (body.size() >= prefix + 2 && body[prefix] == u'0' &&
            (body[prefix + 1] == u'x' || body[prefix + 1] == u'X'))
            prefix += 2;
        out.append(body, 0, prefix);
        out.append(static_cast<std::size_t>(fill), u'0');
        out.append(body, prefix, std::u16string::npos);
    } else {
        out.append(static_cast<std::size_t>(fill), u' ');
        out += body;
    }
}

std::u16string digits(std::uint64_t value, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string text;
    // The lowest digit comes out first, so each one goes in at the front. Testing after the first
    // round makes 0 print as "0".
    do {
        text.insert(text.begin(), static_cast<char16_t>(set[value % base]));
        value /= base;
    } while (value != 0);
    return text;
}

// Digits past a value of 100000 are left unread, so a runaway width cannot overflow.
const WCHAR* parse_count(const WCHAR* p, int& value) {
    // The test comes before the multiplication, so the largest result is 99999 * 10 + 9 = 999999.
    while (*p >= u'0' && *p <= u'9' && value < 100000)
        value = value * 10 + (*p++ - u'0');
    return p;
}

// Flags may come in any order and repeat. A leading 0 is taken here, before the width is read, so
// %08d means zero fill with width 8.
const WCHAR* parse_flags(const WCHAR* p, Spec& spec) {
    for (;; ++p) {
        if (*p == u'-')
            spec.left = true;
        else if (*p == u'+')
            spec.plus = true;
        else if (*p == u' ')
            spec.space = true;
        else if (*p == u'0')
            spec.zero = true;
        else if (*p == u'#')
            spec.alt = true;
        else
            return p;
    }
}

// The argument list travels by pointer so that every helper takes its arguments from the one
// list, in the order the format names them.
const WCHAR* parse_width(const WCHAR* p, Spec& spec, std::va_list* args) {
    if (*p != u'*')
        return parse_count(p, spec.width);
    spec.width = va_arg(*args, int);
    // A negative width argument stands for the minus flag and a positive width: -6 pads on the
    // right to 6.
    if (spec.width < 0) {
        spec.left = true;
        spec.width = -spec.width;
    }
    return p + 1;
}

const WCHAR* parse_precision(const WCHAR* p, Spec& spec, std::va_list* args) {
    if (*p != u'.')
        return p;
    ++p;
    // A point with no digits after it means precision 0, so %.d acts like %.0d.
    spec.precision = 0;
    if (*p != u'*')
        return parse_count(p, spec.precision);
    // A negative argument needs no handling, since every user of the precision takes a value below
    // 0 as none given.
    spec.precision = va_arg(*args, int);
    return p + 1;
}

const WCHAR* parse_length(const WCHAR* p, Spec& spec) {
    if (*p == u'h') {
        spec.length = -1;
        if (*++p == u'h') {
            spec.length = -2;
            ++p;
        }
    } else if (*p == u'l') {
        spec.length = 1;
        if (*++p == u'l') {
            spec.length = 2;
            ++p;
        }
    }
    return p;
}

// Everything between '%' and the conversion character.
const WCHAR* parse_spec(const WCHAR* p, Spec& spec, std::va_list* args) {
    p = parse_flags(p, spec);
    p = parse_width(p, spec, args);
    p = parse_precision(p, spec, args);
    return parse_length(p, spec);
}

// A precision is the least number of digits; a zero with precision 0 prints no digit at all.
void apply_precision(std::u16string& body, const Spec& spec, bool is_zero) {
    // This runs before a sign or 0x is added, so the precision counts digits alone: %.3d of -5
    // gives "-005".
    if (spec.precision >= 0 && static_cast<int>(body.size()) < spec.precision)
        body.insert(0, static_cast<std::size_t>(spec.precision) - body.size(), u'0');
    if (spec.precision == 0 && is_zero)
        body.clear();
}

void format_signed(std::u16string& out, const Spec& spec, std::va_list* args) {
    // The argument must be read with the type it was passed as. A short or a char arrives widened
    // to int, so it is read as int and narrowed afterwards: %hhd of 200 prints -56.
    std::int64_t v = spec.length == 2   ? va_arg(*args, long long)
                     : spec.length == 1 ? va_arg(*args, long)
                                        : va_arg(*args, int);
    if (spec.length == -1)
        v = static_cast<short>(v);
    else if (spec.length == -2)
        v = static_cast<signed char>(v);
    // Negating the lowest 64-bit value directly would overflow. Adding 1 first keeps the negation
    // in range, and the 1 is put back once the value is unsigned: -5 becomes 4, then 5.
    std::uint64_t magnitude =
        v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    std::u16string body = digits(magnitude, 10, false);
    apply_precision(body, spec, v == 0);
    if (v < 0)
        body.insert(body.begin(), u'-');
    else if (spec.plus)
        body.insert(body.begin(), u'+');
    else if (spec.space)
        body.insert(body.begin(), u' ');
    pad_and_append(out, body, spec, true);
}

// %u %o %x %X, and %p as a full-width upper-case hex number.
void format_unsigned(std::u16string& out, WCHAR conversion, const Spec& spec, std::va_list* args) {
    std::uint64_t v;
    if (conversion == u'p')
        v = reinterpret_cast<std::uintptr_t>(va_arg(*args, void*));
    else
        v = spec.length == 2   ? va_arg(*args, unsigned long long)
            : spec.length == 1 ? va_arg(*args, unsigned long)
                               : va_arg(*args, unsigned int);
    if (spec.length == -1)
        v = static_cast<unsigned short>(v);
    else if (spec.length == -2)
        v = static_cast<unsigned char>(v);
    unsigned base = conversion == u'u' ? 10 : conversion == u'o' ? 8 : 16;
    bool upper = conversion == u'X' || conversion == u'p';
    std::u16string body = digits(v, base, upper);
    // Two hex digits for each byte of a pointer, so 16 digits where pointers have 8 bytes.
    if (conversion == u'p' && body.size() < 2 * sizeof(void*))
        body.insert(0, 2 * sizeof(void*) - body.size(), u'0');
    apply_precision(body, spec, v == 0);
    // A zero gets no 0x. Octal gains a 0 only if none leads already, and as this follows the
    // precision step, %#.0o of 0 still prints "0".
    if (spec.alt && v != 0 && base == 16)
        body.insert(0, upper ? u"0X" : u"0x");
    else if (spec.alt && base == 8 && (body.empty() || body[0] != u'0'))
        body.insert(body.begin(), u'0');
    pad_and_append(out, body, spec, true);
}

// %c takes a UTF-16 character, %C a narrow one.
void format_char(std::u16string& out, WCHAR conversion, const Spec& spec, std::va_list* args) {
    int v = va_arg(*args, int);
    std::u16string body;
    // Going through unsigned char stops sign extension: a char of -23 becomes 0x00E9, not 0xFFE9.
    char16_t ch = conversion == u'C' ? static_cast<char16_t>(static_cast<unsigned char>(v))
                                     : static_cast<char16_t>(v);
    // A zero character adds nothing to the text, but the width still applies: %3c gives three
    // spaces.
    if (ch != 0)
        body += ch;
    pad_and_append(out, body, spec, false);
}

// %s takes a UTF-16 string, %S a narrow UTF-8 one; the precision counts its code units.
void format_string(std::u16string& out, WCHAR conversion, const Spec& spec, std::va_list* args) {
    std::u16string body;
    if (conversion == u's') {
        const WCHAR* s = va_arg(*args, const WCHAR*);
        if (s == nullptr)
            s = u"(null)";
        for (int i = 0; s[i] != 0 && (spec.precision < 0 || i < spec.precision); ++i)
            body += s[i];
    } else {
        const char* s = va_arg(*args, const char*);
        if (s == nullptr)
            s = "(null)";
        // The bytes are cut to the precision before they are converted, while the width later
        // counts UTF-16 units. A cut inside a sequence leaves U+FFFD: %.1S of the bytes C3 A9 does
        // so.
        std::string narrow;
        for (int i = 0; s[i] != 0 && (spec.precision < 0 || i < spec.precision); ++i)
            narrow += s[i];
        body = utf8_to_utf16(narrow);
    }
    pad_and_append(out, body, spec, false);
}

void format_conversion(std::u16string& out, WCHAR conversion, const Spec& spec,
                       std::va_list* args) {
    switch (conversion) {
    case u'd':
    case u'i':
        format_signed(out, spec, args);
        break;
    case u'u':
    case u'o':
    case u'x':
    case u'X':
    case u'p':
        format_unsigned(out, conversion, spec, args);
        break;
    case u'c':
    case u'C':
        format_char(out, conversion, spec, args);
        break;
    case u's':
    case u'S':
        format_string(out, conversion, spec, args);
        break;
    default:
        // An unknown conversion is copied as it stands rather than guessed at.
        out += u'%';
        out += conversion;
        break;
    }
}

} // namespace

std::u16string format_utf16(const WCHAR* format, std::va_list args) {
    std::u16string out;
    if (format == nullptr)
        return out;
    std::va_list list;
    // The helpers need a pointer to the list, and where va_list is an array type a parameter of it
    // has decayed, so its address has the wrong type. A local copy avoids that. Leave the loop by
    // break, not return, so that va_end runs.
    va_copy(list, args);
    const WCHAR* p = format;
    while (*p != 0) {
        if (*p != u'%') {
            out += *p++;
            continue;
        }
        ++p;
        if (*p == u'%') {
            out += u'%';
            ++p;
            continue;
        }
        Spec spec;
        p = parse_spec(p, spec, &list);
        const WCHAR conversion = *p;
        // The format ended inside a conversion. Stepping on would pass the terminator, so the
        // unfinished part is dropped.
        if (conversion == 0)
            break;
        ++p;
        format_conversion(out, conversion, spec, &list);
    }
    va_end(list);
    return out;
}

std::u16string format_utf16(const WCHAR* format, ...) {
    std::va_list args;
    va_start(args, format);
    // This picks the va_list overload, because a match through the ellipsis ranks last; it does
    // not call itself.
    std::u16string text = format_utf16(format, args);
    va_end(args);
    return text;
}

// Counts UTF-16 units, so a surrogate pair counts as 2; null counts as 0.
std::size_t utf16_length(const WCHAR* text) {
    if (text == nullptr)
        return 0;
    return std::char_traits<char16_t>::length(text);
}

std::string utf16_to_utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i keeps the low half from being read again.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form, so U+FFFD takes its place.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // The lead byte holds the top bits and each later byte six more: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string utf16_to_utf8(const WCHAR* text) {
    return text == nullptr ? std::string() : utf16_to_utf8(std::u16string(text));
}

std::u16string utf8_to_utf16(const std::string& text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // This value stands when the byte cannot start a sequence, such as a stray continuation
        // byte.
        std::uint32_t cp = 0xFFFD;
        std::size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        bool valid = c < 0x80 || extra > 0;
        for (std::size_t k = 0; k < extra; ++k, ++i) {
            // Leaving here keeps i on the byte that did not fit, so it is decoded afresh: C3 41
            // gives U+FFFD and then "A".
            if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        if (!valid || cp > 0x10FFFF)
            cp = 0xFFFD;
        if (cp >= 0x10000) {
            // The reverse of the pairing above: 0x1F600 leaves 0xF600, whose upper bits 0x3D give
            // D83D and lower bits 0x200 give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

} // namespace win32

int vswprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, std::va_list args) {
    if (buffer == nullptr || count == 0)
        return -1;
    std::u16string text = win32::format_utf16(format, args);
    // The terminator needs a place too, so a count of 4 holds at most 3 units. Text that is too
    // long is not cut short: the buffer becomes an empty string.
    if (text.size() + 1 > count) {
        buffer[0] = 0;
        return -1;
    }
    text.copy(buffer, text.size());
    // copy writes no terminator, so it is added here.
    buffer[text.size()] = 0;
    return static_cast<int>(text.size());
}

int swprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, ...) {
    std::va_list args;
    va_start(args, format);
    int n = vswprintf_s(buffer, count, format, args);
    va_end(args);
    return n;
}
