// stripewright-fleet-bench: how long stripewright-cli takes for many readers and for one, each
// figure beside its floor or a peer measured in the same run (see README.md). It starts its own
// virtual readers on a device map of its own and runs the tool as a child process, as a script
// would.
#include "bench/Samples.h"
#include "bench/Table.h"
#include "sim/VirtualReader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using t830sim::VirtualReader;

// Over a COM port the tool, as the dialog, waits this long after writing a request before it
// reads the answer: the protocol's one fixed wait. Over USB HID there is none.
constexpr double kAnswerDelayMs = 200;
constexpr int kHidReportSize = 65; // report ID 0, then the frame
const int kFleetSizes[] = {1, 2, 4, 8, 16};

// A file that apply --force sends whole, every time, without changing the serial rate.
const char kApplyFile[] = R"({"format": "stripewright-reader-settings", "version": 1,
  "output_interface": "uart", "read_mode": "auto", "data_error_output": false,
  "tracks": [{"enabled": true}, {"enabled": true}, {"enabled": false}]})";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Setup {
    std::string cli;  // the stripewright-cli to measure
    std::string root; // a folder of the bench's own
    int runs = 3;

    std::string map() const { return root + "/map"; }
    std::string apply_file() const { return root + "/apply.json"; }
};

// Runs the tool to its end, its output thrown away; its exit status.
int run_cli(const Setup& setup, const std::vector<std::string>& args) {
    std::vector<std::string> argv{setup.cli};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env{"STRIPEWRIGHT_DEVICE_MAP=" + setup.map(),
                                 "XDG_CONFIG_HOME=" + setup.root + "/config", "HOME=" + setup.root,
                                 "PATH=/usr/bin:/bin"};
    std::vector<char*> cenv;
    for (std::string& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + setup.cli + ": " + std::strerror(failed));
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The median time of a command, run setup.runs times; throws when a run does not end with 0.
bench::Samples time_cli(const Setup& setup, const std::vector<std::string>& args) {
    bench::Samples samples;
    for (int i = 0; i < setup.runs; ++i) {
        const auto start = Clock::now();
        const int status = run_cli(setup, args);
        samples.add(ms_since(start));
        if (status != 0) {
            std::string line;
            for (const std::string& a : args)
                line += " " + a;
            throw std::runtime_error("stripewright-cli" + line + " ended with " +
                                     std::to_string(status));
        }
    }
    return samples;
}

std::vector<std::unique_ptr<VirtualReader>> start_readers(const Setup& setup, bool hid, int n) {
    std::vector<std::unique_ptr<VirtualReader>> readers;
    for (int i = 0; i < n; ++i) {
        t830sim::Options options;
        options.device_map = setup.map();
        options.baud_rate = 115200;
        if (hid)
            options.hid_devices = {t830sim::HidDeviceOptions{}};
        else
            options.com_number = t830sim::kFirstFreeCom;
        readers.push_back(std::make_unique<VirtualReader>(options));
        const std::string error = readers.back()->start();
        if (!error.empty())
            throw std::runtime_error("cannot start a virtual reader: " + error);
    }
    return readers;
}

// What the answer to a request declares: 0x1C, then the length of status and data in two bytes.
bool whole_answer(const std::vector<uint8_t>& got) {
    return got.size() >= 3 && got.size() >= 3u + (static_cast<std::size_t>(got[1]) << 8 | got[2]);
}

// The same frames as the tool sent, exchanged the least way there is: over COM, write, wait the
// protocol's fixed time, read until the answer's declared length has come; over HID, one output
// report and its answer report. In milliseconds.
double bare_exchange(const VirtualReader& reader, bool hid,
                     const std::vector<t830sim::Bytes>& frames) {
    int fd = -1;
    if (hid) {
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string node = reader.hid_node_path(0);
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", node.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to " + node);
    } else {
        fd = open(reader.tty_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios line{};
        if (fd < 0 || tcgetattr(fd, &line) != 0)
            throw std::runtime_error("cannot open " + reader.tty_path());
        cfmakeraw(&line);
        cfsetspeed(&line, B115200);
        tcsetattr(fd, TCSANOW, &line);
        tcflush(fd, TCIOFLUSH);
    }
    const auto start = Clock::now();
    for (const t830sim::Bytes& frame : frames) {
        std::vector<uint8_t> got;
        if (hid) {
            uint8_t report[kHidReportSize] = {};
            std::memcpy(report + 1, frame.data(), std::min(frame.size(), sizeof report - 1));
            uint8_t answer[64];
            const ssize_t n =
                send(fd, report, sizeof report, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof report)
                    ? recv(fd, answer, sizeof answer, 0)
                    : -1;
            if (n <= 0)
                throw std::runtime_error("the bare HID exchange got no answer");
            got.assign(answer, answer + n);
        } else {
            if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
                throw std::runtime_error("cannot write to " + reader.tty_path());
            std::this_thread::sleep_for(std::chrono::milliseconds(int(kAnswerDelayMs)));
            while (!whole_answer(got)) {
                pollfd p{fd, POLLIN, 0};
                uint8_t chunk[256];
                const ssize_t n = poll(&p, 1, 5000) == 1 ? read(fd, chunk, sizeof chunk) : -1;
                if (n <= 0)
                    throw std::runtime_error("the bare serial exchange got no answer");
                got.insert(got.end(), chunk, chunk + n);
            }
        }
    }
    const double ms = ms_since(start);
    close(fd);
    return ms;
}

struct OneReader {
    double floor = 0; // the frames the link sent × the fixed wait
    std::vector<bench::Row> rows;
};

// version, get and apply on one reader named alone, each beside the bare exchange of the frames
// it sent; and the floor of get and apply, for the rows of many readers.
OneReader one_reader_rows(const Setup& setup, bool hid, double& get_floor, double& apply_floor) {
    OneReader out;
    const auto readers = start_readers(setup, hid, 1);
    const VirtualReader& reader = *readers.front();
    const std::string kind = hid ? "HID" : "COM";
    const std::vector<std::string> named =
        hid ? std::vector<std::string>{"--device", reader.hid_node_path(0)}
            : std::vector<std::string>{"--port", "COM" + std::to_string(reader.com_number())};
    const struct {
        const char* name;
        std::vector<std::string> args;
        double* floor;
    } commands[] = {
        {"version", {"version"}, nullptr},
        {"get", {"get"}, &get_floor},
        {"apply", {"apply", "--force", setup.apply_file()}, &apply_floor},
    };
    for (const auto& command : commands) {
        std::vector<std::string> args = command.args;
        args.insert(args.end(), named.begin(), named.end());
        const std::size_t before = reader.frames_received().size();
        const bench::Samples tool = time_cli(setup, args);
        const auto all = reader.frames_received();
        // One run's frames.
        const std::size_t sent = (all.size() - before) / static_cast<std::size_t>(setup.runs);
        std::vector<t830sim::Bytes> frames;
        for (std::size_t i = before; i < before + sent; ++i)
            frames.push_back(all[i].bytes);
        bench::Samples bare;
        for (int i = 0; i < setup.runs; ++i)
            bare.add(bare_exchange(reader, hid, frames));
        const double floor = hid ? bare.median() : static_cast<double>(sent) * kAnswerDelayMs;
        if (command.floor)
            *command.floor = floor;
        out.rows.push_back({"one " + kind + " reader: " + command.name + " (" +
                                std::to_string(sent) + " frames), median",
                            tool.median(), "ms", "bare exchange of the same frames", bare.median(),
                            ""});
        if (!hid)
            out.rows.push_back({"one " + kind + " reader: " + command.name + ", median",
                                tool.median(), "ms",
                                std::to_string(sent) + " frames x 200 ms fixed wait", floor, ""});
    }
    return out;
}

std::vector<bench::Row> fleet_rows(const Setup& setup, bool hid) {
    double get_floor = 0, apply_floor = 0;
    OneReader one = one_reader_rows(setup, hid, get_floor, apply_floor);
    std::vector<bench::Row> rows = one.rows;
    const std::string kind = hid ? "HID" : "COM";
    const std::string against = hid ? "one reader's bare exchange" : "one reader's floor";
    for (int n : kFleetSizes) {
        const auto readers = start_readers(setup, hid, n);
        const std::string many = std::to_string(n) + " " + kind + " reader" + (n > 1 ? "s" : "");
        rows.push_back({"--all get, " + many + ", median",
                        time_cli(setup, {"get", "--all"}).median(), "ms", against, get_floor, ""});
        rows.push_back({"--all apply, " + many + ", median",
                        time_cli(setup, {"apply", "--all", "--force", setup.apply_file()}).median(),
                        "ms", against, apply_floor, ""});
    }
    return rows;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string self_dir() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : ".";
    return self.substr(0, self.rfind('/'));
}

} // namespace

int main(int argc, char** argv) {
    Setup setup;
    setup.cli = self_dir() + "/../tools/cli/stripewright-cli";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cli" && i + 1 < argc) {
            setup.cli = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc) {
            setup.runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: stripewright-fleet-bench [--runs N] [--cli PATH]\n"
                         "  --runs N    runs behind each median (default 3)\n"
                         "  --cli PATH  the stripewright-cli to measure (default: the build's)\n");
            return 2;
        }
    }
    if (setup.runs < 1 || setup.runs > 100) {
        std::fprintf(stderr, "stripewright-fleet-bench: --runs takes 1 to 100\n");
        return 2;
    }
    char root[] = "/tmp/stripewright-fleet-bench.XXXXXX";
    if (mkdtemp(root) == nullptr) {
        std::perror("stripewright-fleet-bench: cannot make a folder");
        return 1;
    }
    setup.root = root;
    // The user map leads COM1-COM10 nowhere unless a virtual reader takes them, so that the tool
    // never asks this machine's own ports.
    const std::string links = setup.root + "/config/stripewright/dosdevices";
    for (const std::string& dir :
         {setup.root + "/config", setup.root + "/config/stripewright", links, setup.map()})
        mkdir(dir.c_str(), 0700);
    for (int n = 1; n <= 10; ++n)
        symlink((setup.root + "/no-such-port").c_str(),
                (links + "/com" + std::to_string(n)).c_str());
    std::ofstream(setup.apply_file()) << kApplyFile;

    const std::string before = load_average();
    int status = 0;
    try {
        std::vector<bench::Row> rows = fleet_rows(setup, false);
        const std::vector<bench::Row> hid = fleet_rows(setup, true);
        rows.insert(rows.end(), hid.begin(), hid.end());
        bench::print_table("stripewright-cli fleet bench: " + setup.cli + ", medians of " +
                               std::to_string(setup.runs) +
                               " runs, virtual readers at 115200 "
                               "bit/s; load average before " +
                               before + ", after " + load_average(),
                           rows);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stripewright-fleet-bench: %s\n", error.what());
        status = 1;
    }
    std::system(("rm -rf '" + setup.root + "'").c_str());
    return status;
}
