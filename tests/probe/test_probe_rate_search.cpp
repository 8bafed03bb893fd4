// The serial rate search against a reader that answers late: an answer that arrives after the
// search has moved on to another rate answers the request of the earlier rate, and must not make
// the later rate pass for the reader's.
#include "sim/VirtualReader.h"
#include "tests/support/reader_rig.h"
#include "tools/probe/PortSafety.h"
#include "tools/probe/SerialProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace {

struct LateCase {
    const char* name;
    unsigned baud;     // the reader's rate
    int delayMs;       // how late it answers every request
    unsigned expected; // the rate the search must report; 0: it may find none, but no other
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeRateSearch : public ::testing::TestWithParam<LateCase> {};

TEST_P(ProbeRateSearch, TakesOnlyAnAnswerToTheRequestOfItsOwnRate) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "a virtual reader that answers late");
    const LateCase& c = GetParam();
    swtest::ReaderRig rig({.com = 3, .baud = c.baud});
    t830sim::Fault late;
    late.kind = t830sim::FaultKind::LateAnswer;
    late.delay = std::chrono::milliseconds(c.delayMs);
    rig.reader().set_fault(late);

    const ComPortFinding port =
        ProbeComPort(3, BuildVersionRequest(), ProbeScope{}, SystemConsoles());

    if (c.expected != 0) {
        ASSERT_EQ(port.State, PortState::Answers);
        EXPECT_EQ(port.BaudRate, c.expected);
        EXPECT_EQ(port.Status, 0);
        EXPECT_EQ(port.Firmware, "T830P-SIM 1.00");
    } else if (port.State == PortState::Answers) {
        EXPECT_EQ(port.BaudRate, c.baud) << "an answer read at another rate was taken";
    } else {
        EXPECT_EQ(port.State, PortState::Opens);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LateReaders, ProbeRateSearch,
    ::testing::Values(LateCase{"At115200By300ms", 115200, 300, 115200},
                      LateCase{"At115200By500ms", 115200, 500, 115200},
                      LateCase{"At115200By900ms", 115200, 900, 115200},
                      LateCase{"At115200By1500ms", 115200, 1500, 115200},
                      LateCase{"At19200By900ms", 19200, 900, 19200},
                      // The last rate the short waits ask: its answer comes while the last
                      // request is heard out.
                      LateCase{"At57600By900ms", 57600, 900, 57600},
                      // Later than the search waits for an answer: the answer lands in the
                      // attempt at 9600, which a second request at 9600 shows up as wrong.
                      LateCase{"At115200ByMoreThanTheSearchWaits", 115200, 2600, 0}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

// A port where nothing answers is given up after the wait at the dialog's rate and a short one at
// each other rate: the probe's whole wait at all six rates would take over 12 s.
TEST(ProbeRateSearch, ASilentPortCostsAboutOneWait) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "a silent virtual reader");
    swtest::ReaderRig rig({.com = 3});
    t830sim::Fault silent;
    silent.kind = t830sim::FaultKind::Silent;
    rig.reader().set_fault(silent);

    const auto start = std::chrono::steady_clock::now();
    const ComPortFinding port =
        ProbeComPort(3, BuildVersionRequest(), ProbeScope{}, SystemConsoles());
    const auto spent = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(port.State, PortState::Opens);
    EXPECT_EQ(rig.reader().frames_received().size(), 1u) << "asked once at its own rate";
    EXPECT_LT(spent, std::chrono::milliseconds(10000));
}

} // namespace
