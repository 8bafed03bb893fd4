/*
 * Pins the state of a newly made link and the text a single byte turns into, with no reader or
 * port involved. The first test reads the link's public fields directly, so a changed initial
 * value fails here before any transport is opened. The second compares ByteAsText with a small
 * table.
 */
#include "link/ReaderLink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(LinkRecord, StartsClosed) {
    auto link = std::make_unique<CReaderLink>();
    EXPECT_EQ(link->m_hDevice.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(link->m_hHidRead.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(link->m_pReaderThread, nullptr);
    EXPECT_EQ(link->m_pInterfaceDetail, nullptr);
    EXPECT_EQ(link->m_hNotifyWnd.load(), nullptr);
    EXPECT_EQ(link->m_bBackgroundRead, 0);
    EXPECT_EQ(link->m_bDeviceFound, 0);
    EXPECT_EQ(link->m_nFrameLength, 0);
    EXPECT_EQ(link->m_nAnswerLength, 0);
    EXPECT_TRUE(link->m_strReceived.IsEmpty());
    EXPECT_TRUE(link->m_strDevicePath.IsEmpty());
    for (BYTE b : link->m_AnswerBuffer)
        ASSERT_EQ(b, 0);
    // The stop event exists, auto reset and not signalled.
    EXPECT_EQ(WaitForSingleObject(link->m_StopEvent, 0), WAIT_TIMEOUT);
    // One SetEvent satisfies one wait: the first wait takes the signal and resets the event, so
    // the second times out.
    link->m_StopEvent.SetEvent();
    EXPECT_EQ(WaitForSingleObject(link->m_StopEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(link->m_StopEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(static_cast<int>(Hid), 0);
    EXPECT_EQ(static_cast<int>(Serial), 1);
    EXPECT_EQ(WM_CARD_DATA, 0x405u);
}

// The values sit at the edges: 0x80 must become U+0080, not a code page's character, and 0x00
// gives an empty string, not a NUL.
TEST(LinkText, EachByteIsTheOneCharacterOfItsValueAndZeroIsNothing) {
    const struct {
        BYTE value;
        std::u16string text;
    } cases[] = {{0x00, u""},       {0x01, u"\u0001"}, {0x25, u"%"},
                 {0x7F, u"\u007F"}, {0x80, u"\u0080"}, {0xFF, u"\u00FF"}};
    for (const auto& c : cases)
        EXPECT_EQ(ByteAsText(c.value).str(), c.text) << "byte " << int(c.value);
}

} // namespace
