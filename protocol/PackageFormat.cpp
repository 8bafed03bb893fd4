#include "protocol/PackageFormat.h"

#include "link/ReaderLink.h"
#include "protocol/CommandCatalogue.h"

#include <cstring>

void CopyTextToBytes(const CString& text, BYTE* out, int& count) {
    if (text.IsEmpty()) {
        out[0] = 0x00;
        count = 1;
        return;
    }
    const int n = text.GetLength() < 31 ? text.GetLength() : 31;
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<BYTE>(text.GetAt(i) & 0xFF);
    count = n;
}

int CReaderLink::SetPackageFormat(LinkKind kind, const CString& t1Start, const CString& t1End,
                                  int t1Suffix, const CString& t2Start, const CString& t2End,
                                  int t2Suffix, const CString& t3Start, const CString& t3End,
                                  int t3Suffix, int t1Enable, int t2Enable, int t3Enable) {
    ClearCommandText(CMD_SET_PACKAGE_FORMAT, nullptr);
    int p = RAW_PAYLOAD_TEXT_OFFSET;
    m_CommandBuffer[p++] = PACKAGE_TRACK_FORMAT_TAG;
    m_CommandBuffer[p++] = PACKAGE_TRACK_FORMAT_COUNT;
    // Each sentinel has room for exactly one byte: a longer text gives its first character.
    auto putSentinel = [this, &p](const CString& sentinel) {
        BYTE bytes[32] = {};
        int count = 0;
        CopyTextToBytes(sentinel, bytes, count);
        m_CommandBuffer[p++] = bytes[0];
    };
    auto putByte = [this, &p](int value) { m_CommandBuffer[p++] = static_cast<BYTE>(value & 0xFF); };
    putSentinel(t1Start);
    putSentinel(t1End);
    putByte(t1Suffix);
    putSentinel(t2Start);
    putSentinel(t2End);
    putByte(t2Suffix);
    putSentinel(t3Start);
    putSentinel(t3End);
    putByte(t3Suffix);
    putByte(PACKAGE_TRACK_ENABLE_TAG);
    putByte(PACKAGE_TRACK_ENABLE_COUNT);
    putByte(t1Enable);
    putByte(t2Enable);
    putByte(t3Enable);
    return RunExchange(kind, RawPayload, [](const BYTE*, int) {});
}
