#include "tools/cli/ReaderConnection.h"

#include "platform/win32/device_map.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/text.h"
#include "tools/probe/HidProbe.h"
#include "tools/probe/SerialProbe.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

std::string RateList() {
    std::string text;
    for (DWORD rate : ProbeBaudRates())
        text += (text.empty() ? "" : ", ") + std::to_string(rate);
    return text;
}

// Why nothing may be sent to a port, as the probe judges it.
std::string WhyNotSent(const std::string& name, const ComPortFinding& finding) {
    switch (finding.State) {
    case PortState::Console:
        return name + " leads to the system console (" + finding.Where.path +
               "); nothing is sent there";
    case PortState::InUse: {
        std::string who;
        for (const PortOpener& opener : finding.Openers)
            who += (who.empty() ? "" : ", ") + opener.Name + " (pid " + std::to_string(opener.Pid) +
                   ")";
        return name + " is open in another program: " + who + "; close it first";
    }
    case PortState::Stale:
        return name + " belonged to a virtual reader that has stopped; nothing is sent there";
    case PortState::NotAPort:
        return name + " (" + finding.Where.path + ") is not a serial port";
    default:
        return name + " is not there (stripewright-cli list shows the readers)";
    }
}

std::string WhyNotOpened(const std::string& name, DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return name + ": permission denied; stripewright-probe tells which group may open it";
    case ERROR_SHARING_VIOLATION:
        return name + " is in use by another program";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
        return name + " is not there (stripewright-cli list shows the readers)";
    default:
        return name + " does not open as a serial port (error " + std::to_string(error) + ")";
    }
}

} // namespace

std::string UsbIdText(int id) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(id) & 0xFFFF);
    return text;
}

std::string ReaderAddress::Name() const {
    if (Kind == Hid)
        return DevicePath.empty() ? "USB HID" : "USB HID " + DevicePath;
    return DevicePath.empty() ? "COM" + std::to_string(Com) : DevicePath;
}

bool IsHidInterfacePath(const std::string& path, int& productId) {
    const std::string wanted = Resolved(path);
    for (const HidInterfaceFinding& found : ListHidInterfaces()) {
        if (Resolved(found.Path) != wanted)
            continue;
        productId = found.IsReader() ? found.ProductID : 0;
        return true;
    }
    return false;
}

ReaderConnection::ReaderConnection() : link_(std::make_unique<CReaderLink>()) {}

ReaderConnection::~ReaderConnection() {
    Close();
}

bool ReaderConnection::Open(const ReaderAddress& address, std::string& error) {
    Close();
    address_ = address;
    return address.Kind == Hid ? OpenHid(error) : OpenSerial(error);
}

bool ReaderConnection::OpenSerial(std::string& error) {
    com_ = address_.Com;
    if (!address_.DevicePath.empty() && !MapDevice(error))
        return false;
    const std::string name = address_.Name();
    ProbeScope scope;
    scope.OnlyPort = com_;
    const std::vector<ConsoleDevice> consoles = SystemConsoles();
    ComPortFinding finding;
    if (!MaySendToComPort(com_, scope, consoles, finding)) {
        error = WhyNotSent(name, finding);
        return false;
    }
    baud_ = address_.Baud;
    if (baud_ == 0) {
        finding = ProbeComPort(com_, BuildVersionRequest(), scope, consoles);
        if (finding.State != PortState::Answers) {
            error = finding.State == PortState::Opens
                        ? name + ": no reader answered at any rate (" + RateList() + ")"
                        : WhyNotSent(name, finding);
            return false;
        }
        baud_ = static_cast<int>(finding.BaudRate);
    }
    if (!link_->OpenSerial(static_cast<int>(com_), baud_)) {
        error = WhyNotOpened(name, GetLastError());
        return false;
    }
    serialOpen_ = true;
    serialNode_ = Resolved(win32::resolve_com_port(com_).path);
    return true;
}

bool ReaderConnection::OpenHid(std::string& error) {
    win32::hid::set_interface_filter(address_.DevicePath);
    std::vector<int> products;
    if (address_.ProductId != 0)
        products.push_back(address_.ProductId);
    else
        products.assign(std::begin(READER_PRODUCT_IDS), std::end(READER_PRODUCT_IDS));
    for (int product : products) {
        if (link_->OpenHid(product)) {
            productId_ = product;
            hidPath_ = win32::utf16_to_utf8(link_->m_strDevicePath.str());
            hidOpen_ = true;
            return true;
        }
    }
    win32::hid::set_interface_filter("");
    error = (address_.DevicePath.empty() ? std::string("no USB HID interface of the reader")
                                         : address_.DevicePath) +
            " (vendor " + UsbIdText(READER_VENDOR_ID) + ", product " +
            UsbIdText(READER_PRODUCT_ID) + " or " + UsbIdText(READER_PRODUCT_ID_ALT) +
            ") opens read-write; stripewright-probe tells why";
    return false;
}

bool ReaderConnection::Reopen(int baud, std::string& error) {
    if (serialOpen_) {
        link_->CloseSerial();
        serialOpen_ = false;
    }
    baud_ = baud;
    if (!link_->OpenSerial(static_cast<int>(com_), baud_)) {
        error = WhyNotOpened(address_.Name(), GetLastError());
        return false;
    }
    serialOpen_ = true;
    serialNode_ = Resolved(win32::resolve_com_port(com_).path);
    return true;
}

void ReaderConnection::Close() {
    if (serialOpen_)
        link_->CloseSerial();
    if (hidOpen_) {
        link_->CloseHid();
        win32::hid::set_interface_filter("");
    }
    serialOpen_ = hidOpen_ = false;
    UnmapDevice();
}

bool ReaderConnection::StillThere() const {
    struct stat node {};
    if (hidOpen_)
        return stat(hidPath_.c_str(), &node) == 0;
    if (!serialOpen_)
        return false;
    const win32::ComPortResolution where = win32::resolve_com_port(com_);
    return where.source != win32::ComPortSource::none && !where.stale &&
           stat(where.path.c_str(), &node) == 0 && Resolved(where.path) == serialNode_;
}

std::string ReaderConnection::Describe() const {
    if (address_.Kind == Hid)
        return "USB HID " + hidPath_ + " (product " + UsbIdText(productId_) + ")";
    return address_.Name() + " at " + std::to_string(baud_) + " bit/s";
}

bool ReaderConnection::MapDevice(std::string& error) {
    struct stat node {};
    if (stat(address_.DevicePath.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        error = address_.DevicePath + " is neither a serial device nor a HID interface";
        return false;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/stripewright-cli.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a private device map in " + pattern;
        return false;
    }
    privateMap_ = pattern;
    const std::string folder = privateMap_ + "/dosdevices";
    const std::string link = folder + "/com1";
    const std::string lock = link + ".lock";
    bool made = mkdir(folder.c_str(), 0700) == 0 &&
                symlink(Resolved(address_.DevicePath).c_str(), link.c_str()) == 0;
    if (made) {
        mapLock_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        made = mapLock_ >= 0 && flock(mapLock_, LOCK_EX | LOCK_NB) == 0;
    }
    if (!made) {
        error = "cannot make a private device map in " + privateMap_;
        UnmapDevice();
        return false;
    }
    win32::set_device_map_dir(privateMap_);
    com_ = 1;
    return true;
}

void ReaderConnection::UnmapDevice() {
    if (privateMap_.empty())
        return;
    win32::set_device_map_dir("");
    if (mapLock_ >= 0)
        close(mapLock_);
    mapLock_ = -1;
    unlink((privateMap_ + "/dosdevices/com1").c_str());
    unlink((privateMap_ + "/dosdevices/com1.lock").c_str());
    rmdir((privateMap_ + "/dosdevices").c_str());
    rmdir(privateMap_.c_str());
    privateMap_.clear();
}
