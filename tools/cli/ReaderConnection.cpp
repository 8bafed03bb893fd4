#include "tools/cli/ReaderConnection.h"

#include "tools/cli/CliOutput.h"
#include "tools/cli/LinkFailureText.h"
#include "tools/cli/RememberedRates.h"

#include "platform/win32/device_map.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/text.h"
#include "protocol/RateList.h"
#include "tools/probe/HidProbe.h"
#include "tools/probe/SerialProbe.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr DWORD RATE_CHANGE_SETTLE_MS = 100;

std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// Why nothing may be sent to a port, as the probe judges it.
std::string WhyNotSent(const std::string& name, const ComPortFinding& finding) {
    switch (finding.State) {
    case PortState::Console:
        return name + " leads to the system console (" + finding.Where.path +
               "); nothing is sent there";
    case PortState::InUse:
        return name + " is " + HoldersText(finding.Openers) + "; close it first";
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

// Where COMn leads now: nowhere when the name leads nowhere, or only to a stale link.
DeviceNode NodeOfComPort(unsigned com) {
    const win32::ComPortResolution where = win32::resolve_com_port(com);
    if (where.source == win32::ComPortSource::none || where.stale)
        return {};
    return DeviceNode::At(where.path);
}

// The port no longer leads to the device it was opened on.
std::string WhyGone(const std::string& name, const DeviceNode& was, const DeviceNode& now) {
    const std::string old = was.Exists() ? was.Path : std::string("the device it led to");
    if (!now.Exists())
        return name + " is gone: it no longer leads to " + old +
               " (the reader unplugged, or its virtual reader stopped)";
    if (now.Path != old)
        return name + " is gone: it led to " + old + " and now leads to " + now.Path +
               "; nothing is sent there";
    return name + " is gone: " + old +
           " is another device now, made since the port was opened; nothing is sent there";
}

// --timeout, for every link the tool opens; 0 leaves the link's own wait.
DWORD g_AnswerWaitMs = 0;

} // namespace

void ReaderConnection::SetAnswerWait(DWORD milliseconds) {
    g_AnswerWaitMs = milliseconds;
}

DWORD ReaderConnection::RateSearchWait(bool likelyAtDefault) {
    if (g_AnswerWaitMs != 0)
        return g_AnswerWaitMs;
    return likelyAtDefault ? LINK_ANSWER_WAIT_MS : PROBE_ANSWER_WAIT_MS;
}

DeviceNode DeviceNode::At(const std::string& path) {
    DeviceNode node;
    struct stat found {};
    if (path.empty() || stat(path.c_str(), &found) != 0)
        return node;
    node.Path = Resolved(path);
    node.FileSystem = found.st_dev;
    node.Inode = found.st_ino;
    node.Device = found.st_rdev;
    node.Changed = found.st_ctim;
    return node;
}

bool DeviceNode::SameAs(const DeviceNode& other) const {
    return Exists() && other.Exists() && Path == other.Path && FileSystem == other.FileSystem &&
           Inode == other.Inode && Device == other.Device &&
           Changed.tv_sec == other.Changed.tv_sec && Changed.tv_nsec == other.Changed.tv_nsec;
}

std::string ReaderAddress::Path() const {
    if (!DevicePath.empty() || Kind == Hid)
        return DevicePath.empty() ? Name() : DevicePath;
    const win32::ComPortResolution where = win32::resolve_com_port(Com);
    if (where.source == win32::ComPortSource::none)
        return Name();
    return where.target.empty() ? where.path : where.target;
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

ReaderConnection::ReaderConnection() : link_(std::make_unique<CReaderLink>()) {
    // Opening and closing wait for what they wait for (the serial reader's end), not for the
    // dialog's fixed pauses.
    link_->SetEventWaits(true);
    // Each answer is read as soon as it comes, not after the dialog's fixed pause.
    link_->SetAnswerAtOnce(true);
    stopping_ = std::make_unique<StopRegistration>([link = link_.get()] { link->RequestStop(); });
}

ReaderConnection::~ReaderConnection() {
    Close();
}

bool ReaderConnection::Open(const ReaderAddress& address, std::string& error) {
    Close();
    address_ = address;
    heldElsewhere_ = false;
    usageError_ = false;
    rateFound_ = false;
    if (!address.NameError.empty()) {
        error = address.NameError;
        return false;
    }
    return address.Kind == Hid ? OpenHid(error) : OpenSerial(error);
}

bool ReaderConnection::OpenSerial(std::string& error) {
    com_ = address_.Com;
    if (!address_.DevicePath.empty() && !IsSerialDevice(error))
        return false;
    const std::string name = address_.Name();
    baud_ = address_.Baud;
    // Either way the port is checked right before it is opened: by the search's own check, or
    // by OpenLink's.
    if (baud_ == 0) {
        ProbeScope scope;
        scope.OnlyPort = com_;
        // Without --baud the dialog's rate gets the link's whole answer wait; --timeout, when
        // given, bounds every wait of the search.
        const DWORD firstWait = RateSearchWait(address_.LikelyAtDefault);
        // The rate the reader was last found at is asked first; its answer confirms it.
        const std::string node = CurrentNode().Path;
        const std::vector<BYTE> request =
            address_.SearchRequest.empty() ? BuildVersionRequest() : address_.SearchRequest;
        const DWORD remembered = static_cast<DWORD>(RememberedRate(node));
        const ComPortFinding finding =
            address_.DevicePath.empty()
                ? ProbeComPort(com_, request, scope, SystemConsoles(), firstWait, remembered)
                : ProbeComPort(address_.DevicePath, request, scope, SystemConsoles(), firstWait,
                               remembered);
        if (finding.State != PortState::Answers) {
            heldElsewhere_ = finding.State == PortState::InUse;
            if (finding.State != PortState::Opens)
                error = WhyNotSent(name, finding);
            else if (address_.LikelyAtDefault)
                error =
                    name + ": no answer within " + WaitText(firstWait) + " at " +
                    std::to_string(BaudRateOfItem(READER_DEFAULT_BAUD_ITEM)) +
                    " bit/s, nor at the other rates (" +
                    RateListText(ProbeBaudRates(), ", ", BaudRateOfItem(READER_DEFAULT_BAUD_ITEM)) +
                    ")";
            else
                error = name + ": no reader answered at any rate (" +
                        RateListText(ProbeBaudRates()) + ")";
            return false;
        }
        baud_ = static_cast<int>(finding.BaudRate);
        rateFound_ = baud_ != BaudRateOfItem(READER_DEFAULT_BAUD_ITEM);
        RememberRate(node, baud_);
        if (!OpenLink(false, error))
            return false;
        // The search asked the command's first request at this rate: its answer is that
        // request's, not to be asked for again.
        if (!address_.SearchRequest.empty())
            link_->KeepHeardAnswer(
                request, finding.Status,
                std::vector<BYTE>(finding.Firmware.begin(), finding.Firmware.end()));
        return true;
    }
    return OpenLink(false, error);
}

bool ReaderConnection::MaySend(std::string& error) const {
    ProbeScope scope;
    scope.OnlyPort = com_;
    ComPortFinding finding;
    const bool may = address_.DevicePath.empty()
                         ? MaySendToComPort(com_, scope, SystemConsoles(), finding)
                         : MaySendToComPort(address_.DevicePath, scope, SystemConsoles(), finding);
    if (may)
        return true;
    error = WhyNotSent(address_.Name(), finding);
    heldElsewhere_ = finding.State == PortState::InUse;
    return false;
}

bool ReaderConnection::OpenLink(bool reopening, std::string& error) {
    const std::string name = address_.Name();
    const DeviceNode found = CurrentNode();
    if (reopening && !found.SameAs(serialNode_)) {
        error = WhyGone(name, serialNode_, found);
        return false;
    }
    if (!MaySend(error))
        return false;
    // A device path opens the device it led to when it was checked.
    const bool opened =
        address_.DevicePath.empty()
            ? link_->OpenSerial(static_cast<int>(com_), baud_)
            : link_->OpenSerialDevice(win32::utf8_to_utf16(found.Path).c_str(), baud_);
    if (!opened) {
        error = WhyNotOpened(name, GetLastError());
        return false;
    }
    serialOpen_ = true;
    // Nothing has been sent yet: a port that was led elsewhere between the checks and the open
    // is left at once.
    const DeviceNode now = CurrentNode();
    if (!now.SameAs(found)) {
        error = WhyGone(name, found, now);
        CloseLink();
        return false;
    }
    // The dialog's port time-outs end a read after 2 ms for each byte it asks for, before the
    // link's own wait for an answer is over; the tool's reads last that whole wait.
    if (g_AnswerWaitMs != 0)
        link_->SetAnswerWait(g_AnswerWaitMs);
    if (!link_->SetSerialTimeouts(1, link_->AnswerWait(), 0, 1, 1)) {
        error = name + " does not take the time-outs of a serial port";
        CloseLink();
        return false;
    }
    serialNode_ = now;
    return true;
}

void ReaderConnection::CloseLink() {
    if (serialOpen_)
        link_->CloseSerial();
    serialOpen_ = false;
}

bool ReaderConnection::OpenHid(std::string& error) {
    // Read from what the system publishes, so that looking opens (and claims) no node.
    std::vector<HidInterfaceFinding> readers;
    for (HidInterfaceFinding& found : PublishedHidInterfaces(HolderLook::Skip, address_.DevicePath))
        if (found.IsReader() &&
            (address_.DevicePath.empty() || Resolved(found.Path) == Resolved(address_.DevicePath)))
            readers.push_back(std::move(found));
    if (address_.DevicePath.empty() && readers.size() > 1) {
        error = "--hid matches " + std::to_string(readers.size()) + " reader interfaces:";
        for (const HidInterfaceFinding& found : readers)
            error += " " + found.Path;
        error += "; name one with --device PATH";
        usageError_ = true;
        return false;
    }
    win32::hid::set_interface_filter(address_.DevicePath);
    std::vector<int> products;
    if (address_.ProductId != 0)
        products.push_back(address_.ProductId);
    else
        products.assign(std::begin(READER_PRODUCT_IDS), std::end(READER_PRODUCT_IDS));
    for (int product : products) {
        if (link_->OpenHid(product)) {
            if (g_AnswerWaitMs != 0)
                link_->SetAnswerWait(g_AnswerWaitMs);
            productId_ = product;
            hidPath_ = win32::utf16_to_utf8(link_->m_strDevicePath.str());
            hidOpen_ = true;
            return true;
        }
    }
    win32::hid::set_interface_filter("");
    // Another program talking to the reader would take its answers for ours, and ours for its.
    // Who holds the interface is looked for once the open has failed, as it stands now.
    std::vector<HidInterfaceFinding> now =
        PublishedHidInterfaces(HolderLook::Take, address_.DevicePath);
    readers.insert(readers.end(), now.begin(), now.end());
    for (const HidInterfaceFinding& found : readers)
        if (found.IsReader() && !found.Holders.empty() &&
            (address_.DevicePath.empty() ||
             Resolved(found.Path) == Resolved(address_.DevicePath))) {
            error = InUseText(found.Path, found.Holders) + "; close it first";
            heldElsewhere_ = true;
            return false;
        }
    error = (address_.DevicePath.empty() ? std::string("no USB HID interface of the reader")
                                         : address_.DevicePath) +
            " (vendor " + UsbIdText(READER_VENDOR_ID) + ", product " + ProductIdsText(" or ") +
            ") opens read-write; stripewright-probe tells why";
    return false;
}

bool ReaderConnection::Reopen(int baud, std::string& error) {
    CloseLink();
    // The reader moves its line to the new rate after it has acknowledged the change, at a moment
    // the tool cannot see: it gets the time the dialog's close leaves it before the port is
    // opened at the new rate.
    Sleep(RATE_CHANGE_SETTLE_MS);
    baud_ = baud;
    rateFound_ = false; // the reader was told this rate
    if (!OpenLink(true, error))
        return false;
    RememberRate(serialNode_.Path, baud_);
    return true;
}

void ReaderConnection::Close() {
    CloseLink();
    if (hidOpen_) {
        link_->CloseHid();
        win32::hid::set_interface_filter("");
    }
    hidOpen_ = false;
}

bool ReaderConnection::StillThere() const {
    struct stat node {};
    if (hidOpen_)
        return stat(hidPath_.c_str(), &node) == 0;
    return serialOpen_ && CurrentNode().SameAs(serialNode_);
}

std::string ReaderConnection::Describe() const {
    if (address_.Kind == Hid)
        return "USB HID " + hidPath_ + " (product " + UsbIdText(productId_) + ")";
    return address_.Name() + " at " + std::to_string(baud_) + " bit/s" +
           (rateFound_ ? " (found)" : "");
}

DeviceNode ReaderConnection::CurrentNode() const {
    return address_.DevicePath.empty() ? NodeOfComPort(com_) : DeviceNode::At(address_.DevicePath);
}

bool ReaderConnection::IsSerialDevice(std::string& error) const {
    struct stat node {};
    if (stat(address_.DevicePath.c_str(), &node) != 0) {
        error = errno == ENOENT || errno == ENOTDIR
                    ? address_.DevicePath + " does not exist"
                    : "cannot use " + address_.DevicePath + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISCHR(node.st_mode) || !IsTerminalDevice(node.st_rdev)) {
        error = address_.DevicePath + " is neither a serial device nor a HID interface";
        return false;
    }
    return true;
}
