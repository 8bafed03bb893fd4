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
                      // Later than the search waits for an answer: the answer lands in the
                      // attempt at 9600, which a second request at 9600 shows up as wrong.
                      LateCase{"At115200ByMoreThanTheSearchWaits", 115200, 2600, 0}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

} // namespace
