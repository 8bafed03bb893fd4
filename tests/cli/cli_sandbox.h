// A sandbox for runs of stripewright-cli: a virtual reader on a device map of its own, every
// other COM number leading nowhere (so the tool never talks to this machine's ports), and the
// tool run as a child process pointed at that map.
#pragma once

#include "sim/VirtualReader.h"
#include "tests/probe/process_run.h"
#include "tests/support/reader_rig.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace clitest {

constexpr unsigned kReaderCom = 3;

class CliSandbox {
public:
    // A virtual reader with COM3 at `baud` and, with `hid`, one HID device.
    explicit CliSandbox(unsigned baud = 115200, bool hid = true);

    t830sim::VirtualReader& reader() const { return rig_->reader(); }
    const std::string& map_dir() const { return rig_->map_dir(); }
    std::string file(const std::string& name) const { return temp_.path(name); }
    // Writes a file in the sandbox and gives its path.
    std::string write_file(const std::string& name, const std::string& text) const;

    // Runs stripewright-cli with these arguments.
    testproc::ProcessResult run(const std::vector<std::string>& args) const;
    // The environment it runs in (device map, an empty user map but for the dead links).
    std::vector<std::string> environment() const;

private:
    swtest::TempDir temp_{"stripewright-cli-test"};
    std::unique_ptr<swtest::ReaderRig> rig_;
};

// stripewright-cli running beside the test, its standard output and error read line by line.
class Running {
public:
    // Where its standard error goes: a pipe, or a terminal of the test's own (so that what the
    // tool shows only a person at a terminal shows).
    enum class ErrorTo { Pipe, Terminal };
    Running(const CliSandbox& box, const std::vector<std::string>& args,
            ErrorTo errorTo = ErrorTo::Pipe);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line on standard output (err: standard error), "" when none comes in time.
    std::string line(bool err = false, std::chrono::milliseconds within = std::chrono::seconds(10));
    // What is left of standard output (err: standard error) up to its end; call once it ended.
    std::string rest(bool err = false);

    // Sends the signal and waits for the exit status; -1 when it does not end in time, and then it
    // is killed.
    int stop(int signal, std::chrono::milliseconds within = std::chrono::seconds(10));
    // The exit status (128 + N when signal N ended it) once it ends by itself; -1 when it does
    // not end in time.
    int wait(std::chrono::milliseconds within = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outText_, errText_;
};

std::string read_text(const std::string& path);
// "1B 00 03 ..." of a frame the reader received.
std::string hex(const std::vector<uint8_t>& bytes);
// The request frame: the bytes given, then their XOR as the check byte.
std::string frame(std::vector<uint8_t> bytes);
// What the reader received, one frame a string.
std::vector<std::string> frames_received(const t830sim::VirtualReader& reader);

// Standard output that must be exactly one JSON document: an object, or an array. A test fails
// (and gets an empty one) when it is anything else.
QJsonObject JsonObjectOf(const std::string& out);
QJsonArray JsonArrayOf(const std::string& out);

// Another program holding a device open, as a terminal program would: `sleep` with the node open,
// started as `name` (the name a process list shows), until this goes.
class Holder {
public:
    explicit Holder(const std::string& path, const std::string& name = "sleep");
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

} // namespace clitest
