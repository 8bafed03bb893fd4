// The device map: where it is, how it is guarded, and what the reader publishes in it.
#include "tests/sim/sim_test_support.h"

#include "sim/DeviceMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace simtest;
using t830sim::Options;
using t830sim::VirtualReader;

namespace {

// Exercises the folder tree through which readers publish COM links and HID entries: choosing and
// guarding its path, sharing it between readers, clearing leftovers and removing it at the end.
// Most tests start real readers in a temporary folder, then look at the file system and often talk
// to the published device. The helper here uses lstat, so it reports a symbolic link itself and
// not its target; a missing path gives mode 0, which fails every file type check.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

// An empty map leaves the choice to the environment. A COM number of 0 asks for no COM port, and
// kFirstFreeCom asks the reader to pick one.
Options com_reader(const std::string& map, int com) {
    Options options;
    options.device_map = map;
    options.com_number = com;
    return options;
}

TEST(DeviceMap, IsCreatedPrivateWithItsParentsAndSubfolders) {
    TempDir dir;
    // Neither a nor b exists yet, so start() has to create the parents as well as the map.
    const std::string map = dir.path() + "/a/b/map";
    VirtualReader reader(com_reader(map, 1));
    ASSERT_EQ(reader.start(), "");
    EXPECT_EQ(reader.device_map(), map);
    for (const std::string& d : {dir.path() + "/a", dir.path() + "/a/b", map}) {
        EXPECT_TRUE(S_ISDIR(mode_of(d))) << d;
        // The parents must be 0700 too; a plain mkdir with mode 0777 would leave 0755 under the
        // common umask of 022.
        EXPECT_EQ(mode_of(d) & 0777, 0700u) << d;
    }
    // All the subfolders appear even though this reader has no HID device to put in them.
    for (const char* sub : {"/dosdevices", "/sys/class/hidraw", "/dev"})
        EXPECT_TRUE(S_ISDIR(mode_of(map + sub))) << sub;
    EXPECT_EQ(reader.com_path(), map + "/dosdevices/com1");
    char target[256] = {};
    // readlink() adds no terminating zero, so one byte of the zeroed buffer is held back for it.
    ASSERT_GT(readlink(reader.com_path().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), reader.tty_path());
}

TEST(DeviceMap, UnsafeOrUnusableMapsAreRefused) {
    TempDir dir;
    // A private folder that would be acceptable by itself, so the refusal of the link below can
    // only be due to the link.
    const std::string real = dir.path() + "/real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    const std::string open_dir = dir.path() + "/open";
    ASSERT_EQ(mkdir(open_dir.c_str(), 0700), 0);
    // Set with chmod because the mode given to mkdir is cut down by the umask.
    ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
    const std::string file = dir.path() + "/file";
    ASSERT_EQ(close(open(file.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    struct Case {
        std::string map;
        const char* says;
    };
    // Each case pairs a path with a fragment its error must contain. The last one puts the map
    // below a plain file, so creating the folder fails.
    std::vector<Case> cases = {
        {link, "symbolic link"},
        {open_dir, "other users"},
        {file, "not a directory"},
        {file + "/map", "cannot create"},
    };
    const std::string foreign = dir.path() + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    // Giving a folder away normally needs privilege, so the case is added only if chown succeeds.
    // The second condition drops it when the test itself runs as user 65534, since the folder
    // would then be its own.
    if (chown(foreign.c_str(), 65534, 65534) == 0 && geteuid() != 65534)
        cases.push_back({foreign, "not to you"});
    for (const Case& c : cases) {
        VirtualReader reader(com_reader(c.map, 1));
        const std::string error = reader.start();
        EXPECT_NE(error.find(c.says), std::string::npos) << c.map << ": " << error;
        EXPECT_FALSE(reader.running());
    }
    // The link was not followed: nothing was created in the folder it points to.
    EXPECT_FALSE(path_exists(real + "/dosdevices"));
}

// Remembers one environment variable and puts it back when the scope ends, also when a fatal
// assertion leaves the test early. It must be created before the test changes the variable.
class Environment {
public:
    explicit Environment(const char* name) : name_(name) {
        if (const char* v = std::getenv(name))
            saved_ = v;
    }
    ~Environment() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Empty means the variable was unset, which differs from set to an empty string; the
    // destructor unsets it in the first case and restores it in the second.
    std::optional<std::string> saved_;
};

TEST(DeviceMap, DefaultFollowsTheEnvironment) {
    Environment keep_map("STRIPEWRIGHT_DEVICE_MAP");
    Environment keep_runtime("XDG_RUNTIME_DIR");
    TempDir dir;
    // Both variables are set at first, to show that STRIPEWRIGHT_DEVICE_MAP wins. It is used as it
    // stands, while the runtime folder gets /stripewright appended.
    setenv("STRIPEWRIGHT_DEVICE_MAP", (dir.path() + "/chosen").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir.path() + "/runtime").c_str(), 1);
    {
        VirtualReader reader(com_reader("", 1));
        ASSERT_EQ(reader.start(), "");
        EXPECT_EQ(reader.device_map(), dir.path() + "/chosen");
        EXPECT_TRUE(path_exists(dir.path() + "/chosen/dosdevices/com1"));
    }
    unsetenv("STRIPEWRIGHT_DEVICE_MAP");
    {
        VirtualReader reader(com_reader("", 1));
        ASSERT_EQ(reader.start(), "");
        EXPECT_EQ(reader.device_map(), dir.path() + "/runtime/stripewright");
        EXPECT_TRUE(path_exists(dir.path() + "/runtime/stripewright/dosdevices/com1"));
    }
    unsetenv("XDG_RUNTIME_DIR");
    // With both unset, only the path is asked for. No reader is started, so the test leaves
    // nothing in the real /tmp folder.
    EXPECT_EQ(t830sim::device_map::default_path(),
              "/tmp/stripewright-" + std::to_string(geteuid()));
}

// The host ignores a relative XDG_RUNTIME_DIR, as XDG asks; the reader must too, or they never
// meet.
TEST(DeviceMap, RelativeRuntimeDirIsIgnored) {
    Environment keep_map("STRIPEWRIGHT_DEVICE_MAP");
    Environment keep_runtime("XDG_RUNTIME_DIR");
    // Removed first because it takes precedence and would hide how the runtime folder is treated.
    unsetenv("STRIPEWRIGHT_DEVICE_MAP");
    setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    EXPECT_EQ(t830sim::device_map::default_path(),
              "/tmp/stripewright-" + std::to_string(geteuid()));
}

// Every folder inside the map is checked before it is used, and the message says how to fix it.
TEST(DeviceMap, ForeignOpenOrLinkedSubFoldersAreRefusedWithTheFix) {
    TempDir dir;
    // Target of the link case. It has to be empty at the end, which shows that nothing was
    // published through the link.
    const std::string elsewhere = dir.path("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    struct Case {
        const char* sub;
        const char* how; // "open", "foreign" or "link"
        // Text the error must contain: the start of a command, or for a link just the description.
        const char* fix;
    };
    std::vector<Case> cases = {{"/dosdevices", "open", "chmod go-w "},
                               {"/sys/class/hidraw", "open", "chmod go-w "},
                               {"/dev", "link", "symbolic link"}};
    // Only root can normally give a folder to another user, so these cases are left out for
    // ordinary users.
    if (geteuid() == 0) {
        cases.push_back({"/dosdevices", "foreign", "sudo rm -r "});
        cases.push_back({"/sys", "foreign", "sudo rm -r "});
    }
    int n = 0;
    for (const Case& c : cases) {
        // A new map for each case, so the damage done for one does not affect the next.
        const std::string map = dir.path("map" + std::to_string(n++));
        const std::string bad = map + c.sub;
        // Builds the whole tree with good modes, parents before children, so that the one folder
        // changed below is the only reason to refuse the map.
        for (const char* sub :
             {"", "/dosdevices", "/sys", "/sys/class", "/sys/class/hidraw", "/dev"})
            ASSERT_EQ(mkdir((map + sub).c_str(), 0700), 0);
        if (std::string(c.how) == "link") {
            // symlink() does not replace an existing name, so the folder has to go first.
            ASSERT_EQ(rmdir(bad.c_str()), 0);
            ASSERT_EQ(symlink(elsewhere.c_str(), bad.c_str()), 0);
        } else if (std::string(c.how) == "open") {
            // Write access for the group alone is enough to be refused, even with nothing granted
            // to others.
            ASSERT_EQ(chmod(bad.c_str(), 0770), 0);
        } else {
            ASSERT_EQ(chown(bad.c_str(), 65534, 65534), 0);
        }
        VirtualReader reader(com_reader(map, 1));
        const std::string error = reader.start();
        // The space after the path ends the match, so a message about /sys/class does not pass for
        // one about /sys.
        EXPECT_NE(error.find(bad + " "), std::string::npos) << error;
        EXPECT_NE(error.find(c.fix), std::string::npos) << error;
        if (std::string(c.how) != "link") {
            // The command must name the offending folder itself, for example "chmod go-w "
            // followed directly by the path of dosdevices.
            EXPECT_NE(error.find(c.fix + bad), std::string::npos) << error;
        }
        EXPECT_FALSE(reader.running());
        // Holds even when the bad folder is /dev or /sys, which this reader would not need for its
        // COM port: all folders are checked before anything stays published.
        EXPECT_FALSE(path_exists(map + "/dosdevices/com1"));
    }
    EXPECT_EQ(entries_in(elsewhere), 0u);
}

// Folders the reader made go when it ends; folders it found stay.
TEST(DeviceMap, ReaderRemovesTheFoldersItMade) {
    TempDir dir;
    Options options = com_reader(dir.path() + "/a/b/map", 1);
    options.hid_devices = {{0x4E7A, 0x0131}};
    {
        VirtualReader reader(options);
        ASSERT_EQ(reader.start(), "");
        // Unplugging and plugging in again must not make the reader forget which folders it
        // created.
        reader.unplug();
        ASSERT_EQ(reader.plug(), "");
    }
    EXPECT_FALSE(path_exists(dir.path() + "/a"));

    // A failed start takes back what it made too.
    options.com_number = 300;
    {
        // The number 300 makes start() fail, and the folders created on the way must be gone
        // afterwards, up to the first missing parent.
        VirtualReader reader(options);
        EXPECT_NE(reader.start(), "");
    }
    EXPECT_FALSE(path_exists(dir.path() + "/a"));

    const std::string mine = dir.path("mine");
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    options.device_map = mine;
    options.com_number = 1;
    {
        VirtualReader reader(options);
        ASSERT_EQ(reader.start(), "");
    }
    EXPECT_TRUE(path_exists(mine));
    // The map existed before and stays, but the subfolders the reader added to it are removed.
    EXPECT_EQ(entries_in(mine), 0u);
}

// Readers that share a map come and go in any order: those still in keep what they publish, and
// the last to leave takes the map away, whichever reader made it.
TEST(DeviceMap, LastOfTheReadersSharingAMapTakesItAway) {
    // Reader i starts at "+i" and quits at "-i": 0 and 1 have a COM port, 2 a HID device, 3 both.
    for (const char* script :
         {"+0 +1 +2 +3 -0 -2 -3 -1", "+0 +1 +2 +3 -3 -0 -1 -2", "+0 +1 -0 +2 -1 +3 -2 -3"}) {
        SCOPED_TRACE(script);
        TempDir dir;
        const std::string map = dir.path("map");
        std::vector<std::unique_ptr<VirtualReader>> readers;
        for (int i = 0; i < 4; ++i) {
            // Readers 0, 1 and 3 ask for the first free number, so they can share the map without
            // colliding. Reader 2 asks for no COM port.
            Options options = com_reader(map, i == 2 ? 0 : t830sim::kFirstFreeCom);
            if (i >= 2)
                options.hid_devices = {{0x4E7A, 0x0131}};
            // Only constructed here; the script decides when each one starts.
            readers.push_back(std::make_unique<VirtualReader>(options));
        }
        std::istringstream steps(script);
        for (std::string step; steps >> step;) {
            // The digit is the index: "+2" starts readers[2] and "-2" stops it.
            VirtualReader& reader = *readers[step[1] - '0'];
            if (step[0] == '+') {
                ASSERT_EQ(reader.start(), "") << step;
            } else {
                reader.stop();
            }
            // Checked after each step and not only at the end, so a reader that leaves and takes
            // another's entry with it is caught at that step. In the third script the reader that
            // made the map leaves while reader 1 still uses it.
            for (const auto& still : readers) {
                if (!still->running())
                    continue;
                if (still->com_number() != 0) {
                    EXPECT_TRUE(path_exists(still->com_path())) << step;
                }
                if (still->hid_count() != 0) {
                    EXPECT_TRUE(S_ISSOCK(mode_of(still->hid_node_path()))) << step;
                    EXPECT_TRUE(path_exists(still->hid_sys_path() + "/device/uevent"));
                }
            }
        }
        EXPECT_FALSE(path_exists(map));
        // Nothing may remain beside the map either, such as a helper file in its parent folder.
        EXPECT_EQ(entries_in(dir.path()), 0u);
    }
}

// A reader that starts while the last other one leaves finds no folder gone from under it: it
// publishes, and takes the map away in its turn.
TEST(DeviceMap, AReaderStartingWhileAnotherLeavesStillPublishes) {
    TempDir dir;
    const std::string map = dir.path("map");
    Options first = com_reader(map, 1);
    first.hid_devices = {{0x4E7A, 0x0131}};
    Options second = first;
    // Different COM numbers keep the two from competing for one, so any error has to come from the
    // shared folders.
    second.com_number = 2;
    // The overlap of start() and stop() depends on scheduling; repeating it gives different
    // interleavings a chance to occur.
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        VirtualReader leaving(first);
        ASSERT_EQ(leaving.start(), "");
        VirtualReader starting(second);
        std::string error;
        // Writes error from the other thread, so it may be read only after join(). No fatal
        // assertion may stand before the join either: returning with a joinable thread would end
        // the program.
        std::thread start([&] { error = starting.start(); });
        leaving.stop();
        start.join();
        ASSERT_EQ(error, "");
        EXPECT_TRUE(path_exists(starting.com_path()));
        EXPECT_TRUE(path_exists(starting.hid_sys_path() + "/device/uevent"));
        // An exchange shows that the published node really leads to a working reader and is not
        // just a name in the folder.
        HidClient client(starting.hid_node_path());
        EXPECT_EQ(client.exchange(request(0x10, 0x1B)), answer(0, {0xFF}));
        starting.stop();
        // Fatal, so that each round begins without a map and a leftover is reported in the round
        // that caused it.
        ASSERT_FALSE(path_exists(map));
    }
}

// A program that takes no lock on the map may take its empty folders away under a running
// reader; the reader makes them again as it publishes, and takes them away at its end.
TEST(DeviceMap, FoldersTakenAwayUnderAReaderAreMadeAgain) {
    // Children come before parents because rmdir() removes only empty folders; the empty string
    // stands for the map itself and comes last.
    const std::vector<std::vector<std::string>> taken = {
        {"/dev", "/sys/class/hidraw", "/sys/class", "/sys", "/dosdevices", ""},
        {"/sys/class/hidraw"},
        {"/dev"},
    };
    for (const auto& folders : taken) {
        SCOPED_TRACE(::testing::PrintToString(folders));
        TempDir dir;
        const std::string map = dir.path("map");
        Options options = com_reader(map, 1);
        options.hid_devices = {{0x4E7A, 0x0131}};
        VirtualReader reader(options);
        ASSERT_EQ(reader.start(), "");
        // Takes the published entries out, which leaves the folders empty enough for rmdir() while
        // the reader object lives on.
        reader.unplug();
        for (const std::string& folder : folders)
            ASSERT_EQ(rmdir((map + folder).c_str()), 0) << folder << ": " << std::strerror(errno);
        ASSERT_EQ(reader.plug(), "");
        SerialClient serial(reader.com_path(), 9600);
        EXPECT_EQ(serial.exchange(request(0x10, 0x1B)), answer(0, {0xFF}));
        HidClient hid(reader.hid_node_path());
        EXPECT_EQ(hid.exchange(request(0x10, 0x1B)), answer(0, {0xFF}));
        // Folders made a second time must be as private as the first ones.
        for (const std::string& d :
             {map, map + "/dosdevices", map + "/sys/class/hidraw", map + "/dev"})
            EXPECT_EQ(mode_of(d) & 0777, 0700u) << d;
        reader.stop();
        EXPECT_FALSE(path_exists(map));
    }
}

// Tries to take the lock without waiting. flock() locks belong to the open file, so this separate
// open() conflicts with a holder in the same process too. A missing file counts as not held.
bool lock_is_held(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only EWOULDBLOCK means that someone else holds the lock; another error does not count.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // Closing also gives up the lock if the attempt succeeded, so the probe leaves nothing locked.
    close(fd);
    return held;
}

// comN counts while its publisher holds comN.lock; what a reader that is gone left is cleared.
TEST(DeviceMap, PublisherHoldsTheComLockAndLeftEntriesAreCleared) {
    TempDir dir;
    const std::string map = dir.path("map");
    VirtualReader first(com_reader(map, 1));
    ASSERT_EQ(first.start(), "");
    const std::string lock = map + "/dosdevices/com1.lock";
    EXPECT_TRUE(S_ISREG(mode_of(lock)));
    EXPECT_EQ(mode_of(lock) & 0777, 0600u);
    EXPECT_TRUE(lock_is_held(lock));

    // Left by readers that were killed: links to live terminals whose lock nobody holds.
    for (int n : {5, 7}) {
        const std::string link = map + "/dosdevices/com" + std::to_string(n);
        // The target exists, so the link does not dangle; the free lock beside it is what marks
        // the entry as left behind.
        ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
        ASSERT_EQ(close(open((link + ".lock").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    }
    // Asks for 5 and gets it despite the leftover link. Number 7, which nobody asked for, is
    // cleared in the same start.
    VirtualReader second(com_reader(map, 5));
    ASSERT_EQ(second.start(), "");
    EXPECT_TRUE(lock_is_held(map + "/dosdevices/com5.lock"));
    EXPECT_FALSE(path_exists(map + "/dosdevices/com7"));
    EXPECT_FALSE(path_exists(map + "/dosdevices/com7.lock"));

    // The holder is in the same process, and the number still counts as taken.
    VirtualReader same(com_reader(map, 1));
    EXPECT_NE(same.start().find("taken"), std::string::npos);
    first.stop();
    EXPECT_FALSE(path_exists(map + "/dosdevices/com1"));
    EXPECT_FALSE(path_exists(lock));
}

TEST(DeviceMap, ComNumbersAreTakenOnlyOnceAndStaleLinksAreReplaced) {
    TempDir dir;
    const std::string map = dir.path("map");
    VirtualReader first(com_reader(map, 2));
    ASSERT_EQ(first.start(), "");

    VirtualReader same(com_reader(map, 2));
    const std::string error = same.start();
    EXPECT_NE(error.find("COM2"), std::string::npos) << error;
    EXPECT_NE(error.find("taken"), std::string::npos) << error;

    // No lock file accompanies this link, and its target exists, so the number is treated as in
    // use. With a free lock file, as in the test above, it would be cleared.
    ASSERT_EQ(symlink("/dev/null", (map + "/dosdevices/com5").c_str()), 0);
    VirtualReader other_tty(com_reader(map, 5));
    EXPECT_NE(other_tty.start(), "");

    // This target does not exist, so the link is stale and COM1 is available again.
    ASSERT_EQ(symlink("/dev/pts/no-such-pty", (map + "/dosdevices/com1").c_str()), 0);
    VirtualReader stale(com_reader(map, t830sim::kFirstFreeCom));
    ASSERT_EQ(stale.start(), "");
    EXPECT_EQ(stale.com_number(), 1);
    VirtualReader next_free(com_reader(map, t830sim::kFirstFreeCom));
    ASSERT_EQ(next_free.start(), "");
    // COM1 went to the reader before and COM2 is still held, so 3 is the lowest number left.
    EXPECT_EQ(next_free.com_number(), 3);

    first.stop();
    EXPECT_FALSE(path_exists(map + "/dosdevices/com2"));
    // The object whose start() failed earlier is used again: a failed start does not prevent a
    // later one once the number is free.
    EXPECT_EQ(same.start(), "");
    SerialClient client(same.com_path(), 9600);
    EXPECT_EQ(client.exchange(request(0x10, 0x1B)), answer(0, {0xFF}));
}

// Walks the short items of a report descriptor: (report size, report count) of each input and
// output item, and whether any report ID is declared.
struct DescriptorSummary {
    // Each pair is bits per field, then number of fields, in the order the items appear.
    std::vector<std::pair<unsigned, unsigned>> inputs, outputs;
    bool has_report_id = false;
};

// Size and count stay in force until replaced, and each input or output item records the current
// pair. The bytes 75 08 95 40 81 02 set size 8 and count 64, then add {8, 64} to the inputs.
DescriptorSummary summarise(const std::string& d) {
    DescriptorSummary s;
    unsigned size = 0, count = 0;
    for (size_t i = 0; i < d.size();) {
        const auto prefix = static_cast<uint8_t>(d[i]);
        // The low two bits of the prefix give the data length, where 3 stands for four bytes.
        const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
        unsigned value = 0;
        // Data is little endian. The bound keeps a descriptor cut off in the middle of an item
        // from being read past its end.
        for (size_t k = 0; k < n && i + 1 + k < d.size(); ++k)
            value |= static_cast<unsigned>(static_cast<uint8_t>(d[i + 1 + k])) << (8 * k);
        // Masking out the length bits leaves the kind of item, so 75 and 76 both match 74.
        switch (prefix & 0xFC) {
        case 0x74:
            size = value;
            break;
        case 0x94:
            count = value;
            break;
        case 0x84:
            s.has_report_id = true;
            break;
        case 0x80:
            s.inputs.push_back({size, count});
            break;
        case 0x90:
            s.outputs.push_back({size, count});
            break;
        }
        // Steps over the prefix and its data; unknown items are skipped the same way.
        i += 1 + n;
    }
    return s;
}

TEST(DeviceMap, HidDevicesAreDescribedAsTheKernelWould) {
    TempDir dir;
    Options options;
    options.device_map = dir.path("map");
    options.hid_devices = {{0x4E7A, 0x0131}, {0x4E7A, 0x0511}};
    VirtualReader reader(options);
    ASSERT_EQ(reader.start(), "");
    Options foreign = options;
    // The second reader shares the map but has other IDs, which shows that numbering runs across
    // readers while each entry describes its own device.
    foreign.hid_devices = {{0x1234, 0xABCD}};
    VirtualReader other(foreign);
    ASSERT_EQ(other.start(), "");

    struct Expect {
        const VirtualReader* reader;
        size_t index;
        const char* id_line;
    };
    std::vector<int> numbers;
    // The IDs are written as eight upper-case hex digits, so 0xABCD must appear as 0000ABCD.
    for (const Expect& e : {Expect{&reader, 0, "HID_ID=0003:00004E7A:00000131\n"},
                            Expect{&reader, 1, "HID_ID=0003:00004E7A:00000511\n"},
                            Expect{&other, 0, "HID_ID=0003:00001234:0000ABCD\n"}}) {
        const int n = e.reader->hid_number(e.index);
        numbers.push_back(n);
        const std::string sys = dir.path("map") + "/sys/class/hidraw/hidraw" + std::to_string(n);
        EXPECT_EQ(e.reader->hid_sys_path(e.index), sys);
        EXPECT_EQ(e.reader->hid_node_path(e.index),
                  dir.path("map") + "/dev/hidraw" + std::to_string(n));
        EXPECT_NE(read_file(sys + "/device/uevent").find(e.id_line), std::string::npos)
            << e.id_line;
        EXPECT_TRUE(S_ISSOCK(mode_of(e.reader->hid_node_path(e.index))));
        const DescriptorSummary d = summarise(read_file(sys + "/device/report_descriptor"));
        EXPECT_FALSE(d.has_report_id);
        // One report of 64 eight-bit fields each way and no report ID, so the data of a report is
        // exactly 64 bytes.
        EXPECT_EQ(d.inputs, (std::vector<std::pair<unsigned, unsigned>>{{8, 64}}));
        EXPECT_EQ(d.outputs, (std::vector<std::pair<unsigned, unsigned>>{{8, 64}}));
    }
    // The first reader's two devices take 0 and 1, and the second reader continues with 2.
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2}));
    HidClient client(other.hid_node_path());
    EXPECT_EQ(client.exchange(request(0x10, 0x1B)), answer(0, {0xFF}));
}

TEST(DeviceMap, HidEntryOfADeadProcessIsReclaimed) {
    TempDir dir;
    const std::string map = dir.path("map");
    std::string prepared = map;
    // Creates the folders first, because the leftover entry and socket below are placed inside
    // them.
    ASSERT_EQ(t830sim::device_map::prepare(prepared), "");
    // What a process killed mid-run leaves: a complete entry and a socket nobody listens on.
    const std::string sys = map + "/sys/class/hidraw/hidraw0/device";
    ASSERT_EQ(
        system(("mkdir -p " + sys + " && echo HID_ID=0003:00004E7A:00000131 > " + sys + "/uevent")
                   .c_str()),
        0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string node = map + "/dev/hidraw0";
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", node.c_str());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    // bind() creates the socket file, and closing the descriptor does not remove it. What remains
    // is a node that no process listens on.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    close(fd);

    Options options;
    options.device_map = map;
    options.hid_devices = {{}};
    VirtualReader reader(options);
    ASSERT_EQ(reader.start(), "");
    // The dead entry does not push the new reader on to 1: number 0 is taken over, and the
    // exchange below shows that its node works.
    EXPECT_EQ(reader.hid_number(), 0);
    HidClient client(reader.hid_node_path());
    EXPECT_EQ(client.exchange(request(0x10, 0x1B)), answer(0, {0xFF}));
    // A live entry is not reclaimed.
    VirtualReader second(options);
    ASSERT_EQ(second.start(), "");
    // The options are the same, but number 0 now has a live owner, so the next one is used.
    EXPECT_EQ(second.hid_number(), 1);
}

} // namespace
