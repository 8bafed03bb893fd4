/*
 * Runs the command-line program against a simulated reader, with directories and an environment
 * made for one test. CliSandbox builds these first, and its run() waits for the program to end and
 * gives its output. Running starts the program in the background instead, with its output on pipes
 * or its error output on a terminal, so a test can read line by line, send a signal and collect
 * the exit status. The remaining helpers turn frames and JSON output into values a test can
 * compare, and Holder keeps a device node open from another process.
 */
#include "tests/cli/cli_sandbox.h"

#include "tools/process/Spawn.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace clitest {

CliSandbox::CliSandbox(unsigned baud, bool hid) {
    const std::string links = temp_.path("config/stripewright/dosdevices");
    // mkdir makes one level at a time, so the directories are listed from the outermost in.
    for (const std::string& dir : {temp_.path("config"), temp_.path("config/stripewright"), links})
        if (mkdir(dir.c_str(), 0700) != 0)
            throw std::runtime_error("cannot make " + dir);
    // symlink() does not ask whether its target exists, so com1 to com10 are all links that lead
    // nowhere. The simulated reader is found through the device map instead.
    for (unsigned n = 1; n <= 10; ++n) {
        const std::string link = links + "/com" + std::to_string(n);
        if (symlink(temp_.path("no-such-port").c_str(), link.c_str()) != 0)
            throw std::runtime_error("cannot link " + link);
    }
    // The list for HID holds one device with default options, or none.
    rig_ = std::make_unique<swtest::ReaderRig>(
        swtest::RigSetup{.map_dir = temp_.path("map"),
                         .com = static_cast<int>(kReaderCom),
                         .baud = baud,
                         .hid = hid ? std::vector<t830sim::HidDeviceOptions>{{}}
                                    : std::vector<t830sim::HidDeviceOptions>{}});
}

std::string CliSandbox::write_file(const std::string& name, const std::string& text) const {
    const std::string path = temp_.path(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::vector<std::string> CliSandbox::environment() const {
    // These are the names taken over from the test's own environment, so the program can be found
    // and sanitizer options reach it. The rest is set here and points into the temporary
    // directory.
    std::vector<std::string> env = testproc::Inherit(
        {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"});
    env.push_back("STRIPEWRIGHT_DEVICE_MAP=" + map_dir());
    env.push_back("XDG_CONFIG_HOME=" + temp_.path("config"));
    env.push_back("HOME=" + temp_.path());
    env.push_back("TMPDIR=" + temp_.path());
    env.push_back("XDG_RUNTIME_DIR=" + temp_.path());
    return env;
}

testproc::ProcessResult CliSandbox::run(const std::vector<std::string>& args) const {
    std::vector<std::string> command{STRIPEWRIGHT_CLI_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return testproc::Run(command, environment());
}

namespace {

// A terminal as a pair like a pipe's: [0] the test's end (the master), [1] the program's, raw so
// that its lines come as written.
bool TerminalPair(int ends[2]) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    ends[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ends[0] < 0)
        return false;
    // The program's end can be opened only after grantpt() and unlockpt() have succeeded. The name
    // is used at once, as ptsname() may keep it in a buffer that the next call overwrites.
    const char* name = grantpt(ends[0]) == 0 && unlockpt(ends[0]) == 0 ? ptsname(ends[0]) : nullptr;
    ends[1] = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios line{};
    if (ends[1] < 0 || tcgetattr(ends[1], &line) != 0) {
        close(ends[0]);
        if (ends[1] >= 0)
            close(ends[1]);
        return false;
    }
    // Without raw mode the terminal would turn each "\n" the program writes into "\r\n".
    cfmakeraw(&line);
    tcsetattr(ends[1], TCSANOW, &line);
    return true;
}

} // namespace

Running::Running(const CliSandbox& box, const std::vector<std::string>& args, ErrorTo errorTo) {
    int out[2], err[2];
    if (pipe(out) != 0)
        return;
    // The two calls report success in opposite ways, TerminalPair with true and pipe with 0.
    // Either way err[0] is the end to read and err[1] the program's.
    if (errorTo == ErrorTo::Terminal ? !TerminalPair(err) : pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    // Our ends of the pipes stay out of the child, or its output would never end.
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    fcntl(err[0], F_SETFD, FD_CLOEXEC);
    ChildCommand cli;
    cli.Argv = {STRIPEWRIGHT_CLI_PATH};
    cli.Argv.insert(cli.Argv.end(), args.begin(), args.end());
    cli.Environment = box.environment();
    cli.Descriptors = {ChildDescriptor::Copy(1, out[1]), ChildDescriptor::Copy(2, err[1])};
    int error = 0;
    pid_ = StartChild(cli, error);
    // The child has its own copies. While this process kept a writing end open, reading the other
    // end would not come to an end even after the child had gone.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

Running::~Running() {
    // wait() and stop() set pid_ to -1 once the child has been collected, and kill() with -1 would
    // signal every process this user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
    if (err_ >= 0)
        close(err_);
}

// Gives the next line without its newline, and keeps what came after it for the next call. An
// empty result can be an empty line, the end of the output or a timeout.
std::string Running::line(bool err, std::chrono::milliseconds within) {
    std::string& buffer = err ? errText_ : outText_;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (buffer.find('\n') == std::string::npos) {
        // The deadline is fixed once and each poll gets what is left: of 1000 ms, 700 remain after
        // a piece that came at 300. Output that trickles in cannot stretch the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{err ? err_ : out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return "";
        char chunk[256];
        const ssize_t n = read(p.fd, chunk, sizeof chunk);
        // The end of a pipe reads as 0; a terminal whose other end is closed gives an error on
        // Linux. Both count as the end.
        if (n <= 0)
            return "";
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::size_t end = buffer.find('\n');
    const std::string text = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    return text;
}

// Begins with what line() had read but not handed out, then reads until the output ends. That
// blocks while the program runs, so it belongs after the program has stopped.
std::string Running::rest(bool err) {
    std::string text = std::move(err ? errText_ : outText_);
    char chunk[256];
    ssize_t n = 0;
    while ((n = read(err ? err_ : out_, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

int Running::stop(int signal, std::chrono::milliseconds within) {
    kill(pid_, signal);
    const int status = wait(within);
    // One that did not stop is ended here, so that reading the rest of its output cannot hang.
    if (status < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Still -1 after the forced end, so the caller can tell that the program did not stop by
    // itself in time.
    return status;
}

// Asks every 10 ms without blocking. Gives the exit code, or 128 plus the signal number as shells
// do, so 130 for SIGINT (2). After -1 the program is still running and can be waited for again.
int Running::wait(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    return -1;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two capital digits for each byte with blanks between: 0x02, 0xFF gives "02 FF".
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X", b);
        text += (text.empty() ? "" : " ") + std::string(byte);
    }
    return text;
}

// Appends the exclusive or of all bytes as the check byte: 02 31 03 gives 02 ^ 31 ^ 03 = 30, so
// "02 31 03 30".
std::string frame(std::vector<uint8_t> bytes) {
    uint8_t check = 0;
    for (uint8_t b : bytes)
        check ^= b;
    bytes.push_back(check);
    return hex(bytes);
}

std::vector<std::string> frames_received(const t830sim::VirtualReader& reader) {
    std::vector<std::string> frames;
    for (const t830sim::ReceivedFrame& f : reader.frames_received())
        frames.push_back(hex(f.bytes));
    return frames;
}

namespace {

// A parse error is noted as a test failure and a null document returned, so the test runs on.
QJsonDocument DocumentOf(const std::string& out) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    if (error.error != QJsonParseError::NoError)
        ADD_FAILURE() << "not one JSON document: " << error.errorString().toStdString() << " at "
                      << error.offset << "\n"
                      << out;
    return document;
}

} // namespace

QJsonObject JsonObjectOf(const std::string& out) {
    const QJsonDocument document = DocumentOf(out);
    // A null document has been reported already, so it causes no second failure; the caller gets
    // an empty object.
    if (!document.isNull() && !document.isObject())
        ADD_FAILURE() << "not a JSON object:\n" << out;
    return document.object();
}

QJsonArray JsonArrayOf(const std::string& out) {
    const QJsonDocument document = DocumentOf(out);
    if (!document.isNull() && !document.isArray())
        ADD_FAILURE() << "not a JSON array:\n" << out;
    return document.array();
}

// Starts sleep under the given name as its first argument, with the node open as its standard
// input. The 60 seconds limit how long it can outlast a test that ended without the destructor.
Holder::Holder(const std::string& path, const std::string& name) {
    ChildCommand sleeper;
    sleeper.Program = "sleep";
    sleeper.Argv = {name, "60"};
    sleeper.Descriptors = {ChildDescriptor::Open(0, path, O_RDWR | O_NOCTTY)};
    int error = 0;
    pid_ = StartChild(sleeper, error);
    usleep(300 * 1000); // until the child has the node open
}

Holder::~Holder() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

} // namespace clitest
