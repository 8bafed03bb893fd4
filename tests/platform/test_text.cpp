/*
 * Checks the UTF-16 text layer: CString formatting and joining, formatting into fixed buffers, and
 * conversion to and from UTF-8. Expected results are written as UTF-16 literals and compared in
 * full, so padding and line ends count too. The edge cases show what happens at the limits: text
 * that doesn't fit empties the buffer, and malformed UTF-8 becomes replacement characters.
 */
#include "platform/afx/afx.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, FormatsTheConversionsTheProgramUses) {
    struct Case {
        std::u16string expected;
        CString actual;
    };
    auto fmt = [](const WCHAR* format, auto... args) {
        CString s;
        s.Format(format, args...);
        return s;
    };
    // In %.4X the 4 is a minimum number of digits: 0x511 is padded to "0511", while 0xABCDE keeps
    // all five. A %c given 0 adds nothing to the string.
    const Case cases[] = {
        {u"COM3_115200", fmt(_T("COM%d_%d"), 3, 115200)},
        {u"-42", fmt(_T("%d"), -42)},
        {u"VID_4E7A  PID_0131", fmt(_T("VID_%.4X  PID_%.4X"), 0x4E7A, 0x0131)},
        {u"PID_0511", fmt(_T("PID_%.4X"), 0x511)},
        {u"ABCDE", fmt(_T("%.4X"), 0xABCDE)},
        {u"Device Connected. COM3", fmt(_T("%s COM%d"), _T("Device Connected."), 3)},
        {u"%", fmt(_T("%c"), 0x25)},
        {u"\u00e9", fmt(_T("%c"), 0xE9)},
        {u"", fmt(_T("%c"), 0)},
        {u"100%", fmt(_T("%d%%"), 100)},
        {u"  7|7  |007", fmt(_T("%3d|%-3d|%03d"), 7, 7, 7)},
        {u"ff FF 0x1f", fmt(_T("%x %X %#x"), 255u, 255u, 31u)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual.str(), c.expected);
}

TEST(Text, AppendFormatAndOperatorsBuildMultiLineMessages) {
    CString text(_T("Get Version"));
    text += _T(" ...OK!");
    text.AppendFormat(_T("\r\n%s"), _T("next"));
    text += static_cast<WCHAR>(u'!');
    EXPECT_EQ(text, _T("Get Version ...OK!\r\nnext!"));
    // 11 for "Get Version", 7 for " ...OK!", 2 for the line end, 4 for "next" and 1 for "!".
    EXPECT_EQ(text.GetLength(), 25);
    EXPECT_FALSE(text.IsEmpty());
    text.Empty();
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(text.GetString()[0], 0);
    EXPECT_EQ(CString(_T("ab")) + _T("c"), CString(_T("abc")));
    EXPECT_NE(CString(_T("ab")), _T("abc"));
    // Index 5 lies past the three characters and reads as 0.
    EXPECT_EQ(CString(_T("abc")).GetAt(5), 0);
}

TEST(Text, SwprintfFitsTheBufferOrEmptiesIt) {
    WCHAR buffer[50];
    EXPECT_EQ(swprintf_s(buffer, _T("Device Connected. COM%d_%d"), 10, 115200), 30);
    EXPECT_EQ(std::u16string(buffer), u"Device Connected. COM10_115200");
    WCHAR small[8];
    // Eight characters and the terminator need nine places and the buffer has eight, so the result
    // is -1 and an empty string, not a shortened one.
    EXPECT_EQ(swprintf_s(small, _T("%s"), _T("12345678")), -1);
    EXPECT_EQ(small[0], 0);
    // Seven characters and the terminator fill the eight places exactly.
    EXPECT_EQ(swprintf_s(small, 8, _T("%s"), _T("1234567")), 7);
}

TEST(Text, Utf8RoundTripsAndRepairsBrokenInput) {
    // The last character lies outside the 16-bit range, so the round trip also covers a surrogate
    // pair.
    const std::u16string text = u"COM1 \u00e9\u20ac\U0001F600";
    EXPECT_EQ(win32::utf8_to_utf16(win32::utf16_to_utf8(text)), text);
    EXPECT_EQ(win32::utf8_to_utf16("a\xff"), u"a\uFFFD");
    // These are the first two bytes of a three-byte character; together they give one replacement
    // character, not two.
    EXPECT_EQ(win32::utf8_to_utf16("\xe2\x82"), u"\uFFFD");
}

} // namespace
