/*
 * Runs the Win32-style file and HID functions against virtual devices made of real files and
 * sockets. The fixture points the device map at a temporary folder, a test adds a device there,
 * and CreateFileW on its node connects to the listening socket. Peer then accepts that connection
 * and plays the device, so a test opens the node before it constructs a Peer. Reports cross the
 * socket as single messages, and the tests pin down how they are framed, refused, cancelled and
 * cut off. Where a different user or process matters, the open runs in a forked child.
 */
#include "hid_test_map.h"

#include "platform/win32/device_map.h"
#include "platform/win32/file.h"
#include "platform/win32/handles.h"
#include "platform/win32/hid.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using hidtest::Bytes;
using hidtest::TestMap;

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
// Every open here shares reading and writing, so a sharing violation in these tests cannot be
// blamed on the share mode.
constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE open_node(const std::string& path, DWORD access, DWORD flags = 0) {
    return CreateFileW(win32::utf8_to_utf16(path).c_str(), access, kShared, nullptr, OPEN_EXISTING,
                       flags, nullptr);
}

// The device end of a connection: the test plays the device on a real socket.
class Peer {
public:
    // accept4 blocks until a connection is waiting, so the node must have been opened first.
    // Waiting connections are taken in the order they were made.
    explicit Peer(int listen_fd) : fd_(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
    }
    ~Peer() { hang_up(); }
    void send_report(const Bytes& report) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error return; without it
        // SIGPIPE would end the whole test program.
        ASSERT_EQ(send(fd_, report.data(), report.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(report.size()));
    }
    Bytes receive() {
        // Far larger than the reports written here, the longest of which is 65 bytes, so a message
        // that is too long shows up as a wrong size instead of being cut to fit.
        Bytes message(4096);
        const ssize_t n = recv(fd_, message.data(), message.size(), 0);
        // Both a closed connection (0) and an error (-1) come back as an empty message.
        message.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return message;
    }
    void hang_up() {
        if (fd_ >= 0)
            close(fd_);
        // Makes a second call harmless: the destructor calls this again after a test has hung up,
        // when the old number may already belong to another file.
        fd_ = -1;
    }

private:
    int fd_;
};

// Counts up from first and wraps at 256, so reports with different starting values can be told
// apart: pattern(64, 7) holds 7 to 70.
Bytes pattern(std::size_t size, std::uint8_t first) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Gets the caps the way a caller must: fetch the preparsed data, read it, free it. The checks are
// EXPECT because ASSERT returns without a value and cannot be used in a function that returns one.
HIDP_CAPS caps_of(HANDLE device) {
    HIDP_CAPS caps{};
    PHIDP_PREPARSED_DATA data = nullptr;
    EXPECT_TRUE(HidD_GetPreparsedData(device, &data));
    EXPECT_EQ(HidP_GetCaps(data, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_TRUE(HidD_FreePreparsedData(data));
    return caps;
}

class HidDevice : public ::testing::Test {
protected:
    // The map member is already constructed here, so its folder exists before the first open looks
    // into it.
    void SetUp() override { win32::set_device_map_dir(map.dir()); }
    // The setting is global and outlives the fixture, so it must not go on naming this map after
    // the member is destroyed.
    void TearDown() override { win32::set_device_map_dir(""); }
    TestMap map;
};

TEST_F(HidDevice, AttributesAndCapsOfAVirtualDevice) {
    const int listener = map.add_device(0, 0x4E7A, 0x0131);
    HANDLE device = open_node(map.node(0), kReadWrite);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    Peer peer(listener);

    HIDD_ATTRIBUTES attributes{};
    // The structure is zeroed, so Size is 0 here. Callers must fill it in before the call.
    EXPECT_FALSE(HidD_GetAttributes(device, &attributes)); // Size not set
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    attributes.Size = sizeof attributes;
    ASSERT_TRUE(HidD_GetAttributes(device, &attributes));
    EXPECT_EQ(attributes.VendorID, 0x4E7A);
    EXPECT_EQ(attributes.ProductID, 0x0131);
    EXPECT_EQ(attributes.VersionNumber, 0); // no USB device above it

    const HIDP_CAPS caps = caps_of(device);
    EXPECT_EQ(caps.UsagePage, 0xFF00);
    EXPECT_EQ(caps.Usage, 0x01);
    // 64 data bytes plus the ID byte, although this device numbers no reports. A device without
    // feature reports gives 0 for them, not 1.
    EXPECT_EQ(caps.InputReportByteLength, 65);
    EXPECT_EQ(caps.OutputReportByteLength, 65);
    EXPECT_EQ(caps.FeatureReportByteLength, 0);

    PHIDP_PREPARSED_DATA data = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(device, &data));
    ASSERT_TRUE(HidD_FreePreparsedData(data));
    // Freed data must be recognised as such: a second free fails, and reading the caps through the
    // old pointer gives an error status.
    EXPECT_FALSE(HidD_FreePreparsedData(data));
    HIDP_CAPS after{};
    EXPECT_EQ(HidP_GetCaps(data, &after), HIDP_STATUS_INVALID_PREPARSED_DATA);

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The event is a valid handle of the wrong kind. Size is still set from above, so the refusal
    // cannot come from the structure.
    EXPECT_FALSE(HidD_GetAttributes(event, &attributes));
    EXPECT_FALSE(HidD_GetPreparsedData(event, &data));
    CloseHandle(event);
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_FALSE(HidD_GetAttributes(device, &attributes));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Laid out as the kernel does: hidrawN/device leads to the HID device, below the USB interface,
// below the USB device that carries the release number.
TEST_F(HidDevice, VersionComesFromTheUsbDeviceAboveTheHidDevice) {
    namespace fs = std::filesystem;
    // bcdDevice lies two levels above the HID directory: 0003:4E7A:0511.0001 is in 1-1:1.0, which
    // is in 1-1. The version is found only if the lookup climbs from the real directory and not
    // from the path through the class folder.
    const std::string usb = map.dir() + "/sys/devices/usb1/1-1";
    const std::string hid = usb + "/1-1:1.0/0003:4E7A:0511.0001";
    // The text is hexadecimal: "0102" must come back as 0x0102, which is 258 and not 102.
    map.write_file(usb + "/bcdDevice", "0102\n");
    map.write_file(hid + "/uevent", hidtest::uevent_for(0x4E7A, 0x0511));
    const Bytes& descriptor = hidtest::vendor_64_descriptor();
    map.write_file(hid + "/report_descriptor", std::string(descriptor.begin(), descriptor.end()));
    // Only the hidraw1 folder is made, because the link below takes the name device. publish()
    // would put a real directory there.
    fs::create_directories(map.sys_dir(1));
    // A relative link target is resolved from the folder that holds the link. From
    // sys/class/hidraw/hidraw1, three steps up lead to sys, where devices begins.
    fs::create_directory_symlink("../../../devices/usb1/1-1/1-1:1.0/0003:4E7A:0511.0001",
                                 map.sys_dir(1) + "/device");
    const int listener = map.listen(1);

    HANDLE device = open_node(map.node(1), kReadWrite);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    Peer peer(listener);
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    ASSERT_TRUE(HidD_GetAttributes(device, &attributes));
    EXPECT_EQ(attributes.ProductID, 0x0511);
    EXPECT_EQ(attributes.VersionNumber, 0x0102);
    CloseHandle(device);
}

TEST_F(HidDevice, OpenFailuresSayWhy) {
    map.add_device(0, 0x4E7A, 0x0131);
    map.publish(1, hidtest::uevent_for(0x4E7A, 0x0131), {0x09, 0x01, 0xA1, 0x01}); // unclosed
    map.listen(1);
    close(map.add_device(2, 0x4E7A, 0x0131)); // nobody listens any more: a stale node

    // Each row has one cause. Node 9 was never added, and node 0 is healthy, so only CREATE_ALWAYS
    // can be the reason it fails. Node 1 accepts connections but its descriptor does not parse.
    // Node 2 still has its socket file on disk, so the error differs from that of a missing node.
    const struct {
        std::string path;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {map.node(9), OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {map.node(0), CREATE_ALWAYS, ERROR_INVALID_PARAMETER},
        {map.node(1), OPEN_EXISTING, ERROR_GEN_FAILURE},
        {map.node(2), OPEN_EXISTING, ERROR_DEVICE_NOT_CONNECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HANDLE h = CreateFileW(win32::utf8_to_utf16(c.path).c_str(), kReadWrite, kShared, nullptr,
                               c.disposition, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(HidDevice, RelativeNodePathsFindTheirSysfsEntry) {
    map.add_device(0, 0x4E7A, 0x0511);
    const std::filesystem::path before = std::filesystem::current_path();
    // The second pair is a bare file name, so the path itself has no directory part from which the
    // sysfs folder could be worked out.
    for (const auto& [dir, path] : {std::pair{map.dir(), std::string("dev/hidraw0")},
                                    std::pair{map.dir() + "/dev", std::string("hidraw0")}}) {
        std::filesystem::current_path(dir);
        HANDLE device = open_node(path, GENERIC_READ);
        // The working directory belongs to the whole process, so it is put back before the ASSERT
        // can leave the test. The attributes are then read from the old directory, which shows
        // that an open handle no longer depends on where it was opened.
        std::filesystem::current_path(before);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << path << ": " << GetLastError();
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        EXPECT_TRUE(HidD_GetAttributes(device, &attributes));
        EXPECT_EQ(attributes.ProductID, 0x0511);
        CloseHandle(device);
    }
}

// The kernel decides: connect() needs write permission on the socket file, even to read.
TEST_F(HidDevice, SocketWithoutWritePermissionIsAccessDeniedForEveryOpen) {
    map.add_device(0, 0x4E7A, 0x0131);
    const std::string node = map.node(0);
    // The folders must let other users through, or the refusal could come from them instead of
    // from the socket's 0444 mode.
    ASSERT_EQ(chmod(map.dir().c_str(), 0755), 0);
    ASSERT_EQ(chmod((map.dir() + "/dev").c_str(), 0755), 0);
    ASSERT_EQ(chmod(node.c_str(), 0444), 0);

    // True only for the expected refusal; an open that succeeds or fails with another error gives
    // false.
    auto attempt = [&node](DWORD access) {
        HANDLE h = open_node(node, access);
        return h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED;
    };
    for (DWORD access : {kReadWrite, DWORD{GENERIC_READ}}) {
        if (geteuid() != 0) {
            EXPECT_TRUE(attempt(access)) << access;
            continue;
        }
        // Root passes every permission check, so the attempt runs as nobody.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, because after setuid the process no longer has the right to
            // change it. If either call fails, the child reports failure instead of trying the
            // open as root.
            const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
            // _exit ends the child at once, without running the exit handlers or flushing the
            // output buffers it copied from the test program.
            _exit(dropped && attempt(access) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << access;
    }
}

// What another process gets when it opens `node` with `access`: ERROR_SUCCESS or the error.
DWORD open_elsewhere(const std::string& node, DWORD access) {
    const pid_t child = fork();
    if (child == 0) {
        HANDLE h = open_node(node, access);
        // An exit status carries only 8 bits, so the result travels as a small code: 0 opened, 1
        // sharing violation, 2 anything else. The handle is not closed, as the end of the process
        // gives up the open.
        _exit(h != INVALID_HANDLE_VALUE ? 0 : GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 2);
    }
    int status = 0;
    // A failed fork or a crashed child gives an error that no caller expects, so it cannot pass
    // for a success or a sharing violation.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return ERROR_GEN_FAILURE;
    return WEXITSTATUS(status) == 0   ? ERROR_SUCCESS
           : WEXITSTATUS(status) == 1 ? ERROR_SHARING_VIOLATION
                                      : ERROR_GEN_FAILURE;
}

// One process at a time talks to a device: the dialog's write and read handles are two opens in
// one process and both succeed, while another process is refused any open for I/O (an open only
// for the attributes is not I/O) until the last of them is closed.
TEST_F(HidDevice, OnlyOneProcessAtATimeOpensANodeForIo) {
    map.add_device(0, 0x4E7A, 0x0131);
    const std::string node = map.node(0);
    HANDLE write = open_node(node, kReadWrite);
    ASSERT_NE(write, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE read = open_node(node, GENERIC_READ, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(read, INVALID_HANDLE_VALUE) << GetLastError();

    for (const DWORD access : {kReadWrite, DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}})
        EXPECT_EQ(open_elsewhere(node, access), ERROR_SHARING_VIOLATION) << access;
    // Access 0 asks for neither reading nor writing, so it gets through while both handles are
    // open.
    EXPECT_EQ(open_elsewhere(node, 0), ERROR_SUCCESS);

    EXPECT_TRUE(CloseHandle(write));
    // The write handle was opened first, so this shows that the claim belongs to the process and
    // does not end with the handle that first made it.
    EXPECT_EQ(open_elsewhere(node, kReadWrite), ERROR_SHARING_VIOLATION) << "read still open";
    EXPECT_TRUE(CloseHandle(read));
    EXPECT_EQ(open_elsewhere(node, kReadWrite), ERROR_SUCCESS);
}

TEST_F(HidDevice, ReadGivesOneReportWithTheReportIdByteWindowsPutsInFront) {
    const int listener = map.add_device(0, 0x4E7A, 0x0131);
    HANDLE device = open_node(map.node(0), GENERIC_READ);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    Peer peer(listener);

    BYTE report[80];
    DWORD n = 0;
    // A full report, then a short one: both come as 65 bytes, ID 0 first, zeros after the data.
    peer.send_report(pattern(64, 1));
    peer.send_report({0xAA, 0xBB, 0xCC});
    // The 0xEE fill makes untouched bytes visible: a zero after the data was written by the read,
    // while 0xEE was left alone.
    std::memset(report, 0xEE, sizeof report);
    ASSERT_TRUE(ReadFile(device, report, 65, &n, nullptr));
    EXPECT_EQ(n, 65u);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(Bytes(report + 1, report + 65), pattern(64, 1));
    EXPECT_EQ(report[65], 0xEE); // nothing past the report

    std::memset(report, 0xEE, sizeof report);
    // The buffer has room for 80 bytes, but the count stays at the report length of 65.
    ASSERT_TRUE(ReadFile(device, report, sizeof report, &n, nullptr));
    EXPECT_EQ(n, 65u);
    EXPECT_EQ(Bytes(report, report + 5), (Bytes{0, 0xAA, 0xBB, 0xCC, 0}));
    // The ID and three data bytes take places 0 to 3, which leaves 65 - 4 = 61 zeros.
    EXPECT_EQ(Bytes(report + 4, report + 65), Bytes(61, 0));

    // A buffer shorter than a report is refused without taking the report.
    peer.send_report(pattern(64, 7));
    peer.send_report(pattern(64, 8));
    // 64 bytes would hold the data but not the ID byte in front. Both queued reports must then
    // arrive in order, which shows that the refused read consumed neither.
    EXPECT_FALSE(ReadFile(device, report, 64, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    for (std::uint8_t first : {7, 8}) {
        ASSERT_TRUE(ReadFile(device, report, 65, &n, nullptr));
        EXPECT_EQ(Bytes(report + 1, report + 65), pattern(64, first));
    }

    // A report longer than the descriptor allows fails that read and leaves the next one whole.
    peer.send_report(pattern(65, 0));
    peer.send_report(pattern(64, 9));
    std::memset(report, 0xEE, sizeof report);
    EXPECT_FALSE(ReadFile(device, report, sizeof report, &n, nullptr));
    // The 65 data bytes are one more than the descriptor allows. Unlike the short buffer above,
    // this failure uses up the report, so the following read gets the one that starts with 9.
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(ReadFile(device, report, sizeof report, &n, nullptr));
    EXPECT_EQ(Bytes(report + 1, report + 65), pattern(64, 9));
    EXPECT_EQ(report[65], 0xEE);

    // The handle was opened for reading only.
    EXPECT_FALSE(WriteFile(device, report, 65, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(device);
}

TEST_F(HidDevice, WriteSendsOneReportAsGivenWithItsIdByte) {
    const int listener = map.add_device(0, 0x4E7A, 0x0131);
    HANDLE device = open_node(map.node(0), kReadWrite);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    Peer peer(listener);

    Bytes report = pattern(65, 0);
    report[0] = 0;
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(device, report.data(), 65, &n, nullptr));
    EXPECT_EQ(n, 65u);
    // The two directions differ for a device without IDs: the peer sends 64 bytes and the reader
    // gets 65, but a write reaches the peer as all 65 bytes, with the 0 in front.
    EXPECT_EQ(peer.receive(), report);

    // The length must be exactly 65: one byte less and one byte more are both refused.
    EXPECT_FALSE(WriteFile(device, report.data(), 64, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    Bytes longer(66, 0);
    EXPECT_FALSE(WriteFile(device, longer.data(), 66, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    report[0] = 5; // this device numbers no reports
    EXPECT_FALSE(WriteFile(device, report.data(), 65, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(device);
}

TEST_F(HidDevice, NumberedReportsTravelWithTheirIdsAtTheirOwnLength) {
    const int listener = map.add_device(0, 0x4E7A, 0x0131, hidtest::numbered_descriptor());
    HANDLE device = open_node(map.node(0), kReadWrite);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    Peer peer(listener);
    const HIDP_CAPS caps = caps_of(device);
    EXPECT_EQ(caps.InputReportByteLength, 65);
    // The longest output is report 2 with 32 bytes, so 33 with its ID; report 3 needs only 9.
    EXPECT_EQ(caps.OutputReportByteLength, 33);

    Bytes in = pattern(65, 0);
    // With numbered reports the device sends the ID itself, so the message is already 65 bytes and
    // must come back unchanged, without another byte in front.
    in[0] = 1;
    peer.send_report(in);
    BYTE report[65];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(device, report, sizeof report, &n, nullptr));
    EXPECT_EQ(Bytes(report, report + n), in);

    // The caller passes the full 33 bytes for each output report, whatever its ID. Report 3 has 8
    // data bytes, so only 1 + 8 = 9 of them reach the peer, while report 2 uses all 33.
    Bytes out(33, 0);
    out[0] = 3;
    for (int i = 1; i <= 8; ++i)
        out[i] = static_cast<BYTE>(i);
    ASSERT_TRUE(WriteFile(device, out.data(), 33, &n, nullptr));
    EXPECT_EQ(peer.receive(), Bytes(out.begin(), out.begin() + 9));
    out[0] = 2;
    ASSERT_TRUE(WriteFile(device, out.data(), 33, &n, nullptr));
    EXPECT_EQ(peer.receive(), out);
    for (BYTE id : {0, 1, 4}) { // no ID, an input report's, an unknown one
        out[0] = id;
        EXPECT_FALSE(WriteFile(device, out.data(), 33, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    CloseHandle(device);
}

TEST_F(HidDevice, OverlappedReadCompletesLaterAndCancelOrCloseEndsIt) {
    const int listener = map.add_device(0, 0x4E7A, 0x0131);
    HANDLE device = open_node(map.node(0), GENERIC_READ, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    Peer peer(listener);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BYTE report[65];
    DWORD n = 0;

    // Nothing has been sent yet, so the read has to stay pending; the peer sends only after that
    // is confirmed.
    ASSERT_FALSE(ReadFile(device, report, sizeof report, &n, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    peer.send_report(pattern(64, 3));
    ASSERT_EQ(WaitForSingleObject(overlapped.hEvent, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(device, &overlapped, &n, FALSE));
    EXPECT_EQ(n, 65u);
    EXPECT_EQ(Bytes(report + 1, report + 65), pattern(64, 3));

    // A cancelled read takes no report: the next one gets it.
    ASSERT_FALSE(ReadFile(device, report, sizeof report, &n, &overlapped));
    ASSERT_TRUE(CancelIoEx(device, &overlapped));
    // TRUE waits for the cancelled read to finish, so the buffer and the OVERLAPPED are free for
    // the next read.
    EXPECT_FALSE(GetOverlappedResult(device, &overlapped, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    peer.send_report(pattern(64, 5));
    // The report may already be waiting in the socket, so the read may finish at once or go
    // pending first. Both are correct.
    if (!ReadFile(device, report, sizeof report, &n, &overlapped)) {
        ASSERT_TRUE(GetOverlappedResult(device, &overlapped, &n, TRUE));
    }
    EXPECT_EQ(Bytes(report + 1, report + 65), pattern(64, 5));

    ASSERT_FALSE(ReadFile(device, report, sizeof report, &n, &overlapped));
    ASSERT_TRUE(CloseHandle(device));
    // The status is read from the structure because the closed handle can no longer be passed to
    // GetOverlappedResult. It must be final when CloseHandle returns, since report and overlapped
    // are locals that a late completion would still write to.
    EXPECT_EQ(overlapped.Internal.load(), ERROR_OPERATION_ABORTED);
    CloseHandle(overlapped.hEvent);
}

// Unplugged: what was sent before still arrives, then every read and write fails at once.
TEST_F(HidDevice, ClosedPeerIsADeviceGoneForPendingAndLaterRequests) {
    const int listener = map.add_device(0, 0x4E7A, 0x0131);
    HANDLE reader = open_node(map.node(0), GENERIC_READ, FILE_FLAG_OVERLAPPED);
    HANDLE writer = open_node(map.node(0), kReadWrite);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Each open is a connection of its own. They are accepted in the order they were opened, so
    // the peers must be constructed in the same order or each would belong to the other handle.
    Peer read_peer(listener);
    Peer write_peer(listener);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BYTE report[65];
    DWORD n = 0;

    ASSERT_FALSE(ReadFile(reader, report, sizeof report, &n, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    read_peer.hang_up();
    ASSERT_EQ(WaitForSingleObject(overlapped.hEvent, INFINITE), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(reader, &overlapped, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // Later reads must fail straight away; ERROR_IO_PENDING here would leave a caller waiting for
    // a device that is gone.
    for (int again = 0; again < 3; ++again) {
        EXPECT_FALSE(ReadFile(reader, report, sizeof report, &n, &overlapped));
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    }

    write_peer.send_report(pattern(64, 2));
    write_peer.hang_up();
    // The report was queued before the hang-up, so it must be delivered first. Only the next read
    // finds the connection closed.
    ASSERT_TRUE(ReadFile(writer, report, sizeof report, &n, nullptr));
    EXPECT_EQ(Bytes(report + 1, report + 65), pattern(64, 2));
    EXPECT_FALSE(ReadFile(writer, report, sizeof report, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    Bytes out(65, 0);
    EXPECT_FALSE(WriteFile(writer, out.data(), 65, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);

    CloseHandle(reader);
    CloseHandle(writer);
    CloseHandle(overlapped.hEvent);
}

} // namespace
