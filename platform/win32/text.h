// UTF-16 text: printf-style formatting and conversions to and from UTF-8 (POSIX paths).
#pragma once

#include "platform/win32/types.h"

#include <cstdarg>
#include <cstddef>
#include <string>

namespace win32 {

// printf-style formatting into UTF-16, as the wide C runtime of Windows does it: %s takes a
// UTF-16 string, %S a narrow one, %c one UTF-16 character (a 0 character adds nothing).
// Supported: flags "-+ 0#", width and precision (digits or *), length h hh l ll, and the
// conversions d i u o x X c C s S p %.
std::u16string format_utf16(const WCHAR* format, std::va_list args);
std::u16string format_utf16(const WCHAR* format, ...);

std::size_t utf16_length(const WCHAR* text);
std::string utf16_to_utf8(const std::u16string& text);
std::string utf16_to_utf8(const WCHAR* text);
std::u16string utf8_to_utf16(const std::string& text);

} // namespace win32

// Formats into a buffer of `count` characters. Text that does not fit is not cut: the buffer is
// emptied and -1 returned, as the secure variant on Windows does when it does not abort.
int vswprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, std::va_list args);
int swprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, ...);

template <std::size_t N> int swprintf_s(WCHAR (&buffer)[N], const WCHAR* format, ...) {
    std::va_list args;
    va_start(args, format);
    int n = vswprintf_s(buffer, N, format, args);
    va_end(args);
    return n;
}
