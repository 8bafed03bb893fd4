/*
 * Checks how the SetupDi functions list HID interfaces when a device map directory adds virtual
 * devices to those of the machine. The fixture points the library at a fresh map, each fixture
 * test fills that map with complete, broken or foreign entries, and the walk over the resulting
 * set is cut down to the paths beneath the map, so real devices on the machine do not disturb the
 * comparison. The map directory is state shared by the whole process, so it is set before a test
 * body and reset after it. The last test needs no map: it feeds uevent text straight to the
 * parser.
 */
#include "hid_test_map.h"

#include "platform/win32/device_map.h"
#include "platform/win32/hid.h"
#include "platform/win32/hid_sysfs.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using hidtest::TestMap;

GUID hid_guid() {
    GUID guid{};
    HidD_GetHidGuid(&guid);
    return guid;
}

// Every device path of a fresh set, walked the way the program walks it.
std::vector<std::string> enumerate_paths() {
    GUID guid = hid_guid();
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // EXPECT and not ASSERT: gtest's fatal checks return without a value, so they do not compile
    // in a function that returns the paths.
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<std::string> paths;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        // The size has to be filled in before the call; DetailBufferRulesAndSetHandleErrors shows
        // a wrong one refused with ERROR_INVALID_USER_BUFFER.
        data.cbSize = sizeof data;
        // The set gives no count, so the walk ends at the first index that fails. The error code
        // then tells a list that has run out from a call that went wrong.
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
            break;
        }
        DWORD size = 0;
        // Asked without a buffer, the call is meant to fail: the failure is how it hands back the
        // bytes needed for this path.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        auto buffer = std::make_unique<unsigned char[]>(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.get());
        // cbSize is the size of the declared structure, while the length of the whole buffer, path
        // included, goes in as the size argument.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr));
        paths.push_back(win32::utf16_to_utf8(detail->DevicePath));
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
}

// The virtual devices come after the kernel's own, so this machine's real devices may precede
// them but never follow.
std::vector<std::string> virtual_tail(const std::vector<std::string>& paths,
                                      const std::string& map) {
    std::vector<std::string> tail;
    for (const std::string& path : paths) {
        // A prefix test: rfind may only match at position 0. The added slash keeps a map at /tmp/a
        // from claiming paths under /tmp/ab.
        if (path.rfind(map + "/", 0) == 0)
            tail.push_back(path);
        else
            EXPECT_TRUE(tail.empty()) << path << " listed after a virtual device";
    }
    return tail;
}

// gtest builds a new fixture for each test, so no entry carries over from one to the next. The map
// is a member and therefore exists before SetUp asks for its directory.
class HidEnumeration : public ::testing::Test {
protected:
    void SetUp() override { win32::set_device_map_dir(map.dir()); }
    void TearDown() override { win32::set_device_map_dir(""); }
    TestMap map;
};

// Devices are added as 10, 2, 0 and expected as 0, 2, 10. Sorting the names as text would put 10
// before 2, so the order must come from the number.
TEST_F(HidEnumeration, ListsCompleteEntriesByNumberAndSkipsBrokenOnes) {
    map.add_device(10, 0x4E7A, 0x0131);
    map.add_device(2, 0x4E7A, 0x0511);
    map.add_device(0, 0x1234, 0x0001);
    // Entries that are not (yet, or any more) a present HID interface:
    map.publish(3, "DRIVER=hid-generic\nHID_ID=0003:00004E7A:", hidtest::vendor_64_descriptor());
    // This node does listen, which leaves the HID_ID that stops before its product as the reason
    // to skip entry 3.
    map.listen(3);
    // Entry 4 has full sysfs data but no node at all, the reverse of entry 6.
    map.publish(4, hidtest::uevent_for(0x4E7A, 0x0131), hidtest::vendor_64_descriptor());
    map.write_file(map.node(5), "not a socket");
    map.publish(5, hidtest::uevent_for(0x4E7A, 0x0131), hidtest::vendor_64_descriptor());
    map.listen(6); // a node whose sysfs entry is not written yet
    map.publish(8, hidtest::uevent_for(0x4E7A, 0x0131), {0x09, 0x01, 0xA1, 0x01}); // unclosed
    map.listen(8);
    // Here the data is complete but the folder name ends in a letter, so there is no device number
    // to list it under.
    map.write_file(map.dir() + "/sys/class/hidraw/hidrawX/device/uevent",
                   hidtest::uevent_for(0x4E7A, 0x0131));

    EXPECT_EQ(virtual_tail(enumerate_paths(), map.dir()),
              (std::vector<std::string>{map.node(0), map.node(2), map.node(10)}));
}

// A virtual device whose reader died, or an entry that another user could have put there, is
// not a device: listing it would only lead to "cannot be opened" and advice that does not apply.
TEST_F(HidEnumeration, StaleOrForeignVirtualEntriesAreSkipped) {
    // The sound entry, listed in the first walk; its absence after the chmod below is what shows
    // that the whole map was refused.
    map.add_device(0, 0x4E7A, 0x0131);
    // The socket file of a reader that is gone: it exists, nobody listens.
    map.publish(1, hidtest::uevent_for(0x4E7A, 0x0131), hidtest::vendor_64_descriptor());
    {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The copy takes size() + 1 bytes to bring the terminating zero along, so the path and its
        // zero must fit in sun_path.
        std::memcpy(addr.sun_path, map.node(1).c_str(), map.node(1).size() + 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // bind creates the socket file and close leaves it on disk. As listen was never called,
        // the node looks right by its type but a connection to it is refused.
        close(fd);
    }
    std::vector<std::string> expected = {map.node(0)};
    map.add_device(2, 0x4E7A, 0x0131);
    // Only a privileged process can give a folder away. Run as an ordinary user, the test leaves
    // device 2 untouched and expects it in the list instead.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(map.sys_dir(2).c_str(), 65534, 65534), 0); // another user's entry
    } else {
        expected.push_back(map.node(2));
    }
    EXPECT_EQ(virtual_tail(enumerate_paths(), map.dir()), expected);

    // A group-writable folder on the way refuses the whole map.
    ASSERT_EQ(chmod((map.dir() + "/dev").c_str(), 0770), 0);
    // Device 0 was listed a moment ago and has not changed, so only the mode of the dev folder,
    // 0770 with its group write bit, can have removed it.
    EXPECT_TRUE(virtual_tail(enumerate_paths(), map.dir()).empty());
    // The explanation must carry the exact command for the exact folder, not just say that the map
    // was refused.
    EXPECT_NE(win32::device_map_dir_problem(map.dir()).find("chmod go-w " + map.dir() + "/dev"),
              std::string::npos);
}

// A pipe put where the kernel keeps a file would hold a plain read until someone writes to it.
TEST_F(HidEnumeration, APipeInPlaceOfASysfsFileIsSkippedWithoutWaiting) {
    map.add_device(0, 0x4E7A, 0x0131);
    std::vector<std::string> pipes;
    for (const auto& [number, file] : {std::pair{1, "uevent"}, {2, "report_descriptor"}}) {
        // The device is made complete first and then has a single file swapped for a pipe, so
        // nothing else can be the reason for skipping it.
        map.add_device(number, 0x4E7A, 0x0131);
        const std::string path = map.sys_dir(number) + "/device/" + file;
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        pipes.push_back(path);
    }
    // Should a read wait on a pipe, writers that come and go after a while let it end, so that
    // the test fails on the time rather than hanging.
    std::atomic<bool> done{false};
    // Ticks are 100 ms apart and writers start at tick 30, about 3 seconds in, which is beyond the
    // 2 second limit checked below. A non-blocking open for writing fails while no one reads the
    // pipe; if a reader is waiting, it succeeds, and the close then gives that reader end of file.
    std::thread unblock([&pipes, &done] {
        for (int tick = 0; !done; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (const std::string& path : pipes)
                if (const int fd = tick >= 30 ? open(path.c_str(), O_WRONLY | O_NONBLOCK) : -1;
                    fd >= 0)
                    close(fd);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(virtual_tail(enumerate_paths(), map.dir()), std::vector<std::string>{map.node(0)});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The thread loops until this flag is set, so it must come before the join, which then takes
    // about one tick at most.
    done = true;
    unblock.join();
}

TEST_F(HidEnumeration, EmptyMapGivesNoVirtualInterfaceAndMissingMapIsNoError) {
    EXPECT_TRUE(virtual_tail(enumerate_paths(), map.dir()).empty());
    // The absent folder lies beneath map.dir(), so the same prefix would still catch a path listed
    // from it.
    win32::set_device_map_dir(map.dir() + "/absent");
    EXPECT_TRUE(virtual_tail(enumerate_paths(), map.dir()).empty());
}

TEST_F(HidEnumeration, SetIsASnapshot) {
    map.add_device(0, 0x4E7A, 0x0131);
    GUID guid = hid_guid();
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // Added after the set was taken: the old set must not show it, while a set made later does.
    map.add_device(1, 0x4E7A, 0x0131);
    DWORD count = 0;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    while (SetupDiEnumDeviceInterfaces(set, nullptr, &guid, count, &data))
        ++count;
    // The fresh walk sees both virtual devices and the old set one of them, hence the difference
    // of 1. The machine's own devices are in both counts and cancel out.
    EXPECT_EQ(count, enumerate_paths().size() - 1);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(HidEnumeration, DetailBufferRulesAndSetHandleErrors) {
    map.add_device(7, 0x4E7A, 0x0131);
    GUID guid = hid_guid();
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    const std::u16string expected = win32::utf8_to_utf16(map.node(7));

    // Find our device's index: the kernel's devices, if any, come first.
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    DWORD index = 0;
    for (;; ++index) {
        // ASSERT ends the test when the list runs out before our device turns up; otherwise the
        // loop would have no end.
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data));
        EXPECT_EQ(data.InterfaceClassGuid, guid);
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        // The device is picked by the byte count its path needs; the text itself is compared once
        // the detail has been fetched.
        if (size == offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                        (expected.size() + 1) * sizeof(WCHAR))
            break;
    }
    // The path is counted in 16-bit units with its terminating zero: 20 characters need 42 bytes
    // after the fixed part.
    const DWORD size = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                          (expected.size() + 1) * sizeof(WCHAR));
    auto buffer = std::make_unique<unsigned char[]>(size);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.get());

    detail->cbSize = 6; // the size of the fixed part in a program built for 32 bits elsewhere
    // The buffer is large enough here, so cbSize alone causes the refusal.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);

    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // Two bytes short is one UTF-16 unit short. The call must refuse rather than cut the path, and
    // still report the full size.
    DWORD required = 0;
    EXPECT_FALSE(
        SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size - 2, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(required, size);

    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, &required, nullptr));
    EXPECT_EQ(std::u16string(detail->DevicePath), expected);

    SP_DEVICE_INTERFACE_DATA wrong{};
    wrong.cbSize = sizeof wrong + 4;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &wrong));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);

    GUID other = guid;
    // Flipping one bit makes a class the set was not built for. That reads as an empty list, not
    // as a bad argument.
    other.Data1 ^= 1;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &other, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // A destroyed handle must be recognised as such: a second destroy and a walk both fail with an
    // error code.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(HidUevent, HidIdLineIsParsedOrRefused) {
    // IDs are eight hex digits whose value must fit 16 bits: 00004E7A gives 0x4E7A, 00014E7A is
    // too large, and 000000004E7A is refused for its twelve digits although the value would fit.
    // Lower case and a missing final newline are accepted. The case with HID_NAME=a:b makes sure
    // that a missing product is not taken from the colon on the next line.
    const struct {
        const char* text;
        bool ok;
        std::uint16_t vendor, product;
    } cases[] = {
        {"DRIVER=hid-generic\nHID_ID=0003:00004E7A:00000131\nHID_NAME=x\n", true, 0x4E7A, 0x0131},
        {"HID_ID=0005:0000abcd:0000ef01", true, 0xABCD, 0xEF01},
        {"HID_NAME=no ids\n", false, 0, 0},
        {"HID_ID=0003:00004E7A:", false, 0, 0},
        {"HID_ID=0003:00004E7A\nHID_NAME=a:b\n", false, 0, 0},
        {"HID_ID=0003:00004G7A:00000131\n", false, 0, 0},
        {"HID_ID=0003:00014E7A:00000131\n", false, 0, 0},
        {"HID_ID=0003:000000004E7A:00000131\n", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        win32::hid::HidIds ids;
        std::string error;
        EXPECT_EQ(win32::hid::parse_hid_id(c.text, ids, error), c.ok);
        // The IDs are compared only after success; a refusal has to leave a message instead.
        if (c.ok) {
            EXPECT_EQ(ids.vendor, c.vendor);
            EXPECT_EQ(ids.product, c.product);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

} // namespace
