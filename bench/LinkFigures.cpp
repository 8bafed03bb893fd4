#include "bench/LinkFigures.h"

#include "bench/Samples.h"
#include "link/ReaderLink.h"
#include "tests/actions/dialog_rig.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// The dialog's timing: the link waits this long after writing a request before it reads, and
// its read ends this long after the last byte (the interval time-out the dialog sets). It is
// what the dialog is built to take, not the least an exchange can take.
constexpr double kAnswerDelayMs = 200;
constexpr double kReadIntervalMs = 100;
constexpr int kPersonPauseMs = 300;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times Get Firmware Version `runs` times, each after `pause_ms` of nothing.
Samples time_version(CReaderLink& link, LinkKind kind, int runs, int pause_ms) {
    Samples samples;
    for (int i = 0; i < runs; ++i) {
        if (pause_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        CString version;
        const auto start = Clock::now();
        if (!link.GetFirmwareVersion(kind, version))
            throw std::runtime_error(kind == Serial ? "Get Firmware Version failed over COM"
                                                    : "Get Firmware Version failed over HID");
        samples.add(ms_since(start));
    }
    return samples;
}

// The last request frame the reader took on `endpoint`.
t830sim::Bytes last_frame(const t830sim::VirtualReader& reader, t830sim::Endpoint endpoint) {
    const auto frames = reader.frames_received();
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        if (it->endpoint == endpoint)
            return it->bytes;
    throw std::runtime_error("the virtual reader took no frame to replay");
}

// The frame as one output report and its answer, on a connection of our own to the reader's
// HID socket: what any exchange over HID costs at the least.
Samples time_bare_hid(const std::string& node, const t830sim::Bytes& frame, int runs) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("cannot make a socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (node.size() >= sizeof(address.sun_path) ||
        (std::memcpy(address.sun_path, node.c_str(), node.size() + 1),
         connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)) {
        close(fd);
        throw std::runtime_error("cannot connect to " + node);
    }
    // Report ID 0, then the frame, zero-padded to the report.
    uint8_t report[LINK_REPORT_SIZE] = {};
    std::memcpy(report + 1, frame.data(), std::min<std::size_t>(frame.size(), sizeof(report) - 1));
    Samples samples;
    for (int i = 0; i < runs; ++i) {
        uint8_t answer[64];
        const auto start = Clock::now();
        const bool ok = send(fd, report, sizeof(report), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(sizeof(report)) &&
                        recv(fd, answer, sizeof(answer), 0) > 0 && answer[0] == 0x1C;
        const double ms = ms_since(start);
        if (!ok) {
            close(fd);
            throw std::runtime_error("the bare HID exchange got no answer");
        }
        samples.add(ms);
    }
    close(fd);
    return samples;
}

} // namespace

std::vector<Row> serial_exchange_rows(actions_test::DialogRig& rig, int runs) {
    CReaderLink link;
    if (link.OpenSerial(rig.reader().com_number(), 115200) != 1)
        throw std::runtime_error("cannot open the virtual reader's COM port");
    link.SetSerialTimeouts(100, 200, 200, 100, 100);
    // Back to back, the serial reader is between reads; after a pause its read is pending and
    // the command has to take the port from it first.
    const Samples back_to_back = time_version(link, Serial, runs, 0);
    const Samples after_pause = time_version(link, Serial, runs, kPersonPauseMs);
    link.CloseSerial();
    link.WaitForSerialReaderEnd(INFINITE);

    // The pseudo-terminal moves bytes at once and the reader is not pacing here, so no wire
    // time is spent and none is counted.
    const double floor = kAnswerDelayMs + kReadIntervalMs;
    const std::string against = "the dialog's timing: 200 ms wait + 100 ms read interval";
    return {
        {"serial exchange, back to back, median", back_to_back.median(), "ms", against, floor, "",
         ""},
        {"serial exchange, back to back, p90", back_to_back.p90(), "ms", against, floor, "", ""},
        {"serial exchange, after 300 ms pause, median", after_pause.median(), "ms", against, floor,
         "", ""},
        {"serial exchange, after 300 ms pause, p90", after_pause.p90(), "ms", against, floor, "",
         ""},
    };
}

std::vector<Row> hid_exchange_rows(actions_test::DialogRig& rig, int runs) {
    Samples exchange;
    {
        CReaderLink link;
        if (link.OpenHid(t830sim::kProductId) != 1)
            throw std::runtime_error("cannot open the virtual HID reader");
        // Each exchange stops the HID background reader and starts it again afterwards.
        exchange = time_version(link, Hid, runs, 0);
        link.CloseHid();
    }
    const t830sim::Bytes frame = last_frame(rig.reader(), t830sim::Endpoint::Hid);
    const Samples bare = time_bare_hid(rig.reader().hid_node_path(0), frame, runs);
    return {{"HID exchange with reader restart, median", exchange.median(), "ms",
             "bare write+read of the frame on the socket", bare.median(), "", ""}};
}

} // namespace bench
