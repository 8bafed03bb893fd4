/*
 * Runs a simulated card reader on a background thread that serves a pseudo-terminal and a set of
 * virtual HID devices. Bytes from a host pass through a parser or report assembler to on_parsed(),
 * which gets a reply from the model and queues the answer, shaped by the active fault; the loop
 * flushes the queues when they are due. The public methods work on the same state under one mutex
 * and wake the loop through an event descriptor. unplug() and plug() need a successful start(),
 * and stop() ends the thread before it closes the endpoints.
 */
#include "sim/VirtualReader.h"

#include "sim/AnswerShaping.h"
#include "sim/DeviceMap.h"
#include "sim/DeviceModel.h"
#include "sim/Frames.h"
#include "sim/HidEndpoint.h"
#include "sim/SerialEndpoint.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace t830sim {

namespace {

// What a host reads when its rate is not the reader's: every byte comes out changed.
constexpr uint8_t kWrongRateMask = 0x55;

std::string line_text(const LineSettings& s) {
    std::string text = std::to_string(s.output_rate) + " bit/s";
    if (s.input_rate != s.output_rate)
        text += " out, " + std::to_string(s.input_rate) + " bit/s in";
    return text + ", " + std::to_string(s.stop_bits) + " stop bit" + (s.stop_bits > 1 ? "s" : "");
}

} // namespace

Swipe test_card() {
    return {Track::present("B4111111111111111^SIM/TEST CARD^2512101"),
            Track::present("4111111111111111=2512101"), Track{}};
}

// State shared by the public methods and the loop. The loop holds mu except while it waits and
// while observers run.
struct VirtualReader::Impl {
    // Tells what the descriptor at the same position of the poll list belongs to. Clients are
    // named by id, not by pointer, because handling a slot may drop a client.
    struct Slot {
        enum class Kind { Wake, Serial, Listen, Client } kind;
        size_t hid = 0;
        int client = 0;
    };

    explicit Impl(Options o) : options(std::move(o)), model(options.firmware_version) {
        Config c = model.config();
        // An unsupported rate falls back to code 0 here, as a constructor has no return value for
        // the error; start() checks options.baud_rate again and refuses it.
        c.baud_code = baud_code_of_rate(options.baud_rate).value_or(0);
        model.set_config(c);
        for (const HidDeviceOptions& h : options.hid_devices)
            hids.push_back(
                std::make_unique<HidEndpoint>(h.vendor_id, h.product_id, h.serial_number));
        hid_numbers.assign(hids.size(), -1);
    }

    unsigned rate() const { return rate_of_baud_code(model.config().baud_code); }

    // Makes ppoll() return so that the loop sees the change and recomputes its deadlines. Callers
    // hold mu, which guards wake_fd. A failed write can be ignored: a counter too full to add to
    // is readable already.
    void wake() const {
        const uint64_t one = 1;
        if (wake_fd >= 0)
            (void)!write(wake_fd, &one, sizeof one);
    }

    void emit(Event::Kind kind, Endpoint ep, int hid, Bytes bytes, std::string meaning) {
        if (observer)
            events.push_back({kind, ep, hid, std::move(bytes), std::move(meaning)});
    }

    std::string open_endpoints() {
        if (options.com_number != 0) {
            if (std::string err = serial.open(rate()); !err.empty())
                return err;
            // A number once obtained is kept, so a reader that is unplugged and plugged in again
            // asks for the same port.
            int number = com != 0 ? com : options.com_number;
            if (std::string err =
                    device_map::link_com(map, number, serial.tty_path(), com_lock, &stay);
                !err.empty()) {
                serial.close();
                return err;
            }
            com = number;
            linked_tty = serial.tty_path();
        }
        for (size_t i = 0; i < hids.size(); ++i) {
            // hid_numbers holds -1 before the first opening and the number last obtained
            // afterwards. A failure here also undoes the serial port and the devices opened before
            // it.
            if (std::string err = hids[i]->open(map, hid_numbers[i], &stay); !err.empty()) {
                close_endpoints();
                return err;
            }
            hid_numbers[i] = hids[i]->number();
        }
        ++generation;
        return "";
    }

    // The link goes first, while the terminal it names still exists. linked_tty is empty when
    // nothing is published, so a second call unlinks nothing. The new generation tells the loop
    // that its descriptors are stale.
    void close_endpoints() {
        if (!linked_tty.empty())
            device_map::unlink_com(map, com, linked_tty, com_lock);
        linked_tty.clear();
        serial.close();
        for (auto& hid : hids)
            hid->close();
        ++generation;
    }

    // Output on the serial line, as the reader transmits it at its current rate.
    void send_serial(Bytes bytes, Clock::duration gap, bool paced, Clock::time_point now) {
        LineSettings host;
        const unsigned r = rate();
        // Decided when the bytes are queued, so a later change of the host's rate does not alter
        // them. With unequal rates 'A' (0x41) goes out as 0x14.
        if (serial.host_settings(host) && (host.output_rate != r || host.input_rate != r))
            for (uint8_t& b : bytes)
                b ^= kWrongRateMask;
        serial.enqueue(std::move(bytes), gap, paced ? r : 0, now);
    }

    Bytes unsolicited_card() const {
        return active_fault.bytes.empty() ? model.format_tracks(test_card()) : active_fault.bytes;
    }

    // Takes one use of the fault and returns it as it applies to this answer.
    Fault take_fault() {
        Fault f = active_fault;
        // times = 2 becomes 1 with the first answer, and the second resets the fault; 0 skips the
        // countdown. Pacing alone, with kind None, uses up turns as well.
        if ((f.kind != FaultKind::None || f.paced) && f.times > 0 && --active_fault.times == 0)
            active_fault = Fault{};
        return f;
    }

    // Lets the fault alter the frame, then queues it as timed bursts or as timed reports on the
    // device that the request came from. flush() does the writing later.
    void answer(Endpoint ep, int hid, const Reply& reply, const Fault& f, Clock::time_point now) {
        const Bytes frame = faulty_frame(make_frame(kAnswerType, reply.status, reply.data), f);
        const Bytes card = f.kind == FaultKind::Unsolicited ? unsolicited_card() : Bytes{};
        if (ep == Endpoint::Serial) {
            for (Burst& burst : serial_bursts(frame, f, card))
                send_serial(std::move(burst.bytes), burst.gap, f.paced, now);
        } else {
            for (const TimedReport& r : hid_reports(frame, f, card))
                hids[static_cast<size_t>(hid)]->enqueue(r.report, r.gap, now);
        }
        std::string meaning =
            f.kind == FaultKind::Silent ? std::string("no answer") : reply.answer_meaning;
        if (f.kind != FaultKind::None)
            meaning += std::string(" [fault: ") + fault_kind_name(f.kind) + "]";
        emit(Event::Kind::Answer, ep, hid, f.kind == FaultKind::Silent ? Bytes{} : frame, meaning);
    }

    void note_noise(Endpoint ep, int hid, Bytes bytes, std::string why) {
        noise += bytes.size();
        cv.notify_all();
        emit(Event::Kind::Noise, ep, hid, std::move(bytes), std::move(why));
    }

    // Turns one parser result into an answer. Noise ends here without using up a turn of the
    // fault. Other frames are recorded and take one turn; an over-long frame wins over the
    // error-status fault.
    void on_parsed(Endpoint ep, int hid, Parsed parsed, Clock::time_point now) {
        if (parsed.kind == Parsed::Kind::Noise) {
            note_noise(ep, hid, std::move(parsed.bytes), "bytes outside any request frame");
            return;
        }
        // Waiters notified here cannot look before the loop releases mu, and by then the request
        // has been handled and its answer queued.
        frames.push_back({ep, hid, parsed.bytes});
        cv.notify_all();
        const Fault f = take_fault();
        Reply reply;
        if (parsed.kind == Parsed::Kind::TooLong) {
            reply = DeviceModel::too_long(parsed.bytes);
        } else if (f.kind == FaultKind::ErrorStatus) {
            reply.status = f.status;
            reply.request_meaning = DeviceModel::describe_request(parsed.bytes);
            reply.answer_meaning = "refused with status " + std::to_string(f.status);
        } else {
            reply = model.handle(parsed.bytes);
        }
        emit(Event::Kind::Request, ep, hid, parsed.bytes, reply.request_meaning);
        answer(ep, hid, reply, f, now);
        // The new rate is set only after the answer is queued. send_serial() compares the host
        // with rate(), so on a change from 9600 to 115200 a host still at 9600 would otherwise get
        // its answer garbled.
        if (reply.new_baud_code) {
            Config c = model.config();
            c.baud_code = *reply.new_baud_code;
            model.set_config(c);
            emit(Event::Kind::Note, Endpoint::Serial, -1, {},
                 "serial line now at " + std::to_string(rate()) + " bit/s");
        }
    }

    void read_serial(Clock::time_point now) {
        uint8_t buffer[4096];
        for (;;) {
            const long n = serial.read_some(buffer, sizeof buffer);
            if (n <= 0)
                return;
            serial.last_input = now;
            LineSettings host;
            const unsigned r = rate();
            if (serial.host_settings(host) &&
                (host.output_rate != r || host.input_rate != r || host.stop_bits != 1)) {
                // A UART at other settings than the sender's sees only framing errors.
                Bytes lost = serial.parser.abandon();
                // The partial frame held so far is lost together with the new bytes. Stop bits
                // alone are enough: a host at the right rate with 2 stop bits produces only noise.
                lost.insert(lost.end(), buffer, buffer + n);
                note_noise(Endpoint::Serial, -1, std::move(lost),
                           "host line at " + line_text(host) + ", reader at " + std::to_string(r) +
                               " bit/s, 1 stop bit");
                continue;
            }
            std::vector<Parsed> parsed;
            serial.parser.feed(buffer, static_cast<size_t>(n), parsed);
            for (Parsed& p : parsed)
                on_parsed(Endpoint::Serial, -1, std::move(p), now);
        }
    }

    // Drains one client's socket. The assembler and last_input belong to the device, not to the
    // client, so reports from several clients of one device feed the same frame.
    void read_client(size_t index, int client_id, Clock::time_point now) {
        HidEndpoint& hid = *hids[index];
        const int i = static_cast<int>(index);
        for (;;) {
            HidEndpoint::Received received = hid.receive(client_id);
            using Kind = HidEndpoint::Received::Kind;
            if (received.kind == Kind::Nothing || received.kind == Kind::Gone)
                return;
            hid.last_input = now;
            if (received.kind == Kind::Malformed) {
                // Taken before the call, because the bytes are moved out in one argument and the
                // order of evaluating arguments is not fixed.
                const size_t size = received.bytes.size();
                note_noise(Endpoint::Hid, i, std::move(received.bytes),
                           "not an output report: expected report ID 0 and 64 bytes, got " +
                               std::to_string(size) + " bytes");
                continue;
            }
            std::optional<Parsed> parsed = hid.assembler.add(received.report);
            if (parsed && parsed->kind == Parsed::Kind::Noise)
                note_noise(Endpoint::Hid, i, std::move(parsed->bytes),
                           "output report that starts no request frame");
            else if (parsed)
                on_parsed(Endpoint::Hid, i, std::move(*parsed), now);
        }
    }

    // The limit counts from the last input, not from the start of the frame. With a limit of 100
    // ms, pieces at 0, 80 and 160 ms keep a frame alive until 260 ms.
    void drop_stale_partials(Clock::time_point now) {
        const auto limit = options.frame_timeout;
        if (serial.parser.mid_frame() && now - serial.last_input >= limit)
            note_noise(Endpoint::Serial, -1, serial.parser.abandon(), "incomplete frame dropped");
        for (size_t i = 0; i < hids.size(); ++i)
            if (hids[i]->assembler.mid_frame() && now - hids[i]->last_input >= limit)
                note_noise(Endpoint::Hid, static_cast<int>(i), hids[i]->assembler.abandon(),
                           "incomplete frame dropped");
    }

    // Finds the earliest moment at which the loop has work without any input: output due or a
    // partial frame timing out. These conditions must match flush() and drop_stale_partials(), or
    // that work would wait for unrelated activity.
    std::optional<Clock::time_point> next_deadline() const {
        std::optional<Clock::time_point> next;
        auto consider = [&](std::optional<Clock::time_point> t) {
            if (t && (!next || *t < *next))
                next = t;
        };
        consider(serial.next_due());
        if (serial.parser.mid_frame())
            consider(serial.last_input + options.frame_timeout);
        for (const auto& hid : hids) {
            consider(hid->next_due());
            if (hid->assembler.mid_frame())
                consider(hid->last_input + options.frame_timeout);
        }
        return next;
    }

    // One pass lists descriptors, waits unlocked, then handles input, output and timeouts under
    // mu. The lists are rebuilt in each pass because endpoints and clients come and go.
    void run() {
        std::unique_lock lock(mu);
        std::vector<pollfd> fds;
        std::vector<Slot> slots;
        while (!quit) {
            fds.clear();
            slots.clear();
            fds.push_back({wake_fd, POLLIN, 0});
            slots.push_back({Slot::Kind::Wake});
            if (serial.is_open()) {
                // POLLOUT is requested only while output is stuck; an idle line is writable and
                // would keep the loop spinning.
                fds.push_back({serial.fd(),
                               static_cast<short>(POLLIN | (serial.blocked() ? POLLOUT : 0)), 0});
                slots.push_back({Slot::Kind::Serial});
            }
            for (size_t i = 0; i < hids.size(); ++i) {
                if (!hids[i]->is_open())
                    continue;
                fds.push_back({hids[i]->listen_fd(), POLLIN, 0});
                slots.push_back({Slot::Kind::Listen, i});
                for (const auto& c : hids[i]->clients()) {
                    fds.push_back(
                        {c.fd, static_cast<short>(POLLIN | (c.backlog.empty() ? 0 : POLLOUT)), 0});
                    slots.push_back({Slot::Kind::Client, i, c.id});
                }
            }
            timespec ts{};
            const timespec* timeout = nullptr;
            if (auto deadline = next_deadline()) {
                // An overdue deadline becomes zero, as ppoll() rejects a negative time.
                // Nanoseconds matter for pacing: at 115200 bit/s a byte takes about 87
                // microseconds, well below the millisecond steps of poll().
                const auto left = std::max(*deadline - Clock::now(), Clock::duration::zero());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
                timeout = &ts;
            }
            // Taken while mu is still held, since an observer or another thread may unplug the
            // reader as soon as it is released.
            const unsigned seen_generation = generation;
            unlock_and_deliver(lock);
            const int rc = ppoll(fds.data(), fds.size(), timeout, nullptr);
            lock.lock();
            if (quit)
                break;
            uint64_t drained;
            (void)!read(wake_fd, &drained, sizeof drained);
            const auto now = Clock::now();
            // Descriptors may have been closed and their numbers reused while we waited.
            if (rc > 0 && seen_generation == generation)
                for (size_t k = 1; k < fds.size(); ++k)
                    if (fds[k].revents != 0)
                        handle(slots[k], fds[k].revents, now);
            for (auto& hid : hids)
                hid->accept_pending();
            // Flushing after input lets an answer without a gap leave in the pass that read its
            // request.
            serial.flush(now);
            for (auto& hid : hids)
                hid->flush(now);
            drop_stale_partials(now);
        }
        unlock_and_deliver(lock);
    }

    // Observers run unlocked, so that they may call the reader.
    void unlock_and_deliver(std::unique_lock<std::mutex>& lock) {
        // The batch and the observer are taken out under mu, so both may change during delivery.
        // Delivery runs on the loop's thread, so a slow observer delays input and output.
        std::vector<Event> ready = std::move(events);
        events.clear();
        auto watcher = observer;
        lock.unlock();
        if (watcher)
            for (const Event& e : ready)
                watcher(e);
    }

    // Hang-ups and errors lead to a read as well, since reading is how a closed peer is noticed.
    // Backlog goes out first, because the read may drop the client.
    void handle(const Slot& slot, short revents, Clock::time_point now) {
        switch (slot.kind) {
        case Slot::Kind::Wake:
            break;
        case Slot::Kind::Serial:
            if (revents & (POLLIN | POLLHUP | POLLERR))
                read_serial(now);
            break;
        case Slot::Kind::Listen:
            hids[slot.hid]->accept_pending();
            break;
        case Slot::Kind::Client: {
            HidEndpoint& hid = *hids[slot.hid];
            if (revents & POLLOUT)
                if (HidEndpoint::Client* c = hid.find_client(slot.client))
                    hid.flush_backlog(*c);
            if (revents & (POLLIN | POLLHUP | POLLERR))
                read_client(slot.hid, slot.client, now);
            break;
        }
        }
    }

    Options options;
    std::string map;
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    DeviceModel model;
    Fault active_fault;
    SerialEndpoint serial;
    std::string linked_tty;
    int com_lock = -1;     // held while comN is published
    device_map::Stay stay; // in the map, from start() to stop()
    int com = 0;
    std::vector<std::unique_ptr<HidEndpoint>> hids;
    std::vector<int> hid_numbers;
    // running means that the loop thread exists, is_plugged that the endpoints are open; after
    // unplug() only running is true.
    bool running = false;
    bool is_plugged = false;
    bool quit = false;
    // Counts openings and closings, so that the loop can tell when the descriptors it waited on
    // are stale.
    unsigned generation = 0;
    int wake_fd = -1;
    std::thread loop;
    std::vector<ReceivedFrame> frames;
    size_t noise = 0;
    std::vector<Event> events;
    std::function<void(const Event&)> observer;
};

VirtualReader::VirtualReader(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

VirtualReader::~VirtualReader() {
    stop();
}

// Opens the endpoints and starts the loop. A failure after the map was prepared leaves the map
// again. The new thread blocks on mu until this method returns, so it sees the finished state.
std::string VirtualReader::start() {
    std::lock_guard lock(impl_->mu);
    Impl& m = *impl_;
    if (m.running)
        return "the reader is already running";
    if (!baud_code_of_rate(m.options.baud_rate))
        return std::to_string(m.options.baud_rate) +
               " bit/s is not a rate of the reader (9600, 19200, 28800, 38400, 57600, 115200)";
    if (m.options.com_number == 0 && m.hids.empty())
        return "neither a COM port nor a HID device was asked for";
    m.map = m.options.device_map.empty() ? device_map::default_path() : m.options.device_map;
    if (std::string err = device_map::prepare(m.map, &m.stay); !err.empty())
        return "device map: " + err;
    if (std::string err = m.open_endpoints(); !err.empty()) {
        device_map::leave(m.map, m.stay);
        return err;
    }
    m.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m.wake_fd < 0) {
        m.close_endpoints();
        device_map::leave(m.map, m.stay);
        return std::string("cannot create an event descriptor: ") + std::strerror(errno);
    }
    m.quit = false;
    m.running = true;
    m.is_plugged = true;
    m.loop = std::thread([&m] { m.run(); });
    return "";
}

// Joins the loop with mu released, as the loop needs mu to see quit. The endpoints are closed only
// after that. Do not call it from an observer: observers run on the loop's thread, which cannot
// join itself.
void VirtualReader::stop() {
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.mu);
        if (!m.running)
            return;
        m.quit = true;
        m.wake();
    }
    m.loop.join();
    std::lock_guard lock(m.mu);
    m.close_endpoints();
    device_map::leave(m.map, m.stay);
    close(m.wake_fd);
    m.wake_fd = -1;
    m.running = false;
    m.is_plugged = false;
}

bool VirtualReader::running() const {
    std::lock_guard lock(impl_->mu);
    return impl_->running;
}

std::string VirtualReader::device_map() const {
    std::lock_guard lock(impl_->mu);
    return impl_->map;
}

int VirtualReader::com_number() const {
    std::lock_guard lock(impl_->mu);
    return impl_->com;
}

std::string VirtualReader::com_path() const {
    std::lock_guard lock(impl_->mu);
    return impl_->com ? device_map::com_link(impl_->map, impl_->com) : std::string();
}

std::string VirtualReader::tty_path() const {
    std::lock_guard lock(impl_->mu);
    return impl_->serial.tty_path();
}

// Needs no lock, as the number of devices does not change after construction.
size_t VirtualReader::hid_count() const {
    return impl_->hids.size();
}

int VirtualReader::hid_number(size_t index) const {
    std::lock_guard lock(impl_->mu);
    return index < impl_->hids.size() ? impl_->hids[index]->number() : -1;
}

std::string VirtualReader::hid_node_path(size_t index) const {
    // hid_number() locks mu itself, and one thread cannot lock a std::mutex twice, so this call
    // comes before the lock.
    const int n = hid_number(index);
    std::lock_guard lock(impl_->mu);
    return n < 0 ? std::string() : device_map::hid_node(impl_->map, n);
}

std::string VirtualReader::hid_sys_path(size_t index) const {
    const int n = hid_number(index);
    std::lock_guard lock(impl_->mu);
    return n < 0 ? std::string() : device_map::hid_sys_dir(impl_->map, n);
}

size_t VirtualReader::hid_client_count(size_t index) const {
    std::lock_guard lock(impl_->mu);
    return index < impl_->hids.size() ? impl_->hids[index]->clients().size() : 0;
}

// Formats the card through the model and queues the result for the loop to send. If the endpoint
// is missing, the route stays as chosen and reason tells why nothing went out. The active fault
// lends its pacing but loses no turn.
SwipeOutcome VirtualReader::swipe(const Swipe& tracks) {
    std::lock_guard lock(impl_->mu);
    Impl& m = *impl_;
    SwipeOutcome outcome = m.model.swipe(tracks);
    const auto now = Clock::now();
    using Route = SwipeOutcome::Route;
    if (outcome.route != Route::NotSent && outcome.route != Route::Keyboard && !m.is_plugged)
        outcome.reason = "not delivered: the reader is unplugged";
    else if (outcome.route == Route::Serial && !m.serial.is_open())
        outcome.reason = "not delivered: the reader has no serial port";
    else if (outcome.route == Route::Hid && m.hids.empty())
        outcome.reason = "not delivered: the reader has no HID device";
    else if (outcome.route == Route::Serial)
        m.send_serial(outcome.bytes, {}, m.active_fault.paced, now);
    else if (outcome.route == Route::Hid)
        for (auto& hid : m.hids)
            for (const Report& report : cut_into_reports(card_frame(outcome.bytes)))
                hid->enqueue(report, {}, now);
    switch (outcome.route) {
    // The caller learns of this from the outcome alone; no event is raised.
    case Route::NotSent:
        break;
    case Route::Keyboard:
        m.emit(Event::Kind::KeyboardText, Endpoint::Serial, -1, outcome.bytes,
               "a keyboard would type: " + printable(outcome.bytes));
        break;
    default:
        m.emit(Event::Kind::CardData,
               outcome.route == Route::Hid ? Endpoint::Hid : Endpoint::Serial, -1, outcome.bytes,
               outcome.reason.empty() ? "card data \"" + printable(outcome.bytes) + "\""
                                      : "card data " + outcome.reason);
        break;
    }
    m.wake();
    return outcome;
}

void VirtualReader::set_fault(const Fault& fault) {
    std::lock_guard lock(impl_->mu);
    impl_->active_fault = fault;
    impl_->wake();
}

Fault VirtualReader::fault() const {
    std::lock_guard lock(impl_->mu);
    return impl_->active_fault;
}

// Closes the endpoints but keeps the thread, the configuration and the port and device numbers, so
// plug() can bring the reader back.
void VirtualReader::unplug() {
    std::lock_guard lock(impl_->mu);
    Impl& m = *impl_;
    if (!m.running || !m.is_plugged)
        return;
    m.close_endpoints();
    m.is_plugged = false;
    m.wake();
}

std::string VirtualReader::plug() {
    std::lock_guard lock(impl_->mu);
    Impl& m = *impl_;
    if (!m.running)
        return "the reader is not running";
    if (m.is_plugged)
        return "";
    if (std::string err = m.open_endpoints(); !err.empty())
        return err;
    m.is_plugged = true;
    m.wake();
    return "";
}

bool VirtualReader::plugged() const {
    std::lock_guard lock(impl_->mu);
    return impl_->is_plugged;
}

// True means only that the port is open: the queue drops a chunk that would exceed its limit
// without telling.
bool VirtualReader::send_serial_bytes(const Bytes& bytes, bool paced) {
    std::lock_guard lock(impl_->mu);
    Impl& m = *impl_;
    if (!m.serial.is_open())
        return false;
    m.serial.enqueue(bytes, {}, paced ? m.rate() : 0, Clock::now());
    m.wake();
    return true;
}

bool VirtualReader::send_input_report(const Bytes& report, size_t hid_index) {
    std::lock_guard lock(impl_->mu);
    Impl& m = *impl_;
    if (hid_index >= m.hids.size() || !m.hids[hid_index]->is_open() || report.size() > kReportSize)
        return false;
    m.hids[hid_index]->enqueue(padded_report(report), {}, Clock::now());
    m.wake();
    return true;
}

Config VirtualReader::config() const {
    std::lock_guard lock(impl_->mu);
    return impl_->model.config();
}

void VirtualReader::set_config(const Config& config) {
    std::lock_guard lock(impl_->mu);
    impl_->model.set_config(config);
}

std::vector<ReceivedFrame> VirtualReader::frames_received() const {
    std::lock_guard lock(impl_->mu);
    return impl_->frames;
}

// Counts frames since construction, not since the call, so a count already reached returns true at
// once. False means that the time ran out.
bool VirtualReader::wait_for_frames(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->frames.size() >= count; });
}

size_t VirtualReader::noise_bytes() const {
    std::lock_guard lock(impl_->mu);
    return impl_->noise;
}

bool VirtualReader::wait_for_noise(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->noise >= count; });
}

// A batch in delivery still goes to the observer it was taken with, so the old one may be called
// shortly after this returns.
void VirtualReader::set_observer(std::function<void(const Event&)> observer) {
    std::lock_guard lock(impl_->mu);
    impl_->observer = std::move(observer);
}

} // namespace t830sim
