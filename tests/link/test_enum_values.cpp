// Values a caller may pass outside the named transports and frame modes. Both enums have a fixed
// underlying type, so every int is a valid value of them: the sanitizer build (which checks each
// load of an enum) must stay quiet here, and the link must treat the values as documented.
#include "tests/link/link_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int kCom = 3;

// Read back through the enum type, so the compiler cannot fold the value away and the
// sanitizer sees a real load of it.
LinkKind kind_two() {
    volatile LinkKind kind = static_cast<LinkKind>(2);
    return kind;
}

TEST(EnumValues, KindTwoFailsEveryCommandCleanlyAndSendsNothing) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "count of frames it received");
    linktest::LinkRig rig({.com = kCom});
    CReaderLink& link = *rig.link;
    ASSERT_EQ(link.OpenSerial(kCom, 115200), 1);
    link.SetSerialTimeouts(100, 200, 200, 100, 100);
    const std::size_t frames = rig.reader().frames_received().size();

    CString text(_T("kept"));
    int value = 42;
    const std::vector<std::pair<const char*, std::function<int()>>> commands = {
        {"SetReadMode", [&] { return link.SetReadMode(kind_two(), 1); }},
        {"GetFirmwareVersion", [&] { return link.GetFirmwareVersion(kind_two(), text); }},
        {"ResetConfiguration", [&] { return link.ResetConfiguration(kind_two()); }},
        {"GetDataErrorOutput", [&] { return link.GetDataErrorOutput(kind_two(), value); }},
    };
    for (const auto& [name, run] : commands) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(), 0);
    }
    EXPECT_EQ(text.str(), u"kept");
    EXPECT_EQ(value, 42);
    Sleep(200);
    EXPECT_EQ(rig.reader().frames_received().size(), frames);
    // The link is none the worse for it.
    EXPECT_EQ(link.GetFirmwareVersion(Serial, text), 1);
    EXPECT_EQ(link.CloseSerial(), 1);
}

TEST(EnumValues, FrameModeSevenBuildsTheSameFrameAsRawPayload) {
    CReaderLink link;
    auto build = [&link](FrameMode mode) {
        std::memset(link.m_CommandBuffer, 0, sizeof link.m_CommandBuffer);
        std::memcpy(link.m_CommandBuffer, "1B00041016", 10);
        link.m_CommandBuffer[10] = 0x01;
        link.m_CommandBuffer[11] = 0x02;
        link.BuildFrame(mode);
        return std::vector<BYTE>(link.m_CommandBuffer, link.m_CommandBuffer + link.m_nFrameLength);
    };
    volatile FrameMode seven = static_cast<FrameMode>(7);
    const std::vector<BYTE> raw = build(RawPayload);
    EXPECT_EQ(raw, (std::vector<BYTE>{0x1B, 0x00, 0x04, 0x10, 0x16, 0x01, 0x02, 0x1A}));
    EXPECT_EQ(build(seven), raw);
}

} // namespace
