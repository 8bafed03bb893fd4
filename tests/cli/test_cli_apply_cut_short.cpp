// apply cut short: the port led elsewhere during the reconnect after a baud-rate change, and a
// stop signal midway. Nothing goes to a device that is not the reader, the line gets its settings
// back, and the tool says what the reader took.
#include "tests/cli/cli_sandbox.h"
#include "tools/process/Spawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using clitest::CliSandbox;
using clitest::frame;
using clitest::frames_received;
using clitest::Running;
using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(500);
    }
    return true;
}

// Whether process `pid` has `path` open.
bool HasOpen(pid_t pid, const std::string& path) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
        char target[256];
        const ssize_t n = readlink((dir + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path)
            return true;
    }
    return false;
}

// Another program with a terminal open: `sleep` with it as standard input.
class Holder {
public:
    explicit Holder(const std::string& tty) {
        const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return;
        ChildCommand sleeper;
        sleeper.Argv = {"sleep", "60"};
        sleeper.Descriptors = {ChildDescriptor::Copy(0, fd)};
        int error = 0;
        pid_ = StartChild(sleeper, error);
        close(fd);
        // Held once the child has it open, not merely once it was spawned.
        if (pid_ > 0 && !WaitUntil([&] { return HasOpen(pid_, tty); }, 5s)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    ~Holder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool holds() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A terminal that is not the reader's: the test holds its master and sees what reaches it.
struct OtherTerminal {
    OtherTerminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = ptsname(master);
    }
    ~OtherTerminal() {
        if (master >= 0)
            close(master);
    }
    // What the far end of the terminal received so far.
    std::string received() const {
        std::string bytes;
        char chunk[256];
        ssize_t n = 0;
        while ((n = read(master, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, static_cast<std::size_t>(n));
        return bytes;
    }
    int master = -1;
    std::string slave;
};

// Holds the first open of a file that `wanted` picks (by the opener's pid) until Release, and
// lets every other open of it go on at once: fanotify's permission events, which need
// CAP_SYS_ADMIN. The open stays held inside the opener's open(), wherever that is.
class OpenGate {
public:
    OpenGate(const std::string& path, std::function<bool(pid_t)> wanted)
        : wanted_(std::move(wanted)) {
        fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0 &&
            (pipe2(stop_, O_CLOEXEC) != 0 ||
             fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0)) {
            close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0)
            watcher_ = std::thread([this] { Watch(); });
    }
    ~OpenGate() {
        Release();
        if (watcher_.joinable()) {
            const char end = 0;
            (void)!write(stop_[1], &end, 1);
            watcher_.join();
        }
        // Closing the group lets any open still waiting on it go on.
        for (int fd : {fd_, stop_[0], stop_[1]})
            if (fd >= 0)
                close(fd);
    }
    bool ok() const { return fd_ >= 0; }
    bool WaitHeld(std::chrono::milliseconds within) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, within, [this] { return held_ >= 0; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_ >= 0)
            Allow(held_);
        held_ = RELEASED;
    }

private:
    static constexpr int WAITING = -1;
    static constexpr int RELEASED = -2;
    void Allow(int eventFd) {
        const fanotify_response answer{eventFd, FAN_ALLOW};
        (void)!write(fd_, &answer, sizeof answer);
        close(eventFd);
    }
    void Watch() {
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                return;
            ssize_t length = read(fd_, buffer, sizeof buffer);
            for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
                 FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
                if (event->fd < 0)
                    continue;
                std::lock_guard<std::mutex> lock(mutex_);
                if (held_ == WAITING && wanted_(event->pid)) {
                    held_ = event->fd;
                    changed_.notify_all();
                } else {
                    Allow(event->fd);
                }
            }
        }
    }

    std::function<bool(pid_t)> wanted_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = WAITING;
    std::thread watcher_;
};

bool CanHoldOpens() {
    const int fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// COMn of `map` published as a virtual reader publishes it (the lock held), leading to `target`.
class Published {
public:
    Published(const std::string& map, const std::string& target) {
        link_ = map + "/dosdevices/com" + std::to_string(clitest::kReaderCom);
        lock_ = open((link_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ok_ = lock_ >= 0 && flock(lock_, LOCK_EX | LOCK_NB) == 0 &&
              symlink(target.c_str(), link_.c_str()) == 0;
    }
    ~Published() {
        unlink(link_.c_str());
        unlink((link_ + ".lock").c_str());
        if (lock_ >= 0)
            close(lock_);
    }
    bool ok() const { return ok_; }

private:
    std::string link_;
    int lock_ = -1;
    bool ok_ = false;
};

// The reader acknowledges the new rate; while the tool is between closing the port and opening
// it again at the new rate, COM3 changes under it. Nothing more may be sent: not to a terminal
// now at COM3, not to the reader's terminal once another program has it open.
TEST(CliApply, AReconnectOpensOnlyTheDeviceItLeftAndOnlyAsTheFirstOpenWould) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "unplugging mid-run");
    if (!CanHoldOpens())
        GTEST_SKIP() << "holding the tool between its close and its reopen needs fanotify's "
                        "permission events (CAP_SYS_ADMIN)";
    enum class Change { Unplugged, OtherTerminalAtCom3, ReaderTerminalOpenElsewhere };
    const struct {
        const char* name;
        Change change;
        const char* reason;
    } cases[] = {
        {"the reader unplugged", Change::Unplugged, "COM3 is gone: it no longer leads to "},
        {"COM3 now another program's terminal", Change::OtherTerminalAtCom3, "COM3 is gone: "},
        {"the reader's terminal opened by another program", Change::ReaderTerminalOpenElsewhere,
         "COM3 is in use by sleep (pid "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliSandbox box(115200, /*hid=*/false);
        t830sim::VirtualReader& reader = box.reader();
        const std::string tty = reader.tty_path();
        // Answers that take a while keep the tool on the reader's terminal long enough for the
        // gate below to be in place before the tool lets go of it.
        t830sim::Fault late;
        late.kind = t830sim::FaultKind::LateAnswer;
        late.delay = 300ms;
        reader.set_fault(late);
        // The rate named: without it the search opens and closes the port first.
        Running cli(box,
                    {"set", "baud_rate=9600", "--port", "COM3", "--baud", "115200", "--force"});
        ASSERT_TRUE(cli.started());
        const pid_t pid = cli.pid();
        // The reconnect begins when the tool lets go of the reader's terminal, and its first
        // look at COM3 reads the publisher's lock: the tool is held in that open while COM3
        // changes.
        ASSERT_TRUE(WaitUntil([&] { return HasOpen(pid, tty); }, 10s));
        OpenGate gate(box.map_dir() + "/dosdevices/com" + std::to_string(clitest::kReaderCom) +
                          ".lock",
                      [&](pid_t opener) { return opener == pid && !HasOpen(pid, tty); });
        ASSERT_TRUE(gate.ok());
        ASSERT_TRUE(gate.WaitHeld(10s)) << "the tool never looked at COM3 after letting it go";
        EXPECT_EQ(reader.config().baud_code, 0) << "the reader took the new rate";

        std::unique_ptr<OtherTerminal> other;
        std::unique_ptr<Published> published;
        std::unique_ptr<Holder> holder;
        switch (c.change) {
        case Change::Unplugged:
            reader.unplug();
            break;
        case Change::OtherTerminalAtCom3:
            reader.unplug();
            other = std::make_unique<OtherTerminal>();
            ASSERT_FALSE(other->slave.empty());
            published = std::make_unique<Published>(box.map_dir(), other->slave);
            ASSERT_TRUE(published->ok());
            holder = std::make_unique<Holder>(other->slave);
            ASSERT_TRUE(holder->holds());
            break;
        case Change::ReaderTerminalOpenElsewhere:
            holder = std::make_unique<Holder>(tty);
            ASSERT_TRUE(holder->holds());
            break;
        }
        gate.Release();
        EXPECT_EQ(cli.wait(20s), 1);
        const std::string out = cli.rest();
        EXPECT_NE(out.find("set baud_rate = 9600: OK; cannot reconnect: " + std::string(c.reason)),
                  std::string::npos)
            << out << cli.rest(true);
        EXPECT_NE(out.find("\napplied: baud_rate = 9600\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("reconnected"), std::string::npos) << out;
        EXPECT_EQ(frames_received(reader),
                  std::vector<std::string>{frame({0x1B, 0x00, 0x03, 0x25, 0x12, 0x00})})
            << "nothing after the baud rate";
        if (other) {
            EXPECT_EQ(other->received(), "") << "the other program's terminal got bytes";
        }
    }
}

// What a terminal's settings are, as far as a program using it can tell.
struct LineState {
    termios t{};
    bool operator==(const LineState& o) const {
        return t.c_iflag == o.t.c_iflag && t.c_oflag == o.t.c_oflag && t.c_cflag == o.t.c_cflag &&
               t.c_lflag == o.t.c_lflag && std::equal(t.c_cc, t.c_cc + NCCS, o.t.c_cc) &&
               cfgetispeed(&t) == cfgetispeed(&o.t) && cfgetospeed(&t) == cfgetospeed(&o.t);
    }
};

void PrintTo(const LineState& s, std::ostream* os) {
    *os << std::hex << "iflag " << s.t.c_iflag << " oflag " << s.t.c_oflag << " cflag "
        << s.t.c_cflag << " lflag " << s.t.c_lflag;
}

// A slow reader (each answer a second and a half late) and a stop signal while the first setting
// waits for its answer: the wait ends, nothing more is sent, the line is as it was before the tool
// opened it, and the lists tell what the reader has (the setting sent is unconfirmed).
TEST(CliApply, AStopSignalEndsTheRunBetweenCommandsAndGivesTheLineBack) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "fault injection");
    const struct {
        int signal;
        const char* name;
        int exitCode;
    } cases[] = {
        {SIGINT, "SIGINT", 130},
        {SIGTERM, "SIGTERM", 143},
        {SIGHUP, "SIGHUP", 129},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliSandbox box(115200, /*hid=*/false);
        t830sim::VirtualReader& reader = box.reader();
        // The line as someone left it: a terminal's usual cooked settings, at the reader's rate.
        const int line = open(reader.tty_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(line, 0);
        LineState before;
        ASSERT_EQ(tcgetattr(line, &before.t), 0);
        before.t.c_iflag |= ICRNL | IXON;
        before.t.c_oflag |= OPOST | ONLCR;
        before.t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        ASSERT_EQ(tcsetattr(line, TCSANOW, &before.t), 0);
        ASSERT_EQ(tcgetattr(line, &before.t), 0);

        t830sim::Fault late;
        late.kind = t830sim::FaultKind::LateAnswer;
        late.delay = 1500ms;
        reader.set_fault(late);
        const std::string file = box.write_file("lane.json", R"({
  "format": "stripewright-reader-settings", "version": 1,
  "output_interface": "usb_keyboard", "read_mode": "auto", "data_error_output": false,
  "tracks": [null, {"enabled": false}, null]})");
        Running cli(box, {"apply", file, "--port", "COM3", "--baud", "115200", "--force"});
        ASSERT_TRUE(cli.started());
        // Getting the tracks the file leaves out takes two commands; the signal comes while the
        // first setting waits for its answer.
        ASSERT_TRUE(reader.wait_for_frames(3, 15s));
        const int status = cli.stop(c.signal, 20s);
        EXPECT_EQ(status, c.exitCode);
        const std::string out = cli.rest();
        EXPECT_NE(out.find("  set package format (sentinels, suffixes and enables of tracks "
                           "1-3): no answer, stopped by " +
                           std::string(c.name) + " (the reader may have taken it)\n"),
                  std::string::npos)
            << out << cli.rest(true);
        EXPECT_NE(out.find("\napplied: nothing\nnot applied: data_error_output = false, "
                           "output_interface = usb_keyboard, read_mode = auto\nunconfirmed: "
                           "package format (sentinels, suffixes and enables of tracks 1-3)\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(reader.frames_received().size(), 3u) << "nothing is sent after the signal";

        LineState after;
        ASSERT_EQ(tcgetattr(line, &after.t), 0);
        EXPECT_EQ(after, before) << "the line keeps the tool's raw settings";
        close(line);
    }
}

// A silent reader and a wait of ten minutes: a stop signal ends the wait at once, whichever wait it
// is (the rate search's, the link's over a COM port or over USB HID), nothing is sent after it,
// and the line is given back as it was.
TEST(CliStop, AStopSignalEndsALongWaitForAnAnswerAtOnce) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "a silent reader");
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Hid, "a silent reader");
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"the rate search", {"get", "--port", "COM3", "--timeout", "600"}},
        {"the link over COM", {"get", "--port", "COM3", "--baud", "115200", "--timeout", "600"}},
        {"the link over HID", {"get", "--hid", "--timeout", "600"}},
        {"watch's first read", {"watch", "--port", "COM3", "--baud", "115200", "--timeout", "600"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSandbox box;
        t830sim::VirtualReader& reader = box.reader();
        const int line = open(reader.tty_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(line, 0);
        LineState before;
        ASSERT_EQ(tcgetattr(line, &before.t), 0);
        t830sim::Fault silent;
        silent.kind = t830sim::FaultKind::Silent;
        reader.set_fault(silent);

        Running cli(box, c.args);
        ASSERT_TRUE(cli.started());
        ASSERT_TRUE(reader.wait_for_frames(1, 15s));
        // A hang would wait out the ten minutes; the bound only tells one from the other.
        const int status = cli.stop(SIGINT, 5s);
        EXPECT_EQ(status, c.args.front() == "watch" ? 0 : 130);
        EXPECT_EQ(reader.frames_received().size(), 1u) << "nothing is sent after the signal";
        const std::string said = cli.rest(true);
        EXPECT_NE(said.find("SIGINT"), std::string::npos) << said;
        LineState after;
        ASSERT_EQ(tcgetattr(line, &after.t), 0);
        EXPECT_EQ(after, before) << "the line keeps the tool's settings";
        close(line);
    }
}

} // namespace
