#include "tests/cli/cli_sandbox.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace clitest {

CliSandbox::CliSandbox(unsigned baud, bool hid) {
    const std::string links = temp_.path("config/stripewright/dosdevices");
    for (const std::string& dir : {temp_.path("config"), temp_.path("config/stripewright"), links})
        if (mkdir(dir.c_str(), 0700) != 0)
            throw std::runtime_error("cannot make " + dir);
    for (unsigned n = 1; n <= 10; ++n) {
        const std::string link = links + "/com" + std::to_string(n);
        if (symlink(temp_.path("no-such-port").c_str(), link.c_str()) != 0)
            throw std::runtime_error("cannot link " + link);
    }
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
    std::vector<std::string> env = testproc::Inherit(
        {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"});
    env.push_back("STRIPEWRIGHT_DEVICE_MAP=" + map_dir());
    env.push_back("XDG_CONFIG_HOME=" + temp_.path("config"));
    env.push_back("HOME=" + temp_.path());
    env.push_back("TMPDIR=" + temp_.path());
    return env;
}

testproc::ProcessResult CliSandbox::run(const std::vector<std::string>& args) const {
    std::vector<std::string> command{STRIPEWRIGHT_CLI_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return testproc::Run(command, environment());
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X", b);
        text += (text.empty() ? "" : " ") + std::string(byte);
    }
    return text;
}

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

} // namespace clitest
