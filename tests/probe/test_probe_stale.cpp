// A link that a killed virtual reader left in the runtime map: the probe names it stale and sends
// nothing down it, though it leads to a live terminal.
#include "platform/win32/device_map.h"
#include "tests/support/temp_dir.h"
#include "tools/probe/ProbeReport.h"
#include "tools/probe/PortSafety.h"
#include "tools/probe/SerialProbe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ProbeStaleLink, IsReportedAndNeverOpened) {
    swtest::TempDir dir("stripewright-probe-stale");
    const std::string map = dir.path("map");
    ASSERT_EQ(mkdir(map.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((map + "/dosdevices").c_str(), 0700), 0);

    // Another program's terminal, which the dead reader's link now names.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const std::string link = map + "/dosdevices/com3";
    ASSERT_EQ(symlink(slave.c_str(), link.c_str()), 0);
    ASSERT_EQ(close(open((link + ".lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);

    win32::set_device_map_dir(map);
    const ComPortFinding port =
        ProbeComPort(3, BuildVersionRequest(), ProbeScope{}, SystemConsoles());
    win32::set_device_map_dir("");

    EXPECT_EQ(port.State, PortState::Stale);
    const std::string text = DescribeComPort(port);
    EXPECT_NE(text.find("stale link left by a virtual reader that is gone"), std::string::npos)
        << text;
    EXPECT_NE(text.find("fix: rm " + link + " " + link + ".lock"), std::string::npos) << text;
    char byte = 0;
    EXPECT_EQ(read(master, &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(master);
}

} // namespace
