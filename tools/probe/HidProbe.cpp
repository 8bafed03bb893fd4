/*
 * Finds HID interfaces in two ways and tries the firmware version request on the readers among
 * them. ListHidInterfaces takes device paths from the setup API and opens each one, falling back
 * on published data where the open fails; PublishedHidInterfaces works from published data alone.
 * Both fill the same finding records, in which a flag tells whether the IDs or lengths next to it
 * were obtained. AskHidReaders then updates such a list in place. It goes on only for products
 * with an interface marked OpensReadWrite, so a list from PublishedHidInterfaces makes it ask
 * nothing.
 */
#include "tools/probe/HidProbe.h"

#include "link/ReaderLink.h"
#include "platform/win32/hid_device.h"
#include "platform/win32/hid_sysfs.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace {

// Who has the interface at `node` claimed for I/O, by the file its claim holds open.
std::vector<PortOpener> ClaimHolders(const std::string& node, const OpenFiles& openFiles) {
    std::string path = win32::hid::lock_path_of(node);
    // A descriptor that OpenFiles could not stat is matched by its link text, which the kernel
    // gives with symbolic links resolved, so the lock's path is resolved too. If that fails, the
    // path is used as it came.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr)
        path = resolved;
    return openFiles.HoldersOf(path);
}

// What the system publishes about each interface `wanted` takes (every one without it), readable
// without opening its node.
std::map<std::string, win32::hid::Interface>
PublishedInterfaces(const std::function<bool(const std::string&)>& wanted = {}) {
    std::map<std::string, win32::hid::Interface> entries;
    for (const win32::hid::Interface& entry :
         win32::hid::list_interfaces(win32::hid::system_tree(), false, wanted))
        entries[entry.node] = entry;
    // Read second on purpose to keep: a node found in both trees ends up with the entry from the
    // map, since the assignment overwrites. An empty problem text means the map directory can be
    // used.
    const std::string map = win32::device_map_dir();
    if (win32::device_map_dir_problem(map).empty())
        for (const win32::hid::Interface& entry :
             win32::hid::list_interfaces(win32::hid::map_tree(map), true, wanted))
            entries[entry.node] = entry;
    return entries;
}

// A path that cannot be resolved, such as one that does not exist, comes back unchanged and is
// then compared as plain text.
std::string Resolved(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// IDs and lengths are asked for separately, so either can be known without the other.
void ReadOpenInterface(HANDLE device, HidInterfaceFinding& finding) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    if (HidD_GetAttributes(device, &attributes)) {
        finding.IdsKnown = true;
        finding.VendorID = attributes.VendorID;
        finding.ProductID = attributes.ProductID;
    }
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (HidD_GetPreparsedData(device, &preparsed)) {
        HIDP_CAPS caps{};
        if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
            finding.LengthsKnown = true;
            finding.InputLength = caps.InputReportByteLength;
            finding.OutputLength = caps.OutputReportByteLength;
            finding.FeatureLength = caps.FeatureReportByteLength;
        }
        // Freed whether or not HidP_GetCaps succeeded; only a successful HidD_GetPreparsedData
        // leaves something to free.
        HidD_FreePreparsedData(preparsed);
    }
}

// The error texts are dropped: a failed read shows only as a Known flag left unset.
void ReadPublishedInterface(const win32::hid::Interface& entry, HidInterfaceFinding& finding) {
    std::string error;
    win32::hid::HidIds ids;
    if (win32::hid::read_ids(entry.sys_dir, ids, error)) {
        finding.IdsKnown = true;
        finding.VendorID = ids.vendor;
        finding.ProductID = ids.product;
    }
    win32::hid::ReportLayout layout;
    if (win32::hid::read_layout(entry.sys_dir, layout, error)) {
        finding.LengthsKnown = true;
        finding.InputLength = layout.input_length;
        finding.OutputLength = layout.output_length;
        finding.FeatureLength = layout.feature_length;
    }
}

} // namespace

bool IsReaderProduct(USHORT vendorId, USHORT productId) {
    if (vendorId != READER_VENDOR_ID)
        return false;
    for (USHORT product : READER_PRODUCT_IDS)
        if (product == productId)
            return true;
    return false;
}

// An interface whose IDs could not be read counts as no reader.
bool HidInterfaceFinding::IsReader() const {
    return IdsKnown && IsReaderProduct(VendorID, ProductID);
}

std::vector<HidInterfaceFinding> ListHidInterfaces() {
    std::vector<HidInterfaceFinding> found;
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    // The set's interfaces first, so that what is published is read for them alone.
    std::vector<std::basic_string<WCHAR>> paths;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof(interfaceData);
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &interfaceData))
            break;
        DWORD required = 0;
        // This call only asks for the size and is expected to fail, so its result is not looked
        // at; a size still 0 or too small skips the interface.
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;
        // Whole words, so the record is aligned as its DWORD member needs.
        std::vector<std::uint64_t> storage((required + sizeof(std::uint64_t) - 1) /
                                           sizeof(std::uint64_t));
        // With required = 30 the rounding gives (30 + 7) / 8 = 4 words, 32 bytes, so the buffer is
        // never smaller than the size passed below.
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        // The API wants the size of the fixed structure here, not that of the whole buffer.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr,
                                             nullptr))
            paths.push_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    // Kept in UTF-8 because published nodes are keyed that way; the lookup by finding.Path below
    // needs the same spelling.
    std::set<std::string> listed;
    for (const std::basic_string<WCHAR>& path : paths)
        listed.insert(win32::utf16_to_utf8(path));
    const std::map<std::string, win32::hid::Interface> published =
        PublishedInterfaces([&listed](const std::string& node) { return listed.count(node) != 0; });
    std::optional<OpenFiles> openFiles; // taken for the first interface held elsewhere

    for (const std::basic_string<WCHAR>& path : paths) {
        HidInterfaceFinding finding;
        finding.Path = win32::utf16_to_utf8(path);
        const auto entry = published.find(finding.Path);
        finding.IsVirtual = entry != published.end() && entry->second.is_virtual;
        HANDLE device =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (device != INVALID_HANDLE_VALUE) {
            finding.OpensReadWrite = true;
            ReadOpenInterface(device, finding);
            CloseHandle(device);
        } else {
            // Both error values are read before any other call can overwrite them.
            finding.OpenError = GetLastError();
            finding.OpenErrno = win32::last_errno();
            if (entry != published.end())
                ReadPublishedInterface(entry->second, finding);
            if (finding.OpenError == ERROR_SHARING_VIOLATION) {
                // Later interfaces reuse this snapshot, so a claim made after it was taken goes
                // unnamed.
                if (!openFiles)
                    openFiles = OpenFiles::Take();
                finding.Holders = ClaimHolders(finding.Path, *openFiles);
            }
        }
        found.push_back(std::move(finding));
    }
    return found;
}

std::vector<HidInterfaceFinding> PublishedHidInterfaces(HolderLook holders,
                                                        const std::string& only) {
    std::vector<HidInterfaceFinding> found;
    // Both sides are resolved before comparing, so `only` may be a symbolic link to the node.
    const std::string wanted = only.empty() ? std::string() : Resolved(only);
    const std::map<std::string, win32::hid::Interface> published = PublishedInterfaces(
        [&wanted](const std::string& node) { return wanted.empty() || Resolved(node) == wanted; });
    const OpenFiles openFiles =
        holders == HolderLook::Take && !published.empty() ? OpenFiles::Take() : OpenFiles();
    // Findings come in the text order of their nodes: one ending in 10 precedes one ending in 2.
    for (const auto& [node, entry] : published) {
        HidInterfaceFinding finding;
        finding.Path = node;
        finding.IsVirtual = entry.is_virtual;
        ReadPublishedInterface(entry, finding);
        if (holders == HolderLook::Take)
            finding.Holders = ClaimHolders(node, openFiles);
        found.push_back(std::move(finding));
    }
    return found;
}

// Firmware text is appended, so a second call on the same list would double it.
void AskHidReaders(std::vector<HidInterfaceFinding>& interfaces) {
    CReaderLink link;
    for (USHORT product : READER_PRODUCT_IDS) {
        bool present = false;
        for (const HidInterfaceFinding& finding : interfaces)
            present = present || (finding.IsReader() && finding.ProductID == product &&
                                  finding.OpensReadWrite);
        if (!present)
            continue;
        // Marks every interface of the product, including those that did not open; TakenByConnect
        // later singles out the one the link chose.
        for (HidInterfaceFinding& finding : interfaces)
            if (finding.IsReader() && finding.ProductID == product)
                finding.Asked = true;
        if (!link.OpenHid(product))
            continue;
        const std::string path = win32::utf16_to_utf8(link.m_strDevicePath.str());
        std::vector<BYTE> version;
        const bool answered = link.GetFirmwareVersionBytes(Hid, version) != 0;
        // The one link serves all products in turn, so it is closed before the next is opened.
        link.CloseHid();
        for (HidInterfaceFinding& finding : interfaces) {
            if (finding.Path != path)
                continue;
            finding.TakenByConnect = true;
            finding.Answered = answered;
            // As the version's text has it: a NUL byte is left out.
            for (BYTE byte : version)
                if (byte != 0)
                    finding.Firmware += static_cast<char>(byte);
        }
    }
}
