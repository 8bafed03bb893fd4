// A virtual reader with both endpoints and a link connected to it, for command tests.
#pragma once

#include "tests/link/link_rig.h"

#include <gtest/gtest.h>

namespace commandtest {

using linktest::LinkRig;
using t830sim::Bytes;

inline constexpr int kCom = 4;

// A virtual reader with both endpoints, the link connected over `kind` as Connect would.
struct Connected {
    LinkRig rig{{.com = kCom, .hid = {t830sim::HidDeviceOptions{}}}};
    LinkKind kind;

    explicit Connected(LinkKind k) : kind(k) {
        if (kind == Serial) {
            EXPECT_EQ(rig.link->OpenSerial(kCom, 115200), 1);
            rig.link->SetSerialTimeouts(100, 200, 200, 100, 100);
        } else {
            EXPECT_EQ(rig.link->OpenHid(0x0131), 1);
        }
    }
    ~Connected() {
        if (kind == Serial)
            rig.link->CloseSerial();
        else
            rig.link->CloseHid();
    }
    Bytes last_frame() {
        auto frames = rig.reader().frames_received();
        return frames.empty() ? Bytes{} : frames.back().bytes;
    }
    // After every operation the background reader runs again.
    void expect_reader_resumed() {
        EXPECT_EQ(rig.link->m_bBackgroundRead, 1);
        if (kind == Hid) {
            EXPECT_NE(rig.link->m_pReaderThread, nullptr);
            EXPECT_NE(rig.link->m_hHidRead.load(), INVALID_HANDLE_VALUE);
        }
    }
};

} // namespace commandtest
