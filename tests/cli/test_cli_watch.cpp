// watch: the card data a serial reader sends, one swipe a line, until Ctrl-C.
#include "tests/cli/cli_sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

extern char** environ;

namespace {

using clitest::CliSandbox;
using namespace std::chrono_literals;

// stripewright-cli running beside the test, its standard output and error read line by line.
class Running {
public:
    Running(const CliSandbox& box, const std::vector<std::string>& args) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<std::string> argv{STRIPEWRIGHT_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        env_ = box.environment();
        std::vector<char*> cenv;
        for (std::string& e : env_)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Running() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    bool started() const { return pid_ > 0; }

    // The next line on standard output (err: standard error), "" when none comes in time.
    std::string line(bool err = false, std::chrono::milliseconds within = 10s) {
        std::string& buffer = err ? errText_ : outText_;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (buffer.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{err ? err_ : out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "";
            char chunk[256];
            const ssize_t n = read(p.fd, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        const std::size_t end = buffer.find('\n');
        const std::string text = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return text;
    }

    // Sends the signal and waits for the exit status; -1 when it does not end in time.
    int stop(int signal, std::chrono::milliseconds within = 10s) {
        kill(pid_, signal);
        return wait(within);
    }

    // The exit status once it ends by itself; -1 when it does not end in time.
    int wait(std::chrono::milliseconds within = 10s) {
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

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outText_, errText_;
    std::vector<std::string> env_;
};

TEST(CliWatch, PrintsEachSwipeOnALineOfItsOwnUntilInterrupted) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "swipes on demand");
    CliSandbox box;
    t830sim::Config auto_read = box.reader().config();
    auto_read.read_mode = 1;
    box.reader().set_config(auto_read);

    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        std::vector<std::string> args{"watch", "--port", "COM3"};
        if (json)
            args.push_back("--json");
        Running watch(box, args);
        ASSERT_TRUE(watch.started());
        ASSERT_NE(watch.line(true).find("watching COM3"), std::string::npos);

        t830sim::Swipe card = t830sim::test_card();
        for (int swipe = 0; swipe < 2; ++swipe) {
            box.reader().swipe(card);
            const std::string line = watch.line();
            if (json) {
                EXPECT_EQ(line.rfind("{", 0), 0u) << line;
                EXPECT_NE(line.find("\"tracks\":[\"%B4111111111111111^SIM/TEST CARD^2512101?\","
                                    "\";4111111111111111=2512101?\"]"),
                          std::string::npos)
                    << line;
            } else {
                EXPECT_EQ(line, "%B4111111111111111^SIM/TEST CARD^2512101?  "
                                ";4111111111111111=2512101?");
            }
        }
        EXPECT_EQ(watch.stop(SIGINT), 0);
    }
}

TEST(CliWatch, EndsWithAReasonWhenTheReaderGoesAway) {
    SW_NEEDS_VIRTUAL_READER(swtest::Wire::Serial, "unplugging");
    CliSandbox box(115200, /*hid=*/false);
    Running watch(box, {"watch", "--port", "COM3"});
    ASSERT_TRUE(watch.started());
    ASSERT_NE(watch.line(true).find("watching COM3"), std::string::npos);
    box.reader().unplug();
    const std::string reason = watch.line(true);
    EXPECT_NE(reason.find("COM3 at 115200 bit/s has gone (the reader unplugged"), std::string::npos)
        << reason;
    EXPECT_EQ(watch.wait(), 1);
}

TEST(CliWatch, NeedsACommPort) {
    CliSandbox box;
    const testproc::ProcessResult r = box.run({"watch", "--hid"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("watch needs a COM port"), std::string::npos) << r.err;
}

} // namespace
