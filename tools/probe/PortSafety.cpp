#include "tools/probe/PortSafety.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Unix98 pseudo-terminal slaves use majors 136-143.
constexpr unsigned PTY_SLAVE_FIRST_MAJOR = 136;
constexpr unsigned PTY_SLAVE_LAST_MAJOR = 143;

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<int> Pids() {
    std::vector<int> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return pids;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && pid > 0)
            pids.push_back(static_cast<int>(pid));
    }
    closedir(proc);
    return pids;
}

// The first NUL-ended string of the process's command line, read up to a bound: the name it
// was started as. Empty for a kernel thread or a zombie.
std::string FirstArgument(int pid) {
    const int fd =
        open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    char buffer[4096];
    size_t have = 0;
    while (have < sizeof buffer) {
        const ssize_t n = read(fd, buffer + have, sizeof buffer - have);
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
        if (std::memchr(buffer, '\0', have) != nullptr)
            break;
    }
    close(fd);
    return std::string(buffer, strnlen(buffer, have));
}

// The kernel keeps only the first 15 bytes of a program's name in comm, so the name comes from
// the command line when comm is its start. A process that renamed itself ("sshd: user@pts/0")
// or was started under another argv[0] keeps the name comm gives.
std::string ProcessName(int pid) {
    std::string comm = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r'))
        comm.pop_back();
    const std::string argument = FirstArgument(pid);
    const std::string program = argument.substr(argument.find_last_of('/') + 1);
    if (!program.empty() && program.compare(0, comm.size(), comm) == 0)
        return program;
    return comm.empty() ? std::string("?") : comm;
}

// Calls found(fdPath) for each open file descriptor of pid; false when they cannot be read.
template <typename Found> bool EachFd(int pid, Found found) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (fds == nullptr)
        return false;
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        if (found(dir + "/" + entry->d_name, entry->d_name))
            break;
    }
    closedir(fds);
    return true;
}

bool SameDevice(const std::string& fdPath, dev_t device) {
    struct stat st {};
    return stat(fdPath.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

std::string LinkText(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

std::vector<ConsoleDevice> ParseConsoles(const std::string& procConsoles,
                                         const std::string& activeConsoles) {
    std::vector<ConsoleDevice> consoles;
    std::istringstream lines(procConsoles);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word, last;
        ConsoleDevice console;
        if (!(words >> console.Name))
            continue;
        while (words >> word)
            last = word;
        unsigned major = 0, minor = 0;
        char colon = 0;
        std::istringstream number(last);
        if (number >> major >> colon >> minor && colon == ':')
            console.Device = makedev(major, minor);
        consoles.push_back(console);
    }
    std::istringstream active(activeConsoles);
    std::string name;
    while (active >> name)
        consoles.push_back({name, 0});
    return consoles;
}

std::vector<ConsoleDevice> SystemConsoles() {
    return ParseConsoles(ReadSmallFile("/proc/consoles"),
                         ReadSmallFile("/sys/class/tty/console/active"));
}

bool IsConsole(dev_t device, const std::string& node, const std::vector<ConsoleDevice>& consoles) {
    const std::size_t slash = node.rfind('/');
    const std::string base = slash == std::string::npos ? node : node.substr(slash + 1);
    for (const ConsoleDevice& console : consoles) {
        if (console.Device != 0 && console.Device == device)
            return true;
        if (!console.Name.empty() && console.Name == base)
            return true;
        // A console named but without a number: its node in /dev tells the number.
        struct stat st {};
        if (console.Device == 0 && stat(("/dev/" + console.Name).c_str(), &st) == 0 &&
            S_ISCHR(st.st_mode) && st.st_rdev == device)
            return true;
    }
    return false;
}

PortOpeners FindOpeners(dev_t device, const std::set<int>& ignore) {
    PortOpeners openers;
    for (int pid : Pids()) {
        if (ignore.count(pid) != 0)
            continue;
        bool holds = false;
        const bool readable = EachFd(pid, [&](const std::string& fdPath, const char*) {
            holds = SameDevice(fdPath, device);
            return holds;
        });
        // A process that ended while it was looked at has nothing open any more.
        if (!readable && access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0)
            openers.Unseen = true;
        if (holds)
            openers.Seen.push_back({pid, ProcessName(pid)});
    }
    return openers;
}

std::set<int> HoldersOf(const std::string& path) {
    std::set<int> holders;
    for (int pid : Pids())
        EachFd(pid, [&](const std::string& fdPath, const char*) {
            if (LinkText(fdPath) != path)
                return false;
            holders.insert(pid);
            return true;
        });
    return holders;
}

std::vector<PortOpener> NamedHoldersOf(const std::string& path) {
    std::vector<PortOpener> named;
    for (int pid : HoldersOf(path))
        if (pid != getpid())
            named.push_back({pid, ProcessName(pid)});
    return named;
}

std::string InUseText(const std::string& path, const std::vector<PortOpener>& holders) {
    std::string who;
    for (const PortOpener& holder : holders)
        who +=
            (who.empty() ? "" : ", ") + holder.Name + " (pid " + std::to_string(holder.Pid) + ")";
    return path + " is in use by " + (who.empty() ? std::string("another program") : who);
}

std::set<int> PtyMasterHolders(dev_t device) {
    std::set<int> holders;
    if (major(device) < PTY_SLAVE_FIRST_MAJOR || major(device) > PTY_SLAVE_LAST_MAJOR)
        return holders;
    const std::string index =
        std::to_string((major(device) - PTY_SLAVE_FIRST_MAJOR) * 256u + minor(device));
    for (int pid : Pids())
        EachFd(pid, [&](const std::string& fdPath, const char* fd) {
            const std::string target = LinkText(fdPath);
            if (target != "/dev/ptmx" && target != "/dev/pts/ptmx")
                return false;
            // The kernel names the slave a master descriptor belongs to in its fdinfo.
            std::istringstream info(
                ReadSmallFile("/proc/" + std::to_string(pid) + "/fdinfo/" + fd));
            std::string line;
            while (std::getline(info, line))
                if (line.rfind("tty-index:", 0) == 0 &&
                    line.find_first_not_of(" \t", 10) != std::string::npos &&
                    line.substr(line.find_first_not_of(" \t", 10)) == index) {
                    holders.insert(pid);
                    return true;
                }
            return false;
        });
    return holders;
}

std::string GroupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr && entry->gr_name != nullptr ? std::string(entry->gr_name)
                                                         : std::to_string(gid);
}
