/*
 * Implements a UTF-16 string over std::u16string that tolerates bad arguments: positions and
 * counts out of range are clamped, ignored or answered with 0 or -1, and null text counts as empty
 * when assigned, appended or compared. The variadic formatters forward to their va_list forms,
 * which share win32::format_utf16. LoadString depends on a process-wide lookup that
 * set_string_table must have installed first.
 */
#include "platform/afx/cstring.h"

#include "platform/win32/text.h"

#include <algorithm>
#include <atomic>

// Copies exactly `length` units, zeros included, so `text` must hold that many.
CString::CString(const WCHAR* text, int length) {
    if (text != nullptr && length > 0)
        m_text.assign(text, static_cast<std::size_t>(length));
}

CString::CString(WCHAR ch, int repeat) {
    if (repeat > 0)
        m_text.assign(static_cast<std::size_t>(repeat), ch);
}

WCHAR CString::GetAt(int index) const {
    // An index equal to the length gives 0, as reading a terminator would.
    if (index < 0 || index >= GetLength())
        return 0;
    return m_text[static_cast<std::size_t>(index)];
}

void CString::SetAt(int index, WCHAR ch) {
    if (index >= 0 && index < GetLength())
        m_text[static_cast<std::size_t>(index)] = ch;
}

CString& CString::operator=(const WCHAR* text) {
    m_text = text == nullptr ? u"" : text;
    return *this;
}

CString& CString::operator+=(const CString& text) {
    m_text += text.m_text;
    return *this;
}

CString& CString::operator+=(const WCHAR* text) {
    if (text != nullptr)
        m_text += text;
    return *this;
}

CString& CString::operator+=(WCHAR ch) {
    // A zero is dropped, so appending a character cannot put a terminator inside the text.
    if (ch != 0)
        m_text += ch;
    return *this;
}

void CString::FormatV(const WCHAR* format, std::va_list args) {
    m_text = win32::format_utf16(format, args);
}

void CString::AppendFormatV(const WCHAR* format, std::va_list args) {
    m_text += win32::format_utf16(format, args);
}

void CString::Format(const WCHAR* format, ...) {
    std::va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const WCHAR* format, ...) {
    std::va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

int CString::Compare(const WCHAR* text) const {
    // Orders by UTF-16 code unit, without regard to locale or case.
    return m_text.compare(text == nullptr ? u"" : text);
}

CString CString::Left(int count) const {
    count = std::clamp(count, 0, GetLength());
    return CString(m_text.substr(0, static_cast<std::size_t>(count)));
}

CString CString::Mid(int first) const {
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const {
    first = std::clamp(first, 0, GetLength());
    // Needs `first` clamped already, or the upper bound could be negative. On "abcde", Mid(3, 10)
    // gives "de" and Mid(9, 1) becomes first 5, count 0: empty.
    count = std::clamp(count, 0, GetLength() - first);
    return CString(m_text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    return CString(m_text.substr(m_text.size() - static_cast<std::size_t>(count)));
}

int CString::Find(WCHAR ch, int start) const {
    // A start at the very end finds nothing, so an empty string always gives -1.
    if (start < 0 || start >= GetLength())
        return -1;
    std::size_t at = m_text.find(ch, static_cast<std::size_t>(start));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

// Grows the text with zeros but never shrinks it, and GetLength reports the grown size until
// ReleaseBuffer trims it. The pointer holds only until the string next changes its storage.
WCHAR* CString::GetBuffer(int minLength) {
    if (minLength > GetLength())
        m_text.resize(static_cast<std::size_t>(minLength));
    return m_text.data();
}

void CString::ReleaseBuffer(int newLength) {
    // A negative length means up to the first zero: "abc" written into GetBuffer(10) goes from 10
    // units back to 3. With no zero the whole length stays.
    if (newLength < 0) {
        std::size_t zero = m_text.find(u'\0');
        if (zero != std::u16string::npos)
            m_text.resize(zero);
    } else if (newLength <= GetLength()) {
        // Only ever shortens; a length beyond the current one is ignored.
        m_text.resize(static_cast<std::size_t>(newLength));
    }
}

namespace afx {
namespace {
std::atomic<StringLookup> g_string_table{nullptr};
}
void set_string_table(StringLookup lookup) {
    g_string_table = lookup;
}
} // namespace afx

BOOL CString::LoadString(UINT id) {
    // Loaded once, so the null test and the call use the same function even if another thread
    // replaces it meanwhile.
    afx::StringLookup lookup = afx::g_string_table.load();
    const WCHAR* text = lookup != nullptr ? lookup(id) : nullptr;
    // An unknown id, or no table, leaves the previous text in place.
    if (text == nullptr)
        return FALSE;
    m_text = text;
    return TRUE;
}

CString operator+(const CString& a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const CString& a, const WCHAR* b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const WCHAR* a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
bool operator==(const CString& a, const CString& b) {
    return a.str() == b.str();
}
// `b` ends at its first zero while `a` counts in full, so an `a` holding a zero, such as an
// untrimmed GetBuffer result, never matches.
bool operator==(const CString& a, const WCHAR* b) {
    return a.Compare(b) == 0;
}
bool operator==(const WCHAR* a, const CString& b) {
    return b.Compare(a) == 0;
}
bool operator!=(const CString& a, const CString& b) {
    return !(a == b);
}
bool operator!=(const CString& a, const WCHAR* b) {
    return !(a == b);
}
bool operator<(const CString& a, const CString& b) {
    return a.str() < b.str();
}
