// stripewright-fleet-bench: how long stripewright-cli takes for one reader and for many, each
// figure beside a bare exchange measured in the same run (see README.md): bench_bare_exchange, a
// whole process as the tool is, that opens the devices, writes the same request frames and reads
// each answer until its declared length, with no wait but poll()'s. It starts its own virtual
// readers on a device map of its own and runs both as child processes, as a script would.
#include "bench/ChildProcess.h"
#include "bench/Samples.h"
#include "bench/Table.h"
#include "sim/VirtualReader.h"
#include "tools/process/Spawn.h"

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
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using t830sim::VirtualReader;

const int kFleetSizes[] = {1, 2, 4, 8, 16};
constexpr unsigned kRate = 115200;
// A reader at another rate, found without --baud.
constexpr unsigned kOtherRate = 19200;
constexpr double kOtherRateGoalMs = 1500;
// The silent reader: the tool's answer wait, and what may come on top of it.
constexpr double kSilentWaitS = 2;
constexpr double kSilentBudgetMs = 2500;
// The bare exchange's answer wait when a silent reader is among those it asks (list): the
// probe's first wait for a reader at the dialog's rate.
constexpr int kBareListWaitMs = 2000;
constexpr double kMemoryGoalMiB = 2;
constexpr int kMemorySampleMs = 5;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Setup {
    std::string cli;  // the stripewright-cli to measure
    std::string bare; // bench_bare_exchange
    std::string root; // a folder of the bench's own
    int runs = 3;

    std::string map() const { return root + "/map"; }
};

struct Program {
    std::string path;
    std::vector<std::string> args;
    int expected_status = 0;

    std::string line() const {
        std::string text = path.substr(path.rfind('/') + 1);
        for (const std::string& a : args)
            text += " " + a;
        return text;
    }
};

// Starts the program with its output thrown away.
pid_t spawn(const Setup& setup, const Program& program) {
    ChildCommand command;
    command.Argv = {program.path};
    command.Argv.insert(command.Argv.end(), program.args.begin(), program.args.end());
    command.Environment = {"STRIPEWRIGHT_DEVICE_MAP=" + setup.map(),
                           "XDG_CONFIG_HOME=" + setup.root + "/config", "HOME=" + setup.root,
                           "PATH=/usr/bin:/bin"};
    command.Descriptors = {ChildDescriptor::Open(1, "/dev/null", O_WRONLY),
                           ChildDescriptor::Open(2, "/dev/null", O_WRONLY)};
    int failed = 0;
    const pid_t pid = StartChild(command, failed);
    if (pid < 0)
        throw std::runtime_error("cannot start " + program.path + ": " + std::strerror(failed));
    return pid;
}

void check_status(const Program& program, int status) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code != program.expected_status)
        throw std::runtime_error(program.line() + " ended with " + std::to_string(code) + ", not " +
                                 std::to_string(program.expected_status));
}

// From the start of the process to its end, in milliseconds; throws when it does not end with
// the status it should.
double time_program(const Setup& setup, const Program& program) {
    const auto start = Clock::now();
    const pid_t pid = spawn(setup, program);
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = ms_since(start);
    check_status(program, status);
    return ms;
}

// The tool and its peer, run in turn setup.runs times, so that a slow spell of the machine
// weighs on both alike.
std::pair<bench::Samples, bench::Samples> time_pair(const Setup& setup, const Program& tool,
                                                    const Program& peer) {
    bench::Samples a, b;
    for (int i = 0; i < setup.runs; ++i) {
        a.add(time_program(setup, tool));
        b.add(time_program(setup, peer));
    }
    return {a, b};
}

// The most private memory the program and its child processes held at once, sampled every few
// milliseconds while it ran, in KiB.
double peak_private_kib(const Setup& setup, const Program& program) {
    const pid_t pid = spawn(setup, program);
    std::uint64_t peak = 0;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        std::uint64_t sum = bench::private_kib(pid);
        for (pid_t child : bench::children_of(pid))
            sum += bench::private_kib(child);
        peak = std::max(peak, sum);
        std::this_thread::sleep_for(std::chrono::milliseconds(kMemorySampleMs));
    }
    check_status(program, status);
    return static_cast<double>(peak);
}

std::vector<std::unique_ptr<VirtualReader>> start_readers(const Setup& setup, bool hid, int n,
                                                          unsigned rate = kRate) {
    std::vector<std::unique_ptr<VirtualReader>> readers;
    for (int i = 0; i < n; ++i) {
        t830sim::Options options;
        options.device_map = setup.map();
        options.baud_rate = rate;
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

std::string com_name(const VirtualReader& reader) {
    return "COM" + std::to_string(reader.com_number());
}

// The bare exchange of `get` on these readers, all served at once by one process.
Program bare_get(const Setup& setup, bool hid,
                 const std::vector<std::unique_ptr<VirtualReader>>& readers) {
    Program bare{setup.bare, {"--frames", "get"}};
    if (hid)
        bare.args.push_back("--hid");
    else
        bare.args.insert(bare.args.end(), {"--baud", std::to_string(kRate)});
    for (const auto& reader : readers)
        bare.args.push_back(hid ? reader->hid_node_path(0) : reader->tty_path());
    return bare;
}

// The frames the reader took while the program ran once.
std::vector<t830sim::Bytes> frames_of(const Setup& setup, const VirtualReader& reader,
                                      const Program& program) {
    const std::size_t before = reader.frames_received().size();
    time_program(setup, program);
    const auto all = reader.frames_received();
    std::vector<t830sim::Bytes> frames;
    for (std::size_t i = before; i < all.size(); ++i)
        frames.push_back(all[i].bytes);
    return frames;
}

// "(2 frames; bare 2)", after checking that the bare program sent the very frames the tool's
// command ended with: the tool may send more before them (a version request to find the rate).
std::string frame_counts(const Setup& setup, const VirtualReader& reader, const Program& tool,
                         const Program& bare) {
    const auto sent = frames_of(setup, reader, tool);
    const auto bare_sent = frames_of(setup, reader, bare);
    if (bare_sent.empty() || bare_sent.size() > sent.size() ||
        !std::equal(bare_sent.begin(), bare_sent.end(), sent.end() - bare_sent.size()))
        throw std::runtime_error(bare.line() + " did not send the frames of " + tool.line());
    return "(" + std::to_string(sent.size()) + " frames; bare " + std::to_string(bare_sent.size()) +
           ")";
}

bench::Row timed_row(const std::string& what, const bench::Samples& tool,
                     const std::string& against, double peer, const std::string& goal = "") {
    return {what + ", median", tool.median(), "ms", against, peer, "", goal};
}

// get on one reader named alone, over COM with and without --baud, and over HID.
std::vector<bench::Row> one_reader_rows(const Setup& setup) {
    std::vector<bench::Row> rows;
    {
        const auto readers = start_readers(setup, false, 1);
        const VirtualReader& reader = *readers.front();
        const Program bare = bare_get(setup, false, readers);
        const Program with_baud{
            setup.cli, {"get", "--port", com_name(reader), "--baud", std::to_string(kRate)}};
        const Program without{setup.cli, {"get", "--port", com_name(reader)}};
        for (const Program* tool : {&with_baud, &without}) {
            const std::string counts = frame_counts(setup, reader, *tool, bare);
            const auto [cli, peer] = time_pair(setup, *tool, bare);
            rows.push_back(timed_row(std::string("get, one COM reader, ") +
                                         (tool == &with_baud ? "--baud 115200 " : "no --baud ") +
                                         counts,
                                     cli, "bare exchange, same rate", peer.median(), "<= 2"));
        }
    }
    {
        const auto readers = start_readers(setup, true, 1);
        const VirtualReader& reader = *readers.front();
        const Program bare = bare_get(setup, true, readers);
        const Program tool{setup.cli, {"get", "--device", reader.hid_node_path(0)}};
        const std::string counts = frame_counts(setup, reader, tool, bare);
        const auto [cli, peer] = time_pair(setup, tool, bare);
        rows.push_back(timed_row("get, one HID reader " + counts, cli, "bare exchange over HID",
                                 peer.median(), "<= 2"));
    }
    return rows;
}

// get --all against one bare process serving the same readers at once.
std::vector<bench::Row> fleet_rows(const Setup& setup, bool hid) {
    std::vector<bench::Row> rows;
    const std::string kind = hid ? "HID" : "COM";
    for (int n : kFleetSizes) {
        const auto readers = start_readers(setup, hid, n);
        const auto [cli, peer] =
            time_pair(setup, Program{setup.cli, {"get", "--all"}}, bare_get(setup, hid, readers));
        const std::string goal = n != 16 ? "" : hid ? "<= 3" : "<= 2";
        rows.push_back(timed_row("--all get, " + std::to_string(n) + " " + kind + " reader" +
                                     (n > 1 ? "s" : ""),
                                 cli, "one bare process, all at once", peer.median(), goal));
    }
    return rows;
}

// Private memory of the tool and its members during get --all, for the fewest and the most
// readers, and what each reader past the first adds.
std::vector<bench::Row> memory_rows(const Setup& setup) {
    const int few = kFleetSizes[0];
    const int many = kFleetSizes[std::size(kFleetSizes) - 1];
    bench::Samples tool_few, tool_many, bare_few, bare_many;
    for (int n : {few, many}) {
        const auto readers = start_readers(setup, false, n);
        for (int i = 0; i < setup.runs; ++i) {
            (n == few ? tool_few : tool_many)
                .add(peak_private_kib(setup, Program{setup.cli, {"get", "--all"}}) / 1024);
            (n == few ? bare_few : bare_many)
                .add(peak_private_kib(setup, bare_get(setup, false, readers)) / 1024);
        }
    }
    const double per_reader = (tool_many.median() - tool_few.median()) / (many - few);
    bench::Row per{"memory per added reader, --all get, COM, " + std::to_string(few) + " -> " +
                       std::to_string(many) + " readers",
                   per_reader,
                   "MiB",
                   "goal, private memory",
                   kMemoryGoalMiB,
                   "",
                   "<= 1"};
    const std::string against = "bare process, private";
    return {
        {"peak private memory, --all get, " + std::to_string(few) + " COM reader, median",
         tool_few.median(), "MiB", against, bare_few.median(), "", ""},
        {"peak private memory, --all get, " + std::to_string(many) + " COM readers, median",
         tool_many.median(), "MiB", against, bare_many.median(), "", ""},
        per,
    };
}

// A silent reader with a short --timeout, a reader at another rate found without --baud, and
// list with a silent port among the readers.
std::vector<bench::Row> slow_reader_rows(const Setup& setup) {
    std::vector<bench::Row> rows;
    const std::string timeout = std::to_string(static_cast<int>(kSilentWaitS));
    {
        const auto readers = start_readers(setup, false, 1);
        t830sim::Fault silent;
        silent.kind = t830sim::FaultKind::Silent;
        readers.front()->set_fault(silent);
        const std::string com = com_name(*readers.front());
        const double budget = kSilentWaitS * 1000 + kSilentBudgetMs;
        for (bool baud : {true, false}) {
            Program tool{setup.cli, {"get", "--port", com, "--timeout", timeout}, 1};
            if (baud)
                tool.args.insert(tool.args.end(), {"--baud", std::to_string(kRate)});
            bench::Samples cli;
            for (int i = 0; i < setup.runs; ++i)
                cli.add(time_program(setup, tool));
            rows.push_back(timed_row("silent COM reader, --timeout " + timeout +
                                         (baud ? " --baud 115200" : " no --baud"),
                                     cli, "its wait + 2.5 s", budget, "<= 1"));
        }
    }
    {
        const auto readers = start_readers(setup, false, 1, kOtherRate);
        bench::Samples cli;
        for (int i = 0; i < setup.runs; ++i)
            cli.add(time_program(
                setup, Program{setup.cli, {"get", "--port", com_name(*readers.front())}}));
        rows.push_back(timed_row("get, one COM reader at 19200, no --baud", cli, "goal",
                                 kOtherRateGoalMs, "<= 1"));
    }
    {
        auto readers = start_readers(setup, false, 5);
        t830sim::Fault silent;
        silent.kind = t830sim::FaultKind::Silent;
        readers.back()->set_fault(silent);
        Program bare{setup.bare,
                     {"--frames", "version", "--baud", std::to_string(kRate), "--timeout",
                      std::to_string(kBareListWaitMs)},
                     1};
        for (const auto& reader : readers)
            bare.args.push_back(reader->tty_path());
        const auto [cli, peer] = time_pair(setup, Program{setup.cli, {"list"}}, bare);
        rows.push_back(timed_row("list, 4 COM readers + 1 silent", cli,
                                 "bare version on all 5, 2 s wait", peer.median()));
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
    setup.bare = self_dir() + "/bench_bare_exchange";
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

    const std::string before = load_average();
    int status = 0;
    try {
        std::vector<bench::Row> rows;
        for (std::vector<bench::Row> more :
             {one_reader_rows(setup), fleet_rows(setup, false), fleet_rows(setup, true),
              memory_rows(setup), slow_reader_rows(setup)})
            rows.insert(rows.end(), more.begin(), more.end());
        bench::print_table(
            "stripewright-cli fleet bench: " + setup.cli + ", medians of " +
                std::to_string(setup.runs) + " runs, virtual readers at 115200 " +
                "bit/s unless said, " + std::to_string(std::thread::hardware_concurrency()) +
                " cores; load average before " + before + ", after " + load_average(),
            rows);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stripewright-fleet-bench: %s\n", error.what());
        status = 1;
    }
    std::system(("rm -rf '" + setup.root + "'").c_str());
    return status;
}
