// A reader that stops leaves no thread, descriptor, socket or link behind.
#include "tests/sim/sim_test_support.h"

#include <gtest/gtest.h>

#include <thread>

using namespace simtest;
using t830sim::Options;
using t830sim::VirtualReader;

namespace {

TEST(Resources, StopLeavesNoThreadDescriptorSocketOrLinkBehind) {
    TempDir dir;
    // Sanitizer runtimes may start a helper thread with the first thread a program creates.
    std::thread([] {}).join();
    const size_t fds_before = open_fd_count();
    const size_t threads_before = thread_count();
    {
        Options options;
        options.device_map = dir.path("map");
        options.com_number = 1;
        options.hid_devices = {{}, {0x4E7A, 0x0511}};
        VirtualReader reader(options);
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(reader.start(), "") << "round " << round;
            EXPECT_EQ(thread_count(), threads_before + 1);
            SerialClient serial(reader.com_path(), 9600);
            HidClient hid(reader.hid_node_path(0));
            HidClient other(reader.hid_node_path(1));
            EXPECT_EQ(serial.exchange(request(0x10, 0x1B)), answer(0, {0xFF}));
            EXPECT_EQ(hid.exchange(request(0x10, 0x1B)), answer(0, {0xFF}));
            reader.unplug();
            ASSERT_EQ(reader.plug(), "");
            HidClient again(reader.hid_node_path(1));
            EXPECT_EQ(again.exchange(request(0x10, 0x1B)), answer(0, {0xFF}));
            // Stopped with its clients still connected: they see the hang-up.
            reader.stop();
            EXPECT_TRUE(again.at_eof());
            EXPECT_EQ(thread_count(), threads_before);
        }
    }
    EXPECT_EQ(open_fd_count(), fds_before);
    EXPECT_EQ(thread_count(), threads_before);
    for (const char* sub : {"/dosdevices", "/dev", "/sys/class/hidraw"})
        EXPECT_EQ(entries_in(dir.path("map") + sub), 0u) << sub;
}

} // namespace
