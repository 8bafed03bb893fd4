#include "tools/probe/SerialProbe.h"

#include "link/SerialLine.h"

#include "protocol/Answers.h"
#include "protocol/CommandCatalogue.h"
#include "protocol/Frames.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One answer is at most 3 header bytes and 256 bytes of status and data; more than that
// arriving before a whole answer is noise.
constexpr DWORD RECEIVE_LIMIT = 1024;
// What one read of the rate search takes at most.
constexpr DWORD RECEIVE_CHUNK = 256;
constexpr int MAX_VERSION_ANSWER = 256;
// A reader answers within a few milliseconds, a busy one up to a second or more later; a request
// with no whole answer this long after it is given up.
constexpr DWORD ANSWER_WAIT_MS = PROBE_ANSWER_WAIT_MS;
// Every rate is first asked with this short a wait: a reader answers well within 200 ms at any
// rate (a request and its answer take under 25 ms on the line even at 9600 bit/s, the rest is the
// reader's own time and a USB adapter's latency timer), so a reader at any rate is found within
// about a second and a half. A later answer is not lost: it arrives while a later rate is asked
// (or while the last request is heard out), and any byte heard then sends the search back over
// the rates with the whole wait.
constexpr DWORD SHORT_WAIT_MS = 250;

PortState StateOfFailedOpen(const win32::ComPortResolution& where, DWORD error, int err) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return PortState::Permission;
    case ERROR_SHARING_VIOLATION:
        return PortState::InUse;
    case ERROR_NOT_SUPPORTED:
        return PortState::NotAPort;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        // A link of the device map that leads nowhere; a node without a port behind it
        // (ENXIO, ENODEV) is missing like one that is not there at all.
        if ((err == ENOENT || err == ENOTDIR) && !where.target.empty())
            return PortState::Dangling;
        return PortState::Missing;
    case ERROR_DEVICE_NOT_CONNECTED:
        return PortState::Missing;
    default:
        return PortState::Failed;
    }
}

// Set by StopProbing; the port a search has open, for StopProbing to cancel its transfers.
std::atomic<bool> g_stopRequested{false};
std::mutex g_searchLock;
HANDLE g_searchPort = INVALID_HANDLE_VALUE;

// The first answer that starts in `count` bytes, when it is whole; false when there is none or
// it is still unfinished.
bool FindVersionAnswer(const BYTE* bytes, int count, AnswerFrame& frame) {
    for (int at = 0; at < count; ++at) {
        const AnswerScan scan = ScanAnswerAt(bytes, count, at, MAX_VERSION_ANSWER, frame);
        if (scan != AnswerScan::None)
            return scan == AnswerScan::Complete;
    }
    return false;
}

DWORD ReceiveWithin(HANDLE port, HANDLE done, BYTE* buffer, DWORD length, DWORD waitMs) {
    return ReadLineWithin(port, done, buffer, length, waitMs, g_stopRequested);
}

// One search of a port's rate: the port, the request, and whether anything at all has come back
// since the first request (an answer, a late one, noise).
struct Search {
    HANDLE Port;
    HANDLE Done;
    const DCB& Settings;
    const std::vector<BYTE>& Request;
    bool Heard = false;
    bool Asked = false; // a request has been sent: what arrives now may be the reader's
    // The last request's whole wait went by with nothing at all on the line: no settling needed.
    bool Quiet = false;
    DWORD FirstRate = 0; // asked first instead of the dialog's rate, when one of the rates
};

// Drops what is queued. Once a request has been sent, it then drops whatever still arrives until
// the line has been quiet for a while (or the limit is reached, on a port that never falls quiet),
// and what it drops counts as heard. Before the first request no request of the search can be
// answered late, so nothing is waited for: as the link settles only after a command that went
// unanswered.
void Settle(Search& search) {
    BYTE chunk[256];
    if (search.Asked && ReceiveWithin(search.Port, search.Done, chunk, sizeof(chunk), 1) != 0)
        search.Heard = true;
    PurgeComm(search.Port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (!search.Asked || (search.Quiet && !search.Heard))
        return;
    // Before each request but the first, so that a late answer to an earlier request is not read
    // as this one's.
    if (SettleComPort(search.Port, g_stopRequested))
        search.Heard = true;
}

// Sends the request and reads until a whole answer is there, which ends the read at once; false
// when none came within waitMs.
bool AskOnce(Search& search, DWORD waitMs, BYTE& status, std::string& firmware) {
    if (!WriteToLine(search.Port, search.Done, search.Request.data(),
                     static_cast<DWORD>(search.Request.size()), g_stopRequested))
        return false;
    search.Asked = true;
    search.Quiet = false;
    // Read a chunk at a time until RECEIVE_LIMIT bytes are there; the last chunk may go past it.
    BYTE received[RECEIVE_LIMIT + RECEIVE_CHUNK];
    const DWORD count = ReadUntil(
        [&](BYTE* at, DWORD room, DWORD wait, DWORD& moved) {
            moved = ReceiveWithin(search.Port, search.Done, at,
                                  room < RECEIVE_CHUNK ? room : RECEIVE_CHUNK, wait);
            if (moved == 0) {
                search.Quiet = at == received;
                return false;
            }
            search.Heard = true;
            return true;
        },
        received, sizeof(received), 0, GetTickCount(), waitMs,
        [](const BYTE* bytes, DWORD held) {
            AnswerFrame frame;
            return held >= RECEIVE_LIMIT || FindVersionAnswer(bytes, static_cast<int>(held), frame);
        });
    return ParseVersionAnswer(std::vector<BYTE>(received, received + count), status, firmware);
}

// Asks at `rate` until `answers` answers came, each within waitMs. After the first rate a rate
// counts only when the reader answers there twice: a slow reader's late answer to the request of a
// rate asked before is read once at most, and the second request, at a rate the reader does not
// use, goes unanswered.
bool AskAtRate(Search& search, DWORD rate, DWORD waitMs, int answers, ComPortFinding& finding) {
    if (!SetLineFormat(search.Port, search.Settings, rate))
        return false;
    BYTE status = 0;
    std::string firmware;
    for (int asked = 0; asked < answers; ++asked) {
        Settle(search);
        if (!AskOnce(search, waitMs, status, firmware))
            return false;
    }
    finding.BaudRate = rate;
    finding.Status = status;
    finding.Firmware = firmware;
    return true;
}

// The rate a reader answers at, in two stages:
//  1. every rate with SHORT_WAIT_MS, the dialog's rate (where a reader most likely is) or the
//     rate the caller names first; one
//     answer will do there, since no request of this search went before to be answered late;
//     the last request is then heard out to waitMs, so that a port that stays silent through all
//     of it has no reader behind it, found in waitMs and about a second more;
//  2. when anything came back and no rate counted yet, every rate again, the first with waitMs
//     and the others with at most ANSWER_WAIT_MS, so that a slow reader is found at its own rate.
bool FindRate(Search& search, DWORD waitMs, ComPortFinding& finding) {
    std::vector<DWORD> rates = ProbeBaudRates();
    const auto first = std::find(rates.begin(), rates.end(), search.FirstRate);
    if (first != rates.end())
        std::rotate(rates.begin(), first, first + 1);
    const DWORD shortWait = waitMs < SHORT_WAIT_MS ? waitMs : SHORT_WAIT_MS;
    for (DWORD rate : rates) {
        if (AskAtRate(search, rate, shortWait, rate == rates.front() ? 1 : 2, finding))
            return true;
        if (search.Heard || g_stopRequested)
            break;
    }
    if (!search.Heard) {
        BYTE chunk[256];
        if (g_stopRequested || waitMs <= shortWait ||
            ReceiveWithin(search.Port, search.Done, chunk, sizeof(chunk), waitMs - shortWait) == 0)
            return false;
        search.Heard = true;
    }
    // The first rate keeps the whole wait; a reader slow at another rate answers within the
    // probe's, so a long --timeout is not waited out at every rate.
    const DWORD otherWait = waitMs < ANSWER_WAIT_MS ? waitMs : ANSWER_WAIT_MS;
    for (DWORD rate : rates)
        if (AskAtRate(search, rate, rate == rates.front() ? waitMs : otherWait, 2, finding))
            return true;
    return false;
}

bool IsMapped(const win32::ComPortResolution& where) {
    return where.source == win32::ComPortSource::runtime_map ||
           where.source == win32::ComPortSource::user_map;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A USB serial adapter or USB modem: the kernel's names for them, or a link the machine's udev
// made for one under /dev/serial/by-id.
bool IsUsbSerial(const win32::ComPortResolution& where, const std::string& node) {
    const std::size_t slash = node.rfind('/');
    const std::string base = slash == std::string::npos ? node : node.substr(slash + 1);
    if (StartsWith(base, "ttyUSB") || StartsWith(base, "ttyACM"))
        return true;
    return StartsWith(where.path, "/dev/serial/by-id/") ||
           StartsWith(where.target, "/dev/serial/by-id/");
}

std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// The publisher's lock next to a map's link, when there is one: its holder serves the port.
std::string PublisherLock(const win32::ComPortResolution& where) {
    struct stat lock {};
    const std::string lockPath = where.path + ".lock";
    return IsMapped(where) && lstat(lockPath.c_str(), &lock) == 0 ? lockPath : std::string();
}

// Decides, before anything is opened, whether the port may be talked to; false with the
// finding's state set when not.
bool MayAsk(ComPortFinding& finding, const ProbeScope& scope,
            const std::vector<ConsoleDevice>& consoles, dev_t& device) {
    struct stat node {};
    if (stat(finding.Where.path.c_str(), &node) != 0)
        return true; // nothing there to disturb: the open tells why
    if (!S_ISCHR(node.st_mode) || !IsTerminalDevice(node.st_rdev)) {
        finding.State = PortState::NotAPort;
        return false;
    }
    device = node.st_rdev;
    finding.Group = GroupName(node.st_gid);
    if (!scope.AllPorts && IsConsole(device, Resolved(finding.Where.path), consoles)) {
        finding.State = PortState::Console;
        return false;
    }
    const bool named = scope.OnlyPort == finding.Number;
    if (!scope.AllPorts && !named && !IsMapped(finding.Where) &&
        !IsUsbSerial(finding.Where, Resolved(finding.Where.path))) {
        finding.State = PortState::NotAsked;
        return false;
    }
    const PortOpeners openers = FindPortUsers(device, PublisherLock(finding.Where));
    finding.Openers = openers.Seen;
    finding.OpenersUnseen = openers.Unseen;
    if (!openers.Seen.empty()) {
        finding.State = PortState::InUse;
        return false;
    }
    return true;
}

} // namespace

std::vector<DWORD> ProbeBaudRates() {
    std::vector<DWORD> rates{static_cast<DWORD>(BaudRateOfItem(READER_DEFAULT_BAUD_ITEM)),
                             READER_FACTORY_BAUD_RATE};
    for (int rate : READER_BAUD_RATES)
        if (rate != static_cast<int>(rates[0]) && rate != static_cast<int>(rates[1]))
            rates.push_back(static_cast<DWORD>(rate));
    return rates;
}

std::vector<BYTE> BuildVersionRequest() {
    return BuildRequestFrame(CMD_GET_FIRMWARE_VERSION, nullptr);
}

bool ParseVersionAnswer(const std::vector<BYTE>& received, BYTE& status, std::string& firmware) {
    AnswerFrame frame;
    if (!FindVersionAnswer(received.data(), static_cast<int>(received.size()), frame))
        return false;
    status = frame.Status;
    firmware.assign(received.begin() + frame.DataStart(), received.begin() + frame.End);
    if (status != 0)
        firmware.clear();
    return true;
}

namespace {

// MaySendToComPort on a port whose number and resolution the finding holds.
bool MaySendTo(const ProbeScope& scope, const std::vector<ConsoleDevice>& consoles,
               ComPortFinding& finding) {
    if (finding.Where.stale)
        finding.State = PortState::Stale;
    if (finding.Where.source == win32::ComPortSource::none)
        return false;
    dev_t device = 0;
    return MayAsk(finding, scope, consoles, device);
}

ComPortFinding FindingOf(unsigned number) {
    ComPortFinding finding;
    finding.Number = number;
    finding.Where = win32::resolve_com_port(number);
    return finding;
}

ComPortFinding FindingOf(const std::string& devicePath) {
    ComPortFinding finding;
    finding.Where = win32::resolve_device_path(devicePath);
    return finding;
}

// ProbeComPort once the finding holds where the port leads, on the device `name` opens.
ComPortFinding Probe(ComPortFinding finding, const std::u16string& name,
                     const std::vector<BYTE>& versionRequest, const ProbeScope& scope,
                     const std::vector<ConsoleDevice>& consoles, DWORD waitMs, DWORD firstRate) {
    if (!MaySendTo(scope, consoles, finding))
        return finding;

    HANDLE port = OpenSerialLine(name.c_str());
    if (port == INVALID_HANDLE_VALUE) {
        finding.OpenError = GetLastError();
        finding.OpenErrno = win32::last_errno();
        finding.State = StateOfFailedOpen(finding.Where, finding.OpenError, finding.OpenErrno);
        return finding;
    }

    finding.State = PortState::Opens;
    DCB settings{};
    settings.DCBlength = sizeof(DCB);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done != nullptr && GetCommState(port, &settings)) {
        {
            std::lock_guard<std::mutex> lock(g_searchLock);
            g_searchPort = port;
        }
        Search search{port, done, settings, versionRequest};
        search.FirstRate = firstRate;
        if (FindRate(search, waitMs, finding))
            finding.State = PortState::Answers;
        {
            std::lock_guard<std::mutex> lock(g_searchLock);
            g_searchPort = INVALID_HANDLE_VALUE;
        }
        // Whatever uses the port next finds the line as it was.
        SetCommState(port, &settings);
    }
    if (done != nullptr)
        CloseHandle(done);
    CloseHandle(port);
    return finding;
}

} // namespace

bool MaySendToComPort(unsigned number, const ProbeScope& scope,
                      const std::vector<ConsoleDevice>& consoles, ComPortFinding& finding) {
    finding = FindingOf(number);
    return MaySendTo(scope, consoles, finding);
}

bool MaySendToComPort(const std::string& devicePath, const ProbeScope& scope,
                      const std::vector<ConsoleDevice>& consoles, ComPortFinding& finding) {
    finding = FindingOf(devicePath);
    return MaySendTo(scope, consoles, finding);
}

ComPortFinding ProbeComPort(unsigned number, const std::vector<BYTE>& versionRequest,
                            const ProbeScope& scope, const std::vector<ConsoleDevice>& consoles,
                            DWORD waitMs, DWORD firstRate) {
    return Probe(FindingOf(number), u"\\\\.\\COM" + win32::utf8_to_utf16(std::to_string(number)),
                 versionRequest, scope, consoles, waitMs, firstRate);
}

ComPortFinding ProbeComPort(const std::string& devicePath, const std::vector<BYTE>& versionRequest,
                            const ProbeScope& scope, const std::vector<ConsoleDevice>& consoles,
                            DWORD waitMs, DWORD firstRate) {
    ComPortFinding finding = FindingOf(devicePath);
    // The device the path leads to now is opened: the one the checks looked at.
    const std::u16string name = win32::utf8_to_utf16(finding.Where.path);
    return Probe(std::move(finding), name, versionRequest, scope, consoles, waitMs, firstRate);
}

void StopProbing() {
    // The flag first: a transfer started after the cancel below sees it before it waits.
    g_stopRequested = true;
    std::lock_guard<std::mutex> lock(g_searchLock);
    if (g_searchPort != INVALID_HANDLE_VALUE)
        CancelIoEx(g_searchPort, nullptr);
}
