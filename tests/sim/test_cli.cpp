// The t830-sim program, run as a process and driven through its pty, its socket and its stdin.
#include "tests/sim/sim_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace simtest;
using Clock = std::chrono::steady_clock;

// Passed to posix_spawn() so that the program runs in the test's own environment.
extern char** environ;

namespace {

// Owns one child process and the test's ends of its three pipes. Output is read only inside
// wait_for() and wait_exit(), which collect it in out_ and err_; between these calls it stays in
// the pipes, so out() and err() show only what has been collected so far.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) {
        int in[2], out[2], err[2];
        // Close-on-exec leaves the child only the dup2() copies on 0, 1 and 2. If it inherited the
        // write end of its own standard input, close_stdin() would never reach it as end of file.
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> all = {T830_SIM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        // Points into the strings of all, which must not change or go away before the spawn.
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, T830_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends must be closed here, or reading its output would never come to end of
        // file.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }

    ~SimProcess() {
        // Once exit_code_ is set the child has been reaped and its pid may belong to another
        // process, so it must not be signalled again.
        if (pid_ > 0 && !exit_code_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_})
            if (fd >= 0)
                close(fd);
    }

    bool started() const { return pid_ > 0; }

    // Reads standard output until a line contains text.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = kWait) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Each search starts behind the last match, so successive waits have to name texts in
            // the order they are printed. The text may span lines, as "\nready\n" does.
            if (out_.find(text, searched_) != std::string::npos) {
                searched_ = out_.find(text, searched_) + text.size();
                return true;
            }
            if (!pump(stdout_, out_, deadline))
                return false;
        }
    }

    // Returns void because ASSERT_EQ can only be used in such a function. A failure here ends
    // send(), not the calling test.
    void send(const std::string& text) {
        ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    void close_stdin() {
        close(stdin_);
        // Keeps the destructor from closing the descriptor a second time.
        stdin_ = -1;
    }

    void signal(int number) { kill(pid_, number); }

    // The exit code once the process has ended, reading what it still prints meanwhile.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 2 * kWait) {
        // Gives no value if the process is still running at the deadline; the destructor then
        // kills it.
        const auto deadline = Clock::now() + timeout;
        while (!exit_code_ && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // A death by signal is reported as shells do it: SIGKILL, 9, gives 137. It
                // therefore cannot pass for the expected 0.
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            // Doubles as the pause between two waitpid() calls and keeps standard output drained,
            // since a child blocked on a full pipe would never exit.
            pump(stdout_, out_, Clock::now() + 20ms);
        }
        // Collects what was left in the pipes at exit. Both loops share this one second and
        // normally stop sooner, at end of file.
        const auto end = Clock::now() + 1s;
        while (pump(stderr_, err_, end))
            ;
        while (pump(stdout_, out_, end))
            ;
        return exit_code_;
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Does a single read of up to 4096 bytes. False can mean timeout, end of file or an error, and
    // callers treat them alike. The time left is clamped to 0 because poll() would wait forever on
    // a negative one.
    static bool pump(int fd, std::string& into, Clock::time_point deadline) {
        pollfd p{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&p, 1, std::max<int>(0, static_cast<int>(left.count()))) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::string out_, err_;
    // Where the next wait_for() starts in out_, just behind the last match.
    size_t searched_ = 0;
    std::optional<int> exit_code_;
};

// Runs as one long session, so the order of the steps matters: faults stay set until the next
// fault command, and each wait_for() continues behind the one before.
TEST(Cli, AnswersFramesOnItsPtyPrintsThemAndTakesCommands) {
    TempDir dir;
    SimProcess sim({"--device-map", dir.path("map"), "--com", "4", "--hid"});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.wait_for("\nready\n")) << sim.out();
    EXPECT_NE(sim.out().find(dir.path("map") + "/dosdevices/com4"), std::string::npos) << sim.out();
    EXPECT_NE(sim.out().find(dir.path("map") + "/dev/hidraw0"), std::string::npos) << sim.out();

    // The program starts at 115200 bit/s unless told otherwise.
    SerialClient pty(dir.path("map") + "/dosdevices/com4", 115200);
    ASSERT_TRUE(pty.is_open());
    EXPECT_EQ(pty.exchange({0x1B, 0x00, 0x02, 0x25, 0x21, 0x1D}),
              answer(0, text_bytes("T830P-SIM 1.00")));
    EXPECT_TRUE(sim.wait_for("<- COM4  1B 00 02 25 21 1D  get firmware version")) << sim.out();
    // Checks only the start of the answer: 00 0F is 15, one status byte and the 14 characters of
    // the version text, of which "T830" is shown.
    EXPECT_TRUE(sim.wait_for("-> COM4  1C 00 0F 00 54 38 33 30")) << sim.out();

    EXPECT_EQ(pty.exchange({0x1B, 0x00, 0x03, 0x10, 0x18, 0x01, 0x11}), answer(0));
    sim.send("swipe 1=%B41^DOE/J Q^25? 2=;41=25? 3=!\n");
    const Bytes card = text_bytes("%B41^DOE/J Q^25?\r\n;41=25?\r\n+E?\r\n");
    // No request precedes this read; the swipe alone sends the tracks. Each ends in CR LF, and
    // track 3, given as "!", is expected as "+E?".
    EXPECT_EQ(pty.read_exact(card.size()), card);

    sim.send("fault error 0x42\n");
    // Commands on standard input and frames on the pty travel separately, so the test waits for
    // the confirmation before it sends the frame the fault should hit.
    EXPECT_TRUE(sim.wait_for("fault set: error"));
    EXPECT_EQ(pty.exchange({0x1B, 0x00, 0x02, 0x10, 0x1B, 0x12}), answer(0x42));
    sim.send("fault short 4\n");
    EXPECT_TRUE(sim.wait_for("fault set: short"));
    // The shortened answer carries a matching length, 5 for the status and four characters, so
    // read_answer() returns without running into its timeout.
    EXPECT_EQ(pty.exchange({0x1B, 0x00, 0x02, 0x25, 0x21, 0x1D}), answer(0, text_bytes("T830")));
    // Two commands in one write must be taken as two lines, and the unknown one must not end the
    // program.
    sim.send("fault none\nbogus\n");
    EXPECT_TRUE(sim.wait_for("unknown command 'bogus'"));

    HidClient hid(dir.path("map") + "/dev/hidraw0");
    EXPECT_EQ(hid.exchange({0x1B, 0x00, 0x03, 0x10, 0x16, 0x02, 0x1C}), answer(0));
    EXPECT_TRUE(sim.wait_for("<- hidraw0  1B 00 03 10 16 02 1C")) << sim.out();
    sim.send("swipe 2=;99=1?\n");
    // The program prints line ends as backslash escapes, hence the doubled backslashes.
    EXPECT_TRUE(sim.wait_for("keyboard: ;99=1?\\r\\n")) << sim.out();

    sim.send("quit\n");
    EXPECT_EQ(sim.wait_exit(), 0) << sim.err();
    EXPECT_FALSE(path_exists(dir.path("map") + "/dosdevices/com4"));
    EXPECT_FALSE(path_exists(dir.path("map") + "/dev/hidraw0"));
    EXPECT_FALSE(path_exists(dir.path("map") + "/sys/class/hidraw/hidraw0"));
}

TEST(Cli, EndsCleanlyOnSignalsAndEndOfInput) {
    // 0 stands for no signal: standard input is closed instead.
    for (int ending : {SIGTERM, SIGINT, 0}) {
        TempDir dir;
        SimProcess sim({"--device-map", dir.path("map"), "--com", "2", "--hid", "--pid", "0x0511",
                        "--hid-serial", "LANE 7"});
        ASSERT_TRUE(sim.wait_for("\nready\n")) << sim.out() << sim.err();
        const std::string uevent =
            read_file(dir.path("map") + "/sys/class/hidraw/hidraw0/device/uevent");
        // The last field is the value of --pid padded to eight hex digits. The line breaks in both
        // searches tie the match to line ends or starts.
        EXPECT_NE(uevent.find("HID_ID=0003:00004E7A:00000511\n"), std::string::npos) << uevent;
        EXPECT_NE(uevent.find("\nHID_UNIQ=LANE 7\n"), std::string::npos) << uevent;
        if (ending)
            sim.signal(ending);
        else
            sim.close_stdin();
        EXPECT_EQ(sim.wait_exit(), 0) << "ending " << ending << ": " << sim.err();
        EXPECT_FALSE(path_exists(dir.path("map") + "/dosdevices/com2")) << ending;
        EXPECT_FALSE(path_exists(dir.path("map") + "/dev/hidraw0")) << ending;
    }
}

// Everything under dir, as paths relative to it, sorted.
std::vector<std::string> listing(const std::string& dir) {
    // Sorted because directory iteration has no fixed order and two listings are compared as a
    // whole. A folder that cannot be opened gives an empty list.
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error))
        paths.push_back(std::filesystem::relative(entry.path(), dir).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A map made once (say under sudo -E) must not stay behind to block the next user of the path;
// what was there before the reader is left as it was.
TEST(Cli, LeavesNoFoldersBehind) {
    enum class Before { Nothing, EmptyMap, MapWithFolders };
    for (int ending : {SIGTERM, SIGINT, 0}) {
        for (Before before : {Before::Nothing, Before::EmptyMap, Before::MapWithFolders}) {
            SCOPED_TRACE("ending " + std::to_string(ending) + ", map " +
                         std::to_string(static_cast<int>(before)));
            TempDir dir;
            // Two levels below the temporary folder, so that in the Nothing case the program has
            // to create, and later remove, a parent as well as the map.
            const std::string map = dir.path("run") + "/map";
            if (before != Before::Nothing)
                std::filesystem::create_directories(map);
            if (before == Before::MapWithFolders) {
                std::filesystem::create_directories(map + "/dev/mine");
                std::filesystem::create_directories(map + "/sys/class");
                // If open() fails, close(-1) fails too, so the one check covers both calls.
                ASSERT_EQ(close(open((map + "/dev/a-file").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
            }
            // Sets fixed modes whatever the umask is. Folders that do not exist in this case make
            // chmod() fail, which is ignored.
            for (const char* folder : {"", "/run", "/run/map", "/run/map/dev", "/run/map/sys"})
                chmod((dir.path() + folder).c_str(), 0700);
            const std::vector<std::string> listed = listing(dir.path());

            SimProcess sim({"--device-map", map, "--com", "3", "--hid"});
            ASSERT_TRUE(sim.wait_for("\nready\n")) << sim.out() << sim.err();
            // Proves that the running program did add entries; otherwise the final comparison
            // would pass without any cleaning up.
            ASSERT_NE(listing(dir.path()), listed);
            if (ending)
                sim.signal(ending);
            else
                sim.send("quit\n");
            EXPECT_EQ(sim.wait_exit(), 0) << sim.err();
            EXPECT_EQ(listing(dir.path()), listed);
        }
    }
}

TEST(Cli, RefusesWhatItCannotUseWithAClearMessage) {
    TempDir dir;
    t830sim::Options options;
    options.device_map = dir.path("map");
    options.com_number = 6;
    // Holds COM6 in the same map from within the test process, so that the first case finds the
    // number taken.
    t830sim::VirtualReader holder(options);
    ASSERT_EQ(holder.start(), "");
    // A regular file cannot have entries below it, so a map path under it cannot be created.
    const std::string file = dir.path() + "/plain-file";
    ASSERT_EQ(close(open(file.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    };
    // Exit code 1 is expected where the arguments are well formed but the reader cannot start, 2
    // where the arguments themselves are refused.
    const Case cases[] = {
        {{"--device-map", dir.path("map"), "--com", "6"}, 1, "COM6 is already taken"},
        {{"--device-map", file + "/map"}, 1, "device map"},
        {{"--baud", "1234"}, 2, "--baud"},
        {{"--pid", "0x10000"}, 2, "--pid"},
        {{"--hid-serial", "LANE-7"}, 2, "--hid-serial goes with --hid"},
        {{"--hid", "--hid-serial", "LANE\n7"}, 2, "--hid-serial takes text without control"},
        {{"--com"}, 2, "--com needs a value"},
        {{"--com", "0"}, 2, "--hid"},
        {{"--frobnicate"}, 2, "unknown argument"},
    };
    for (const Case& c : cases) {
        SimProcess sim(c.args);
        EXPECT_EQ(sim.wait_exit(), c.exit_code) << c.says;
        EXPECT_NE(sim.err().find(c.says), std::string::npos) << sim.err();
        // A refused start must not announce itself, since callers wait for this word on standard
        // output.
        EXPECT_EQ(sim.out().find("ready"), std::string::npos) << c.says;
    }
}

TEST(Cli, HelpDescribesOptionsAndCommands) {
    SimProcess sim({"--help"});
    EXPECT_EQ(sim.wait_exit(), 0);
    // Looked for in standard output, not standard error, because help that was asked for is a
    // normal result with exit code 0.
    for (const char* word : {"--device-map", "--com", "--baud", "--hid", "--pid", "--hid-serial",
                             "swipe", "fault", "unplug", "plug", "quit", "ready", "SIGTERM"})
        EXPECT_NE(sim.out().find(word), std::string::npos) << word;
}

} // namespace
