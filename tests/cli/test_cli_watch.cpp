// watch: the card data a serial reader sends, one swipe a line, until Ctrl-C.
#include "tests/cli/cli_sandbox.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using clitest::CliSandbox;
using clitest::Running;

TEST(CliWatch, PrintsEachSwipeOnALineOfItsOwnUntilInterrupted) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "swipes on demand");
    CliSandbox box;
    t830sim::Config auto_read = box.reader().config();
    auto_read.read_mode = 1;
    box.reader().set_config(auto_read);

    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        std::vector<std::string> args{"watch", "--port", "COM3"};
        if (json)
            args.push_back("--json");
        Running watch(box, args);
        ASSERT_TRUE(watch.started());
        ASSERT_NE(watch.line(true).find("watching COM3"), std::string::npos);

        t830sim::Swipe card = t830sim::test_card();
        for (int swipe = 0; swipe < 2; ++swipe) {
            box.reader().swipe(card);
            const std::string line = watch.line();
            if (json) {
                EXPECT_EQ(line.rfind("{", 0), 0u) << line;
                EXPECT_NE(line.find("\"tracks\":[\"%B4111111111111111^SIM/TEST CARD^2512101?\","
                                    "\";4111111111111111=2512101?\"]"),
                          std::string::npos)
                    << line;
            } else {
                EXPECT_EQ(line, "%B4111111111111111^SIM/TEST CARD^2512101?  "
                                ";4111111111111111=2512101?");
            }
        }
        EXPECT_EQ(watch.stop(SIGINT), 0);
    }
}

TEST(CliWatch, EndsWithAReasonWhenTheReaderGoesAway) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "unplugging");
    CliSandbox box(115200, /*hid=*/false);
    Running watch(box, {"watch", "--port", "COM3"});
    ASSERT_TRUE(watch.started());
    ASSERT_NE(watch.line(true).find("watching COM3"), std::string::npos);
    box.reader().unplug();
    const std::string reason = watch.line(true);
    EXPECT_NE(reason.find("COM3 at 115200 bit/s has gone (the reader unplugged"), std::string::npos)
        << reason;
    EXPECT_EQ(watch.wait(), 1);
}

TEST(CliWatch, NeedsACommPort) {
    CliSandbox box;
    const testproc::ProcessResult r = box.run({"watch", "--hid"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("watch needs a COM port"), std::string::npos) << r.err;
}

} // namespace
