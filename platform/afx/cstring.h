// CString: a UTF-16 string with the operations the program uses.
#pragma once

#include "platform/win32/types.h"

#include <cstdarg>
#include <string>

class CString {
public:
    CString() = default;
    CString(const WCHAR* text) : m_text(text == nullptr ? u"" : text) {}
    CString(const WCHAR* text, int length);
    CString(WCHAR ch, int repeat = 1);
    CString(const std::u16string& text) : m_text(text) {}

    int GetLength() const { return static_cast<int>(m_text.size()); }
    BOOL IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }

    const WCHAR* GetString() const { return m_text.c_str(); }
    operator LPCWSTR() const { return m_text.c_str(); }
    const std::u16string& str() const { return m_text; }

    WCHAR GetAt(int index) const;
    WCHAR operator[](int index) const { return GetAt(index); }
    void SetAt(int index, WCHAR ch);

    CString& operator=(const WCHAR* text);
    CString& operator+=(const CString& text);
    CString& operator+=(const WCHAR* text);
    CString& operator+=(WCHAR ch);

    // %c of a byte value v gives the one character U+00vv; of 0 gives nothing.
    void Format(const WCHAR* format, ...);
    void AppendFormat(const WCHAR* format, ...);
    void FormatV(const WCHAR* format, std::va_list args);
    void AppendFormatV(const WCHAR* format, std::va_list args);

    int Compare(const WCHAR* text) const;
    CString Left(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Right(int count) const;
    int Find(WCHAR ch, int start = 0) const;

    // A writable buffer of at least minLength characters plus a terminating zero;
    // ReleaseBuffer(-1) takes the length up to the first zero.
    WCHAR* GetBuffer(int minLength = 0);
    void ReleaseBuffer(int newLength = -1);

    // Loads a string resource by id (see the string table seam below).
    BOOL LoadString(UINT id);

private:
    std::u16string m_text;
};

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, const WCHAR* b);
CString operator+(const WCHAR* a, const CString& b);
bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, const WCHAR* b);
bool operator==(const WCHAR* a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, const WCHAR* b);
bool operator<(const CString& a, const CString& b);

namespace afx {
// The program's string table: resources register their strings here before they are loaded.
typedef const WCHAR* (*StringLookup)(UINT id);
void set_string_table(StringLookup lookup);
} // namespace afx
