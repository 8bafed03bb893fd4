/*
 * Answers questions about a HID device's identity and report lengths. A handle is first resolved
 * to its file object, whose device must be a HidDevice. The IDs then come from sysfs text for a
 * virtual device, or from an ioctl on the descriptor for a kernel one. Report lengths take two
 * steps: HidD_GetPreparsedData copies the layout into a heap block and records it in a locked set,
 * and HidP_GetCaps reads that block until HidD_FreePreparsedData takes it out of the set and
 * deletes it.
 */
#include "platform/win32/hid.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_object.h"
#include "platform/win32/hid_device.h"
#include "platform/win32/hid_sysfs.h"

#include <cerrno>
#include <cstring>
#include <linux/hidraw.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unordered_set>

struct HidPreparsedData {
    win32::hid::ReportLayout layout;
};

namespace win32::hid {

namespace {

// Live preparsed blocks, so a freed or made-up pointer is refused instead of followed.
struct PreparsedTable {
    std::mutex mutex;
    std::unordered_set<HidPreparsedData*> live;
};

// Created on first use and never deleted, so it still works for calls made from static destructors
// at exit.
PreparsedTable& preparsed() {
    static PreparsedTable* t = new PreparsedTable;
    return *t;
}

// The HID device behind a handle, with the file object that keeps it alive.
std::shared_ptr<FileObject> lookup_hid(HANDLE handle, HidDevice*& device) {
    ensure_opener_registered();
    std::shared_ptr<FileObject> file = lookup_file(handle);
    if (!file)
        return nullptr;
    // Any other kind of file fails this cast. The pointer is borrowed from the file object, so
    // callers must hold the returned shared_ptr for as long as they use it.
    device = dynamic_cast<HidDevice*>(&file->device());
    if (device == nullptr) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    return file;
}

// CreateFileW knows HID paths from the start in every program that uses the HID functions,
// also when it opens a remembered path before enumerating.
[[maybe_unused]] const bool g_registered = (ensure_opener_registered(), true);

bool virtual_ids(const std::string& sys_dir, HidIds& ids) {
    std::string text;
    if (!read_small_file(sys_dir + "/device/uevent", text, 64 * 1024)) {
        // The entry goes when the device is unplugged.
        SetLastError(errno == ENOENT ? ERROR_DEVICE_NOT_CONNECTED : error_from_errno(errno));
        return false;
    }
    std::string error;
    // The parser's message is dropped, since the caller can receive nothing but an error code.
    if (!parse_hid_id(text, ids, error)) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

} // namespace

} // namespace win32::hid

BOOL HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
    using namespace win32::hid;
    if (attributes == nullptr || attributes->Size != sizeof(HIDD_ATTRIBUTES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HidDevice* hid = nullptr;
    std::shared_ptr<win32::FileObject> file = lookup_hid(device, hid);
    if (!file)
        return FALSE;

    HidIds ids;
    if (hid->is_virtual()) {
        if (!virtual_ids(hid->sys_dir(), ids))
            return FALSE;
    } else {
        hidraw_devinfo info{};
        int err = 0;
        // Under the file object's lock, so the descriptor cannot be closed meanwhile.
        const bool open = file->with_device([&](int fd, win32::FileDevice&) {
            // The callback returns true even when the ioctl fails; that failure travels in err,
            // saved at once because later calls may overwrite errno.
            if (ioctl(fd, HIDIOCGRAWINFO, &info) != 0)
                err = errno;
            return true;
        });
        if (!open)
            return FALSE;
        if (err != 0) {
            win32::set_last_error_from_errno(err);
            return FALSE;
        }
        // The kernel declares both IDs signed.
        ids.vendor = static_cast<std::uint16_t>(info.vendor & 0xFFFF);
        // The mask undoes sign extension: an ID of 0xF123 arrives as a negative short, widens to
        // 0xFFFFF123 and comes out as 0xF123.
        ids.product = static_cast<std::uint16_t>(info.product & 0xFFFF);
    }
    attributes->VendorID = ids.vendor;
    attributes->ProductID = ids.product;
    // Both kinds of device look the version up through the sysfs directory, because the ioctl
    // reports the bus, vendor and product but no version.
    attributes->VersionNumber = read_version(hid->sys_dir());
    return TRUE;
}

BOOL HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData) {
    using namespace win32::hid;
    if (preparsedData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HidDevice* hid = nullptr;
    std::shared_ptr<win32::FileObject> file = lookup_hid(device, hid);
    if (!file)
        return FALSE;
    // The block holds its own copy of the layout, so it stays usable after the device handle is
    // closed.
    auto* data = new HidPreparsedData{hid->layout()};
    PreparsedTable& t = preparsed();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.live.insert(data);
    *preparsedData = data;
    return TRUE;
}

BOOL HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
    using namespace win32::hid;
    PreparsedTable& t = preparsed();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        // The erase decides who may delete: of two calls with the same pointer one gets 1 and goes
        // on, the other gets 0 and is refused. Null is refused too, as it is never inserted.
        if (t.live.erase(preparsedData) == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    delete preparsedData;
    return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, PHIDP_CAPS capabilities) {
    using namespace win32::hid;
    if (capabilities == nullptr)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    PreparsedTable& t = preparsed();
    // Held until the fields are copied. A free on another thread must erase under this lock before
    // it deletes, so the block cannot vanish during the read.
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.live.count(preparsedData) == 0)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    const ReportLayout& layout = preparsedData->layout;
    // Clears the members not filled in below, so the caller reads them as 0 and not as leftovers.
    std::memset(capabilities, 0, sizeof *capabilities);
    capabilities->Usage = layout.usage;
    capabilities->UsagePage = layout.usage_page;
    capabilities->InputReportByteLength = layout.input_length;
    capabilities->OutputReportByteLength = layout.output_length;
    capabilities->FeatureReportByteLength = layout.feature_length;
    return HIDP_STATUS_SUCCESS;
}
