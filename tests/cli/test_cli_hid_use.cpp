// Over USB HID nothing keeps a second program off a reader the way a COM port's exclusive open
// does, so the tool claims the reader's interface itself; and it refuses, before sending
// anything, what it cannot do over USB HID.
#include "tests/cli/cli_sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using clitest::CliSandbox;
using clitest::Running;

// While one run waits for the reader's answer, a second run on the same reader is refused with
// the first named, sends nothing, and the first still gets its own answer.
TEST(CliHidUse, ASecondRunOnAReaderInUseIsRefusedAndSendsNothing) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "the frame log");
    CliSandbox box;
    t830sim::Fault late;
    late.kind = t830sim::FaultKind::LateAnswer;
    late.delay = std::chrono::milliseconds(3000);
    late.times = 1;

    for (const std::vector<std::string>& how :
         {std::vector<std::string>{"--hid"},
          std::vector<std::string>{"--device", box.reader().hid_node_path(0)}}) {
        SCOPED_TRACE(how.front());
        const std::size_t before = box.reader().frames_received().size();
        box.reader().set_fault(late);
        std::vector<std::string> args{"version"};
        args.insert(args.end(), how.begin(), how.end());
        Running first(box, args);
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(box.reader().wait_for_frames(before + 1, std::chrono::seconds(10)));

        const testproc::ProcessResult second = box.run(args);
        EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
        EXPECT_NE(second.err.find(box.reader().hid_node_path(0) +
                                  " is in use by stripewright-cli (pid " +
                                  std::to_string(first.pid()) + ")"),
                  std::string::npos)
            << second.err;
        EXPECT_EQ(second.out, "");
        EXPECT_EQ(box.reader().frames_received().size(), before + 1)
            << "the second run sent nothing";

        EXPECT_EQ(first.wait(std::chrono::seconds(20)), 0);
        EXPECT_EQ(first.rest(), "T830P-SIM 1.00\n");
    }
    // Once the first run has ended, the reader is free again.
    const testproc::ProcessResult after = box.run({"version", "--hid"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out, "T830P-SIM 1.00\n");
}

// --hid takes "the" reader: with two attached it would pick one silently.
TEST(CliHidUse, HidWithTwoReadersNamesBothAndSendsNothing) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "a second virtual reader");
    CliSandbox box;
    t830sim::Options options;
    options.device_map = box.map_dir();
    options.hid_devices = {t830sim::HidDeviceOptions{}};
    t830sim::VirtualReader second(options);
    ASSERT_EQ(second.start(), "");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"version", "--hid"},
          std::vector<std::string>{"set", "read_mode=auto", "--hid"}}) {
        SCOPED_TRACE(args.front());
        const testproc::ProcessResult r = box.run(args);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(box.reader().hid_node_path(0)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(second.hid_node_path(0)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--device"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(box.reader().frames_received().empty());
    EXPECT_TRUE(second.frames_received().empty());
}

// The serial rate alone over USB HID would be skipped and then reported as matching.
TEST(CliHidUse, BaudRateAloneOverHidIsRefusedBeforeAnythingIsSent) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "the frame log");
    CliSandbox box;
    const std::string rateOnly = box.write_file(
        "rate.json",
        "{\"format\": \"stripewright-reader-settings\", \"version\": 1, \"baud_rate\": 9600}\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", "baud_rate=9600", "--hid"},
          std::vector<std::string>{"set", "baud_rate=9600", "--device",
                                   box.reader().hid_node_path(0)},
          std::vector<std::string>{"apply", rateOnly, "--hid"}}) {
        SCOPED_TRACE(args.front() + " " + args[1]);
        const testproc::ProcessResult r = box.run(args);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("the serial rate is set over a COM port"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("matches"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(box.reader().frames_received().empty());

    // With another setting beside it, the rate is skipped as before and the rest applied.
    const std::string both =
        box.write_file("both.json", "{\"format\": \"stripewright-reader-settings\", \"version\": "
                                    "1, \"baud_rate\": 9600, \"read_mode\": \"auto\"}\n");
    const testproc::ProcessResult r = box.run({"apply", both, "--hid"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("skipped baud_rate = 9600"), std::string::npos) << r.out;
}

} // namespace
