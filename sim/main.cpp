// t830-sim: runs the virtual T830+ reader for people and for outside programs.
#include "sim/CliCommands.h"
#include "sim/DeviceMap.h"
#include "sim/DeviceModel.h"
#include "sim/Frames.h"
#include "sim/VirtualReader.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace t830sim;

namespace {

// The defaults named here are set in parse_command_line and CommandLine, so a change there needs
// one here.
const char* kUsage =
    "Usage: t830-sim [--device-map DIR] [--com N] [--baud RATE] [--hid] [--pid 0xPPPP]\n"
    "                [--hid-serial TEXT]\n"
    "\n"
    "Runs a virtual T830+ magnetic-stripe card reader that Stripewright can connect to\n"
    "without hardware: a pseudo-terminal published as a COM port, and optionally a\n"
    "virtual USB HID device, both in the device map.\n"
    "\n"
    "Options:\n"
    "  --device-map DIR  where the COM link and the HID device are published; default\n"
    "                    $STRIPEWRIGHT_DEVICE_MAP, else $XDG_RUNTIME_DIR/stripewright,\n"
    "                    else /tmp/stripewright-<uid>\n"
    "  --com N           publish the serial port as COMN (1..255); default: the lowest\n"
    "                    free number; 0: no serial port (then --hid is needed)\n"
    "  --baud RATE       the reader's serial rate: 9600, 19200, 28800, 38400, 57600 or\n"
    "                    115200 (default 115200, the rate Stripewright connects at)\n"
    "  --hid             also appear as a USB HID device, vendor 0x4E7A\n"
    "  --pid 0xPPPP      the HID product ID (default 0x0131; the reader also comes as 0x0511)\n"
    "  --hid-serial TEXT the HID device's USB serial number (HID_UNIQ); default none\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "\n"
    "Once its links and sockets are in place it prints their paths and a line 'ready'.\n"
    "Then it prints every request frame it receives and every answer, in hex with their\n"
    "meaning, and reads commands from standard input:\n"
    "\n";

const char* kEnding =
    "\nIt ends on 'quit', end of input, Ctrl-C or SIGTERM, and removes its links and\n"
    "sockets from the device map. It exits 1 when it cannot start (a COM number\n"
    "already taken, a device map it cannot use) and 2 on a wrong command line.\n";

// Taken by print_line, because event lines come from the reader's thread while command results
// come from the main thread.
std::mutex print_mutex;

// The text brings its own newline. The flush matters when stdout is a pipe: the text would
// otherwise wait in the buffer, and a program looking for 'ready' would not see it.
void print_line(const std::string& text) {
    std::lock_guard lock(print_mutex);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "t830-sim: %s\nTry 't830-sim --help'.\n", message.c_str());
    return 2;
}

// A negative hid_index is read as device 0. The number is asked for at the time of printing, so an
// event printed while the reader is unplugged is named hidraw-1.
std::string endpoint_name(const VirtualReader& reader, const Event& e) {
    if (e.endpoint == Endpoint::Serial)
        return "COM" + std::to_string(reader.com_number());
    return "hidraw" + std::to_string(reader.hid_number(
                          static_cast<size_t>(e.hid_index < 0 ? 0 : e.hid_index)));
}

// Called on the reader's thread through the observer. '<-' marks what the reader took in, '->'
// what it sent.
std::string event_text(const VirtualReader& reader, const Event& e) {
    const std::string where = endpoint_name(reader, e);
    switch (e.kind) {
    case Event::Kind::Request:
        return "<- " + where + "  " + to_hex(e.bytes) + "  " + e.meaning + "\n";
    case Event::Kind::Answer:
        return "-> " + where + "  " + to_hex(e.bytes) + "  " + e.meaning + "\n";
    case Event::Kind::CardData:
        return "-> " + where + "  " + to_hex(e.bytes) + "  " + e.meaning + "\n";
    case Event::Kind::KeyboardText:
        return "keyboard: " + printable(e.bytes) + "\n";
    case Event::Kind::Noise:
        return "~~ " + where + "  " + std::to_string(e.bytes.size()) +
               " byte(s) ignored: " + e.meaning + "\n";
    case Event::Kind::Note:
        return "-- " + e.meaning + "\n";
    }
    return "";
}

// The HID settings stay outside options until the whole line is read, since --pid and --hid-serial
// may come before --hid.
struct CommandLine {
    Options options;
    bool hid = false;
    uint16_t pid = kProductId;
    std::string hid_serial;
    bool help = false;
    bool version = false;
};

// One of the options that take a value. Returns "" or what is wrong with it.
std::string take_value(const std::string& arg, const std::string& value, CommandLine& line) {
    if (arg == "--device-map") {
        line.options.device_map = value;
        return "";
    }
    if (arg == "--hid-serial") {
        // The cast keeps bytes from 0x80 up, such as those of UTF-8 text, from being refused:
        // where char is signed, 0xC3 would be -61 and so below 0x20; after the cast it is 195.
        for (const char c : value)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return "--hid-serial takes text without control characters";
        if (value.size() > 126)
            return "--hid-serial takes at most 126 characters";
        line.hid_serial = value;
        return "";
    }
    // Shared by the three numeric options. Text that is not a number leaves n empty, which each
    // check tests before it reads the value. The caller passes no other names, so the last branch
    // is --pid.
    const auto n = cli::parse_number(value);
    if (arg == "--com") {
        // 0 passes here, because whether it is allowed depends on --hid, which may still follow;
        // parse_command_line settles that at the end.
        if (!n || *n > 255)
            return "--com takes a number 1..255 (0: no serial port)";
        line.options.com_number = static_cast<int>(*n);
    } else if (arg == "--baud") {
        if (!n || !baud_code_of_rate(static_cast<unsigned>(*n)))
            return "--baud takes 9600, 19200, 28800, 38400, 57600 or 115200";
        line.options.baud_rate = static_cast<unsigned>(*n);
    } else {
        if (!n || *n > 0xFFFF)
            return "--pid takes a product ID 0x0000..0xFFFF";
        line.pid = static_cast<uint16_t>(*n);
    }
    return "";
}

// Returns "" or what is wrong with the command line. Reading stops at --help or --version.
std::string parse_command_line(int argc, char** argv, CommandLine& line) {
    // These replace the defaults of Options, 9600 and no serial port, and must be set before the
    // loop so that --baud and --com can override them.
    line.options.baud_rate = 115200;
    line.options.com_number = kFirstFreeCom;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            line.help = true;
            return "";
        } else if (arg == "--version") {
            line.version = true;
            return "";
        } else if (arg == "--hid") {
            line.hid = true;
        } else if (arg == "--device-map" || arg == "--com" || arg == "--baud" || arg == "--pid" ||
                   arg == "--hid-serial") {
            // An empty value counts as missing, so an empty hid_serial after the loop can only
            // mean that the option was not given.
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return arg + " needs a value";
            if (std::string err = take_value(arg, argv[++i], line); !err.empty())
                return err;
        } else {
            return "unknown argument '" + arg + "'";
        }
    }
    if (line.hid)
        line.options.hid_devices.push_back({kVendorId, line.pid, line.hid_serial});
    else if (!line.hid_serial.empty())
        return "--hid-serial goes with --hid";
    // Without --com the number is kFirstFreeCom, -1, so only an explicit 0 is caught.
    if (line.options.com_number == 0 && !line.hid)
        return "--com 0 leaves no serial port; add --hid";
    return "";
}

// Returns a descriptor that becomes readable on SIGINT, SIGTERM or SIGHUP, or -1.
int watch_signals() {
    // The reader's thread inherits this mask, so the signals reach only the signalfd.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Blocked signals stay pending for the signalfd to report. Unblocked, their default action
    // would end the process before main could call stop(), leaving the links in the device map.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a pipe or socket whose other end has closed then fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signal_fd < 0)
        std::fprintf(stderr, "t830-sim: cannot watch for signals: %s\n", std::strerror(errno));
    return signal_fd;
}

void print_endpoints(const VirtualReader& reader, const CommandLine& line) {
    print_line("device map: " + reader.device_map() + "\n");
    // Asks the reader rather than the options, where the number may still be kFirstFreeCom.
    if (reader.com_number() != 0)
        print_line("COM" + std::to_string(reader.com_number()) + ": " + reader.com_path() + " -> " +
                   reader.tty_path() + ", " + std::to_string(line.options.baud_rate) +
                   " bit/s 8N1\n");
    if (line.hid) {
        char ids[64];
        std::snprintf(ids, sizeof ids, " (vendor 0x%04X, product 0x%04X)", kVendorId, line.pid);
        print_line("HID: " + reader.hid_node_path() + ids + "\n");
    }
    print_line("ready\n");
}

// Runs every whole line in pending and leaves the unfinished rest. Returns true on quit.
bool run_whole_lines(VirtualReader& reader, std::string& pending) {
    // Each line is cut from pending before it runs, so two whole lines and part of a third leave
    // just that part. Output is printed before quit is looked at: the quitting command's own
    // output still appears, and lines after it are not run.
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        const cli::CommandResult result = cli::run_command(reader, line);
        print_line(result.output);
        if (result.quit)
            return true;
    }
    return false;
}

// Reads what standard input has and runs the commands in it. Returns true when it is time to
// stop: on quit or at end of input.
bool read_commands(VirtualReader& reader, std::string& pending) {
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    // 0 is end of input. An interrupted read is tried again after the next poll; other errors are
    // handled like end of input.
    if (n <= 0) {
        if (n < 0 && errno == EINTR)
            return false;
        // End of input: run a last command left without its newline.
        if (!pending.empty())
            print_line(cli::run_command(reader, pending).output);
        return true;
    }
    pending.append(buffer, static_cast<size_t>(n));
    // Bounds the memory an endless line can take: with reads of up to 4096 bytes, pending never
    // exceeds 65536 + 4096 = 69632 bytes.
    if (pending.size() > 65536 && pending.find('\n') == std::string::npos) {
        print_line("-- input line too long, dropped\n");
        pending.clear();
    }
    return run_whole_lines(reader, pending);
}

// Each way out is a return, so that main goes on to stop() and the device map is cleaned up.
void command_loop(VirtualReader& reader, int signal_fd) {
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before standard input, so when both are ready the signal wins and waiting
        // commands are not run.
        if (fds[1].revents) {
            signalfd_siginfo info{};
            (void)!read(signal_fd, &info, sizeof info);
            print_line(std::string("-- ") + strsignal(static_cast<int>(info.ssi_signo)) +
                       ": stopping\n");
            return;
        }
        // Any bit counts, not just POLLIN: a closed pipe can report POLLHUP alone, and the read
        // then finds end of input. Testing POLLIN only would make the loop spin.
        if (fds[0].revents && read_commands(reader, pending))
            return;
    }
}

} // namespace

int main(int argc, char** argv) {
    CommandLine line;
    if (std::string err = parse_command_line(argc, argv, line); !err.empty())
        return usage_error(err);
    if (line.help) {
        std::printf("%s%s%s", kUsage, cli::command_help(), kEnding);
        return 0;
    }
    if (line.version) {
        std::printf("t830-sim " SW_PROJECT_VERSION "\n");
        return 0;
    }
    const int signal_fd = watch_signals();
    if (signal_fd < 0)
        return 1;

    VirtualReader reader(line.options);
    // Set before start() so that no early event goes unprinted. The captured reference stays good
    // because stop() joins the thread before reader goes out of scope.
    reader.set_observer([&reader](const Event& e) { print_line(event_text(reader, e)); });
    if (std::string err = reader.start(); !err.empty()) {
        std::fprintf(stderr, "t830-sim: %s\n", err.c_str());
        close(signal_fd);
        return 1;
    }
    print_endpoints(reader, line);
    command_loop(reader, signal_fd);
    reader.stop();
    close(signal_fd);
    return 0;
}
