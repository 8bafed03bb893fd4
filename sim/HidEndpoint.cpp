/*
 * Plays a hidraw node over a local socket: it claims a number in the device map, listens there,
 * and passes reports between the device and its connected clients. Outgoing reports wait in one
 * timed queue, which flush() empties to all clients; a client that cannot take a report gets it
 * into a backlog of its own. Clients are known by id, so an id whose client has gone is simply not
 * found. The caller drives everything by polling, as no call here waits for a peer.
 */
#include "sim/HidEndpoint.h"

#include "sim/DeviceMap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace t830sim {

namespace {

// hidraw keeps this many unread reports per open file and drops the oldest beyond that.
constexpr size_t kClientBacklog = 64;

} // namespace

std::string HidEndpoint::open(const std::string& map, int preferred, device_map::Stay* stay) {
    close();
    int number = -1;
    if (std::string err = device_map::claim_hid(map, preferred, number, stay); !err.empty())
        return err;
    map_ = map;
    // Stored as soon as the number is claimed, so that close() gives it back if a later step
    // fails. Publishing comes last, when the socket already listens, so a client that finds the
    // device can connect.
    number_ = number;
    listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        // The error text is taken before close(), whose own calls may change errno.
        const std::string err = std::string("cannot create a socket: ") + std::strerror(errno);
        close();
        return err;
    }
    if (std::string err = device_map::listen_on_hid_node(map, number, listen_fd_, stay);
        !err.empty()) {
        close();
        return err;
    }
    if (std::string err =
            device_map::publish_hid(map, number, vendor_id_, product_id_, serial_number_);
        !err.empty()) {
        close();
        return err;
    }
    return "";
}

// Also serves as the clean-up for a half-finished open(), and may be called repeatedly because the
// number and descriptor are reset to -1. The map entry goes first, so that no new client finds the
// device while its sockets are being closed.
void HidEndpoint::close() {
    if (number_ >= 0)
        device_map::remove_hid(map_, number_);
    for (Client& client : clients_)
        ::close(client.fd);
    clients_.clear();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    listen_fd_ = -1;
    number_ = -1;
    out_.clear();
    assembler.abandon();
}

bool HidEndpoint::accept_pending() {
    bool any = false;
    while (listen_fd_ >= 0) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            break;
        clients_.push_back({next_client_id_++, fd, {}});
        any = true;
    }
    return any;
}

HidEndpoint::Client* HidEndpoint::find_client(int id) {
    for (Client& client : clients_)
        if (client.id == id)
            return &client;
    return nullptr;
}

void HidEndpoint::drop_client(int id) {
    auto it = std::find_if(clients_.begin(), clients_.end(),
                           [id](const Client& c) { return c.id == id; });
    if (it == clients_.end())
        return;
    ::close(it->fd);
    clients_.erase(it);
}

bool HidEndpoint::send_report(Client& client, const Report& report) {
    // A message on this kind of socket goes out whole or not at all. MSG_NOSIGNAL turns a closed
    // peer into a failed send instead of a SIGPIPE.
    const ssize_t n = send(client.fd, report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(report.size());
}

HidEndpoint::Received HidEndpoint::receive(int client_id) {
    Received received;
    Client* client = find_client(client_id);
    if (!client)
        return received;
    // Room for one byte more than a report, so that a longer message shows as too long.
    uint8_t buffer[kReportSize + 2];
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = recvmsg(client->fd, &msg, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return received;
    // Drops the client, so the pointer found above must not be used after this.
    if (n <= 0) {
        drop_client(client_id);
        received.kind = Received::Kind::Gone;
        return received;
    }
    const auto size = static_cast<size_t>(n);
    // A valid message is 65 bytes: a zero report number, then the 64 data bytes. Anything else is
    // handed back as malformed, cut to 66 bytes at most, and the client stays connected.
    if ((msg.msg_flags & MSG_TRUNC) || size != kReportSize + 1 || buffer[0] != 0) {
        received.kind = Received::Kind::Malformed;
        received.bytes.assign(buffer, buffer + std::min(size, sizeof buffer));
        return received;
    }
    received.kind = Received::Kind::OutputReport;
    std::copy_n(buffer + 1, kReportSize, received.report.begin());
    return received;
}

// Sends the oldest first and stops at the first failure, so the order is kept and the rest waits
// for the next call.
void HidEndpoint::flush_backlog(Client& client) {
    while (!client.backlog.empty() && send_report(client, client.backlog.front()))
        client.backlog.pop_front();
}

void HidEndpoint::broadcast(const Report& report) {
    for (Client& client : clients_) {
        // A report may be sent directly only when nothing is waiting, or it would overtake older
        // ones.
        if (client.backlog.empty() && send_report(client, report))
            continue;
        // A closed peer is noticed by its own poll; here the report just waits or is dropped.
        client.backlog.push_back(report);
        if (client.backlog.size() > kClientBacklog)
            client.backlog.pop_front();
    }
}

void HidEndpoint::enqueue(const Report& report, Clock::duration gap, Clock::time_point now) {
    if (listen_fd_ < 0)
        return;
    // The gap is the pause before its own report. For a report that is not first, it starts to
    // count only when flush() sends the one before.
    if (out_.empty())
        head_start_ = now + gap;
    out_.push_back({report, gap});
}

void HidEndpoint::flush(Clock::time_point now) {
    while (!out_.empty() && now >= head_start_) {
        broadcast(out_.front().report);
        out_.pop_front();
        // Counted from the actual sending time, so a late call does not bunch reports: with gaps
        // of 10 ms, a first report sent at 25 ms puts the second at 35 ms. Reports with no gap
        // leave in the same call.
        if (!out_.empty())
            head_start_ = now + out_.front().gap;
    }
}

std::optional<Clock::time_point> HidEndpoint::next_due() const {
    if (out_.empty())
        return std::nullopt;
    return head_start_;
}

} // namespace t830sim
