// One virtual HID device: a SOCK_SEQPACKET socket that behaves like a hidraw node of a device
// without numbered reports, and its entry in the device map.
#pragma once

#include "sim/DeviceMap.h"
#include "sim/Frames.h"
#include "sim/SerialEndpoint.h"

#include <deque>
#include <string>
#include <vector>

namespace t830sim {

class HidEndpoint {
public:
    struct Client {
        int id;
        int fd;
        std::deque<Report> backlog; // reports the client's socket had no room for yet
    };

    HidEndpoint(uint16_t vendor_id, uint16_t product_id, std::string serial_number = {})
        : vendor_id_(vendor_id), product_id_(product_id), serial_number_(std::move(serial_number)) {
    }
    HidEndpoint(const HidEndpoint&) = delete;
    HidEndpoint& operator=(const HidEndpoint&) = delete;
    ~HidEndpoint() { close(); }

    // Claims hidrawN in the map (preferred number first), listens on dev/hidrawN and publishes
    // the sysfs entry, as the reader's `stay` in the map. Returns an error or "".
    std::string open(const std::string& map, int preferred, device_map::Stay* stay = nullptr);
    // Takes the entry out of the map, then ends every connection: the host reads end of file.
    void close();
    bool is_open() const { return listen_fd_ >= 0; }
    int listen_fd() const { return listen_fd_; }
    int number() const { return number_; }
    uint16_t vendor_id() const { return vendor_id_; }
    uint16_t product_id() const { return product_id_; }

    // Takes every connection that is waiting; returns whether there was one.
    bool accept_pending();
    std::vector<Client>& clients() { return clients_; }
    Client* find_client(int id);
    void drop_client(int id);
    // Sends what a client's socket could not take before.
    void flush_backlog(Client& client);

    // What one message from a client was.
    struct Received {
        enum class Kind {
            Nothing,      // no message waiting (or no such client)
            Gone,         // the peer has closed; the client is dropped
            OutputReport, // report ID 0 and 64 bytes: the bytes are in report
            Malformed,    // anything else: what arrived is in bytes
        } kind = Kind::Nothing;
        Report report{};
        Bytes bytes;
    };
    // Takes one message from a client's socket without waiting.
    Received receive(int client_id);

    // Queues an input report to go to every connection gap after the report before it.
    void enqueue(const Report& report, Clock::duration gap, Clock::time_point now);
    void flush(Clock::time_point now);
    std::optional<Clock::time_point> next_due() const;

    ReportAssembler assembler;
    Clock::time_point last_input{};

private:
    struct Pending {
        Report report;
        Clock::duration gap;
    };
    void broadcast(const Report& report);
    bool send_report(Client& client, const Report& report);

    uint16_t vendor_id_;
    uint16_t product_id_;
    std::string serial_number_;
    std::string map_;
    int number_ = -1;
    int listen_fd_ = -1;
    int next_client_id_ = 1;
    std::vector<Client> clients_;
    std::deque<Pending> out_;
    Clock::time_point head_start_{};
};

} // namespace t830sim
