// The probe against whatever reader the rig hands out: a real one where the environment names
// it (STRIPEWRIGHT_TEST_COM, STRIPEWRIGHT_TEST_HID), else the virtual reader. Only what holds
// for any working reader is checked.
#include "tests/probe/probe_sandbox.h"

#include "platform/win32/device_map.h"
#include "tests/support/reader_rig.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using probetest::hid_block;
using probetest::port_block;
using probetest::result_line;

TEST(ProbeAgainstTheRigsReader, FindsItReachableOverItsComPortAndItsHidInterface) {
    probetest::ProbeSandbox sandbox;
    swtest::ReaderRig rig({.map_dir = sandbox.runtime_map(),
                           .com = 3,
                           .hid = {t830sim::HidDeviceOptions{}},
                           .real_reader = true});
    const int com = rig.com();
    // A real reader's port leads where it leads for this user; the sandbox has a user map of
    // its own, so it gets the same link. Every other number leads nowhere, so the probe never
    // talks to this machine's other ports.
    if (rig.real_com())
        sandbox.link_com(static_cast<unsigned>(com), win32::resolve_com_port(com).path);
    for (int n = 1; n <= 10; ++n)
        if (n != com)
            sandbox.link_com(static_cast<unsigned>(n), sandbox.root() + "/no-such-port");

    const testproc::ProcessResult run = sandbox.probe();
    ASSERT_FALSE(run.timedOut) << run.out;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(port_block(run.out, static_cast<unsigned>(com)).find("a T830+ answers at "),
              std::string::npos)
        << run.out;
    EXPECT_NE(hid_block(run.out, rig.hid_path()).find("T830+ reader; opens read-write; answers: "),
              std::string::npos)
        << run.out;
    char reachable[64];
    std::snprintf(reachable, sizeof reachable, "Result: a T830+ is reachable over COM%d at ", com);
    char over_hid[32];
    std::snprintf(over_hid, sizeof over_hid, "; USB HID, PID_%04X.", rig.hid_product());
    const std::string result = result_line(run.out);
    EXPECT_EQ(result.rfind(reachable, 0), 0u) << run.out;
    EXPECT_NE(result.find(over_hid), std::string::npos) << run.out;
}

} // namespace
