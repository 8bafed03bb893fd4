// The HID functions against the virtual reader: the device the program meets in tests and
// tries, served by an implementation of its own.
#include "platform/win32/device_map.h"
#include "platform/win32/file.h"
#include "platform/win32/handles.h"
#include "platform/win32/hid.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "sim/VirtualReader.h"
#include "tests/support/reader_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The path stays in the UTF-16 form the detail call returned, ready to be handed to CreateFileW
// again.
struct Found {
    std::u16string path;
    HIDD_ATTRIBUTES attributes{};
};

// The program's own search: every present interface opened and asked for its IDs.
std::vector<Found> find_devices_in(const std::string& map) {
    GUID guid{};
    HidD_GetHidGuid(&guid);
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::vector<Found> found;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // The walk ends at the first failure without looking at the error code, so an empty set simply
    // gives an empty result.
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data); ++index) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        std::vector<unsigned char> buffer(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr))
            continue;
        Found entry{detail->DevicePath, {}};
        // The filter comes before the open, so a real device on this machine is never opened by
        // the test.
        if (win32::utf16_to_utf8(entry.path).rfind(map + "/", 0) != 0)
            continue; // one of this machine's own devices
        HANDLE device =
            CreateFileW(entry.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
        // The caller states the structure's size before the call, as with cbSize above.
        entry.attributes.Size = sizeof entry.attributes;
        EXPECT_TRUE(HidD_GetAttributes(device, &entry.attributes));
        CloseHandle(device);
        found.push_back(entry);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

class HidVirtualReader : public ::testing::Test {
protected:
    // Two devices share a vendor and differ in product, so a search has to tell them apart by
    // product. The pointer below is borrowed from the rig and must stay declared after it, since
    // members are initialised in order of declaration.
    swtest::ReaderRig rig{{.hid = {{0x4E7A, 0x0131}, {0x4E7A, 0x0511}}}};
    t830sim::VirtualReader* reader = &rig.reader();
};

TEST_F(HidVirtualReader, FoundByEnumerationWithItsIdentityAndReportSizes) {
    const std::vector<Found> found = find_devices_in(rig.map_dir());
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(win32::utf16_to_utf8(found[0].path), reader->hid_node_path(0));
    EXPECT_EQ(found[0].attributes.VendorID, 0x4E7A);
    EXPECT_EQ(found[0].attributes.ProductID, 0x0131);
    EXPECT_EQ(found[1].attributes.ProductID, 0x0511);

    // Read access is enough for the descriptor data; nothing is written through this handle.
    HANDLE device =
        CreateFileW(found[0].path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    PHIDP_PREPARSED_DATA data = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(device, &data));
    HIDP_CAPS caps{};
    EXPECT_EQ(HidP_GetCaps(data, &caps), HIDP_STATUS_SUCCESS);
    // The preparsed data belongs to the caller until freed here; caps is a separate structure and
    // stays valid afterwards.
    HidD_FreePreparsedData(data);
    // 65 is the 64-byte report plus the report ID byte that the HID functions put in front, even
    // for a device that uses no IDs.
    EXPECT_EQ(caps.InputReportByteLength, 65);
    EXPECT_EQ(caps.OutputReportByteLength, 65);
    CloseHandle(device);
}

// A command goes out on the write handle; its answer reaches every open handle, and unplugging
// ends the waiting read as a device that is gone.
TEST_F(HidVirtualReader, CommandAnswerReachesEachHandleAndUnplugEndsThePendingRead) {
    const std::u16string path = win32::utf8_to_utf16(reader->hid_node_path(0));
    const DWORD shared = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // Both handles name the same device, which works because each open allows the other to read
    // and write. The writer is synchronous, the second handle overlapped.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, shared, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    HANDLE reader_handle = CreateFileW(path.c_str(), GENERIC_READ, shared, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ASSERT_NE(reader_handle, INVALID_HANDLE_VALUE);

    OVERLAPPED overlapped{};
    // A manual-reset event that starts unsignalled: it stays set after the first read completes
    // until the test resets it.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BYTE answer[65] = {};
    DWORD n = 0;
    // The read is posted before the command goes out, so it is already waiting for the answer.
    // Completing at once and pending are both valid outcomes.
    const BOOL at_once = ReadFile(reader_handle, answer, sizeof answer, &n, &overlapped);
    ASSERT_TRUE(at_once || GetLastError() == ERROR_IO_PENDING);

    // Get firmware version: 1B, length 2, command 25 21, check byte.
    BYTE request[65] = {0, 0x1B, 0x00, 0x02, 0x25, 0x21, 0x1D};
    ASSERT_TRUE(WriteFile(writer, request, sizeof request, &n, nullptr));
    // TRUE makes the call block until the report arrives. The buffer and the OVERLAPPED must stay
    // alive until then.
    ASSERT_TRUE(GetOverlappedResult(reader_handle, &overlapped, &n, TRUE));
    EXPECT_EQ(n, 65u);
    EXPECT_EQ(answer[0], 0);    // the ID byte put in front
    EXPECT_EQ(answer[1], 0x1C); // an answer frame
    EXPECT_EQ(answer[4], 0x00); // status OK
    // The text begins at 5, after the ID byte, the frame type, two length bytes and the status.
    // Only as many bytes as the known version has are compared, so padding does not matter.
    const std::string version(reinterpret_cast<const char*>(answer + 5),
                              std::string(t830sim::kFirmwareVersion).size());
    EXPECT_EQ(version, t830sim::kFirmwareVersion);

    BYTE copy[65] = {};
    // The writer's connection has had its own copy queued since the command was answered, so this
    // synchronous read finds it, byte for byte the same.
    ASSERT_TRUE(ReadFile(writer, copy, sizeof copy, &n, nullptr));
    EXPECT_EQ(std::vector<BYTE>(copy, copy + 65), std::vector<BYTE>(answer, answer + 65));

    // The event is still signalled from the first read and has to be cleared before the structure
    // serves a second one.
    ResetEvent(overlapped.hEvent);
    // No report is left for this handle, so the read must stay pending; otherwise the unplugging
    // would not meet a waiting read.
    ASSERT_FALSE(ReadFile(reader_handle, answer, sizeof answer, &n, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    reader->unplug();
    EXPECT_FALSE(GetOverlappedResult(reader_handle, &overlapped, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // Each connection ends on its own; a read waits for the writer's to end too.
    EXPECT_FALSE(ReadFile(writer, copy, sizeof copy, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(WriteFile(writer, request, sizeof request, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // Unplugging takes both devices off the map, and the path remembered from before no longer
    // opens.
    EXPECT_TRUE(find_devices_in(rig.map_dir()).empty());
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, shared, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    CloseHandle(reader_handle);
    CloseHandle(writer);
    CloseHandle(overlapped.hEvent);
}

} // namespace
