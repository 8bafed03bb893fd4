/*
 * Checks which device a COM number leads to and when a mapping is refused. Links are looked up in
 * a runtime map, then in a user map, and then come built-in defaults. The tests place links by
 * hand or let a t830-sim child publish one, ask resolve_com_port for source, path, target and
 * note, and often open the port to see that opening agrees. Maps that others could alter, and
 * links left by a killed process, must lead to no device at all.
 */
#include "serial_fixture.h"

#include "tools/process/Spawn.h"

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace serial_test {
namespace {

using win32::ComPortSource;

class DeviceMap : public SerialTest {};

// Writes one byte through COMn and tells which of the ptys received it.
int which_pty_answers(HANDLE port, Pty& a, Pty& b) {
    DWORD n = 0;
    OVERLAPPED ov{};
    // A failed write gives -1, the same answer as a byte that neither pty received.
    if (!finish_io(port, WriteFile(port, "!", 1, &n, &ov), ov, n))
        return -1;
    // The ptys are asked in turn, so a byte that went to b is found only after the receive on a
    // has come back without it.
    if (a.receive(1, 2000) == "!")
        return 0;
    if (b.receive(1, 2000) == "!")
        return 1;
    return -1;
}

// t830-sim as a child process, publishing in `map`; its standard input stays open until it ends.
class SimProcess {
public:
    SimProcess(const std::string& map, unsigned com) {
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
        // write end of its own input, closing stdin_ here would never give it an end of file.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        ChildCommand sim;
        sim.Argv = {T830_SIM_PATH, "--device-map", map, "--com", std::to_string(com)};
        // The child gets the read end of one pipe as descriptor 0 and the write end of the other
        // as descriptor 1.
        sim.Descriptors = {ChildDescriptor::Copy(0, in[0]), ChildDescriptor::Copy(1, out[1])};
        int error = 0;
        pid_ = StartChild(sim, error);
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps just the opposite ends. With its copy of out[1] closed, the child's
        // death shows up in ready() as end of file.
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~SimProcess() {
        // After kill() or quit() pid_ is -1, and so it is when no child was started. Signalling -1
        // would reach every process this user may signal, hence the test.
        if (pid_ > 0)
            kill(SIGKILL);
        ::close(stdin_);
        ::close(stdout_);
    }

    // Reads its output until `ready` (true) or its end.
    bool ready() {
        char buffer[512];
        // The text is searched in the collected output, not in the last chunk, because a pipe may
        // deliver "rea" and "dy\n" separately.
        while (output_.find("ready\n") == std::string::npos) {
            pollfd p{stdout_, POLLIN, 0};
            // The ten seconds apply to each wait for more output, not to the whole start.
            if (::poll(&p, 1, 10000) <= 0)
                return false;
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Also reaps the child, so that it is really gone, and its descriptors closed, when this
    // returns.
    int kill(int signal) {
        ::kill(pid_, signal);
        return wait();
    }
    // Ends it as a person does, by closing its input; returns its exit status.
    int quit() {
        ::close(stdin_);
        // Keeps the destructor from closing a descriptor number that may have been given out again
        // by then.
        stdin_ = -1;
        return wait();
    }
    const std::string& output() const { return output_; }

private:
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Once reaped, the process number may go to another process, so it must not be signalled
        // again.
        pid_ = -1;
        // This is the raw waitpid status: 0 means a normal exit with code 0, anything else needs
        // the WIF macros.
        return status;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string output_;
};

// Compares field by field, as padding in the struct need not match, and takes the speeds through
// their accessors.
bool same_termios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// A virtual reader killed outright leaves its link behind; when its terminal goes to another
// program, COM42 must not lead into that program's terminal.
TEST_F(DeviceMap, LinkOfAKilledVirtualReaderIsStaleAndLeadsNowhere) {
    const std::string link = runtime_dir_ + "/dosdevices/com42";
    {
        SimProcess sim(runtime_dir_, 42);
        // The link may be looked up only after the child has reported ready.
        ASSERT_TRUE(sim.ready()) << sim.output();
        EXPECT_EQ(win32::resolve_com_port(42).source, ComPortSource::runtime_map);
        // SIGKILL cannot be caught, so the child gets no chance to remove its link.
        EXPECT_TRUE(WIFSIGNALED(sim.kill(SIGKILL)));
    }
    // is_symlink looks at the link itself and so holds even when the pts behind it is gone.
    ASSERT_TRUE(std::filesystem::is_symlink(link));

    // Another program's terminal, in the state a shell leaves it.
    Pty other;
    // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process.
    const int slave = ::open(other.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // Whichever way this goes, the link names the other program's terminal from here on, which is
    // the dangerous state the test is about.
    if (std::filesystem::read_symlink(link) != other.slave_path()) {
        // The pts number was not reused yet: make it so, as the kernel will sooner or later.
        ASSERT_EQ(::unlink(link.c_str()), 0);
        ASSERT_EQ(::symlink(other.slave_path().c_str(), link.c_str()), 0);
    }

    win32::ComPortResolution r = win32::resolve_com_port(42);
    EXPECT_TRUE(r.stale);
    EXPECT_EQ(r.source, ComPortSource::none);
    // The path of the stale link is still reported although no source is given, so a caller can
    // name it.
    EXPECT_EQ(r.path, link);
    EXPECT_EQ(open_port(42), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    // Opening a port normally puts its terminal into raw mode. Unchanged settings, and no byte
    // received below, show that the refusal came before the terminal was touched.
    EXPECT_TRUE(same_termios(before, after));
    EXPECT_EQ(other.receive(1, 100), "");
    ::close(slave);

    // The next virtual reader clears what the dead one left and takes the number.
    SimProcess next(runtime_dir_, 42);
    ASSERT_TRUE(next.ready()) << next.output();
    r = win32::resolve_com_port(42);
    EXPECT_EQ(r.source, ComPortSource::runtime_map);
    // The other pty is still open, so its pts number cannot have been handed to the new reader.
    EXPECT_NE(r.target, other.slave_path());
    EXPECT_EQ(next.quit(), 0);
    // symlink_status examines the link itself; a plain exists() would follow it and also report a
    // dangling link as missing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_FALSE(std::filesystem::exists(link + ".lock"));
}

// Inside an accepted map, every folder and the entry itself must be the user's alone.
TEST_F(DeviceMap, ForeignOrOpenSubFoldersAndEntriesAreRefused) {
    Pty pty;
    link_port(42, pty.slave_path());
    const std::string dosdevices = runtime_dir_ + "/dosdevices";
    const std::string entry = dosdevices + "/com42";
    // No COM port is looked up in this folder, yet the cases below expect its permissions to count
    // for COM42 too.
    std::filesystem::create_directories(runtime_dir_ + "/sys/class/hidraw");
    const std::string hidraw = runtime_dir_ + "/sys/class/hidraw";
    struct Case {
        const char* name;
        std::string path;
        bool chown_it;
        // The start of the shell command that the note must offer as a remedy; the path follows
        // it.
        const char* fix;
    };
    std::vector<Case> cases = {{"group-writable dosdevices", dosdevices, false, "chmod go-w "},
                               {"group-writable sys/class/hidraw", hidraw, false, "chmod go-w "}};
    // Only root may give a file to another user, so these cases are left out for others.
    if (geteuid() == 0) {
        cases.push_back({"foreign dosdevices", dosdevices, true, "sudo rm -r "});
        cases.push_back({"foreign comN link", entry, true, "sudo rm -r "});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st {};
        // lstat rather than stat, so that the entry case saves the owner of the link and not that
        // of the pty behind it.
        ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
        if (c.chown_it) {
            ASSERT_EQ(::lchown(c.path.c_str(), 65534, 65534), 0);
        } else {
            ASSERT_EQ(::chmod(c.path.c_str(), 0770), 0);
        }
        win32::ComPortResolution r = win32::resolve_com_port(42);
        EXPECT_EQ(r.source, ComPortSource::none);
        // The space after the path makes the match exact: a note about dosdevices/com42 would not
        // pass for one about dosdevices.
        EXPECT_NE(r.note.find(c.path + " "), std::string::npos) << r.note;
        EXPECT_NE(r.note.find(c.fix + c.path), std::string::npos) << r.note;
        EXPECT_EQ(open_port(42), INVALID_HANDLE_VALUE);
        // For the cases that changed only the mode this sets the owner it already has, which is
        // allowed without root.
        ASSERT_EQ(::lchown(c.path.c_str(), st.st_uid, st.st_gid), 0);
        // chmod follows symbolic links, so on the entry it would change the mode of the pty device
        // instead.
        if (!S_ISLNK(st.st_mode)) {
            ASSERT_EQ(::chmod(c.path.c_str(), st.st_mode & 07777), 0);
        }
        // Proves that the map is accepted again; otherwise the next case could be refused because
        // of this one's leftovers.
        EXPECT_EQ(win32::resolve_com_port(42).source, ComPortSource::runtime_map);
    }
}

TEST_F(DeviceMap, RuntimeMapWinsOverUserMapWhichWinsOverDefaults) {
    Pty runtime_pty, user_pty;
    link_port(42, runtime_pty.slave_path());
    // COM42 is now in both maps with different targets, while COM43 is in the user map alone.
    link_port(42, user_pty.slave_path(), true);
    link_port(43, user_pty.slave_path(), true);

    win32::ComPortResolution r42 = win32::resolve_com_port(42);
    EXPECT_EQ(r42.source, ComPortSource::runtime_map);
    EXPECT_EQ(r42.path, runtime_dir_ + "/dosdevices/com42");
    EXPECT_EQ(r42.target, runtime_pty.slave_path());
    EXPECT_EQ(r42.note, "");

    win32::ComPortResolution r43 = win32::resolve_com_port(43);
    EXPECT_EQ(r43.source, ComPortSource::user_map);
    EXPECT_EQ(r43.path, user_dir_ + "/dosdevices/com43");

    HANDLE port42 = open_port(42);
    ASSERT_NE(port42, INVALID_HANDLE_VALUE) << GetLastError();
    // Sending a byte shows that opening follows the same order as the resolution, not just that
    // the reported path is right.
    EXPECT_EQ(which_pty_answers(port42, runtime_pty, user_pty), 0);
    CloseHandle(port42);
    HANDLE port43 = open_port(43);
    ASSERT_NE(port43, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(which_pty_answers(port43, runtime_pty, user_pty), 1);
    CloseHandle(port43);
}

// The rows test the edges of each group: 1 to 4 give ttyS0 to ttyS3, 5 to 8 give ttyUSB0 to
// ttyUSB3, 9 and 10 give ttyACM0 and ttyACM1. Numbers 0 and 11 lie just outside and have no
// default.
TEST_F(DeviceMap, DefaultsReachTheUsualDevicesAndStopAtTen) {
    const struct {
        unsigned number;
        const char* path;
    } rows[] = {{1, "/dev/ttyS0"},   {4, "/dev/ttyS3"},    {5, "/dev/ttyUSB0"}, {8, "/dev/ttyUSB3"},
                {9, "/dev/ttyACM0"}, {10, "/dev/ttyACM1"}, {11, nullptr},       {0, nullptr}};
    for (const auto& row : rows) {
        win32::ComPortResolution r = win32::resolve_com_port(row.number);
        if (row.path == nullptr) {
            EXPECT_EQ(r.source, ComPortSource::none) << "COM" << row.number;
        } else {
            EXPECT_EQ(r.source, ComPortSource::builtin_default) << "COM" << row.number;
            EXPECT_EQ(r.path, row.path);
        }
    }
}

TEST_F(DeviceMap, LinkInTheMapWinsEvenWhenItsDeviceIsGone) {
    // COM1 has a built-in default, so a fallback past the dangling link would show up as another
    // source.
    link_port(1, root_ + "/gone");
    win32::ComPortResolution r = win32::resolve_com_port(1);
    EXPECT_EQ(r.source, ComPortSource::runtime_map);
    EXPECT_EQ(open_port(1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The map directories come from the environment, as the virtual reader finds them too.
TEST_F(DeviceMap, DirectoriesFollowTheEnvironment) {
    const char* names[] = {"STRIPEWRIGHT_DEVICE_MAP", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "HOME"};
    // The flag tells a variable that was unset from one that was set but empty, so both can be put
    // back exactly.
    std::vector<std::pair<std::string, bool>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.emplace_back(value ? value : "", value != nullptr);
    }
    // An empty directory lifts the fixture's override; with it in place the environment would not
    // be consulted.
    win32::set_device_map_dir("");
    const std::string uid = std::to_string(geteuid());

    ::setenv("STRIPEWRIGHT_DEVICE_MAP", "/srv/map", 1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    EXPECT_EQ(win32::device_map_dir(), "/srv/map");
    ::unsetenv("STRIPEWRIGHT_DEVICE_MAP");
    // The device map variable is used as it stands, whereas the program's folder is appended to
    // the runtime directory.
    EXPECT_EQ(win32::device_map_dir(), "/run/user/7/stripewright");
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    // A relative runtime directory counts as if it were unset, which leads to the per-user folder
    // in /tmp.
    EXPECT_EQ(win32::device_map_dir(), "/tmp/stripewright-" + uid);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(win32::device_map_dir(), "/tmp/stripewright-" + uid);
    win32::set_device_map_dir(runtime_dir_);
    EXPECT_EQ(win32::device_map_dir(), runtime_dir_);

    ::setenv("XDG_CONFIG_HOME", "/etc/cfg", 1);
    EXPECT_EQ(win32::user_device_map_dir(), "/etc/cfg/stripewright");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(win32::user_device_map_dir(), "/home/someone/.config/stripewright");

    // The environment belongs to the whole process, so later tests would see these values. The
    // checks above are EXPECTs, which do not leave the test, so a failed one still gets here.
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].second)
            ::setenv(names[i], saved[i].first.c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
}

// Another user must not be able to redirect a port through a runtime map in a shared /tmp.
TEST_F(DeviceMap, UntrustedRuntimeMapIsPassedOver) {
    Pty pty;
    link_port(42, pty.slave_path());

    struct Case {
        const char* name;
        std::string dir;
        const char* reason;
    };
    std::vector<Case> cases;

    const std::string link = root_ + "/link-to-run";
    // The link leads to the fixture's own accepted map, so being a link is the one thing that can
    // cause the refusal.
    ASSERT_EQ(::symlink(runtime_dir_.c_str(), link.c_str()), 0);
    cases.push_back({"symbolic link", link, "symbolic link"});

    const std::string open_dir = root_ + "/open";
    std::filesystem::create_directories(open_dir + "/dosdevices");
    ASSERT_EQ(::symlink(pty.slave_path().c_str(), (open_dir + "/dosdevices/com42").c_str()), 0);
    // Set explicitly because the umask would have taken write permission away when the directory
    // was created.
    ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
    cases.push_back({"writable by all", open_dir, "writable by others"});

    if (geteuid() == 0) {
        const std::string foreign = root_ + "/foreign";
        std::filesystem::create_directories(foreign + "/dosdevices");
        ASSERT_EQ(::symlink(pty.slave_path().c_str(), (foreign + "/dosdevices/com42").c_str()), 0);
        // A private mode leaves the foreign owner as the only reason for refusal.
        ASSERT_EQ(::chmod(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({"owned by another user", foreign, "owned by uid 65534"});
    } else {
        // Without root no directory of another user can hold a link; the root directory is
        // another user's all the same.
        cases.push_back({"owned by another user", "/", "owned by uid 0"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win32::set_device_map_dir(c.dir);
        win32::ComPortResolution r = win32::resolve_com_port(42);
        // COM42 has no default and no entry in the user map, so passing over the runtime map
        // leaves nothing.
        EXPECT_EQ(r.source, ComPortSource::none);
        EXPECT_NE(r.note.find(c.reason), std::string::npos) << r.note;
        EXPECT_EQ(open_port(42), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }

    // The same link works again from the accepted map, which shows that the refusals were due to
    // the directories.
    win32::set_device_map_dir(runtime_dir_);
    EXPECT_EQ(win32::resolve_com_port(42).source, ComPortSource::runtime_map);
}

} // namespace
} // namespace serial_test
