#include "tools/probe/PortSafety.h"

#include <climits>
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

std::string LinkText(int dirFd, const char* name) {
    char target[4096];
    const ssize_t n = readlinkat(dirFd, name, target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

std::string ProcessFdLink(int pid, const std::string& fd) {
    return LinkText(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/fd/" + fd).c_str());
}

// The master side of every pseudo-terminal, /dev/ptmx as /dev/pts/ptmx.
dev_t PtmxDevice() {
    return makedev(5, 2);
}

bool IsPtySlave(dev_t device) {
    return major(device) >= PTY_SLAVE_FIRST_MAJOR && major(device) <= PTY_SLAVE_LAST_MAJOR;
}

// The pseudo-terminal a master descriptor belongs to, as the kernel names it in the
// descriptor's fdinfo ("tty-index:\t4"); empty when it names none.
std::string PtyIndexOf(int pid, const char* fd) {
    std::istringstream info(ReadSmallFile("/proc/" + std::to_string(pid) + "/fdinfo/" + fd));
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("tty-index:", 0) != 0)
            continue;
        const std::size_t at = line.find_first_not_of(" \t", 10);
        return at == std::string::npos ? std::string() : line.substr(at);
    }
    return std::string();
}

// The name /proc/devices gives the character devices of `major`; empty when none.
std::string CharacterMajorName(unsigned major) {
    std::istringstream devices(ReadSmallFile("/proc/devices"));
    std::string line;
    bool characters = false;
    while (std::getline(devices, line)) {
        if (line.empty())
            continue;
        if (line.back() == ':') {
            characters = line == "Character devices:";
            continue;
        }
        std::istringstream fields(line);
        unsigned number = 0;
        std::string name;
        if (characters && fields >> number >> name && number == major)
            return name;
    }
    return "";
}

} // namespace

bool IsTerminalDevice(dev_t device) {
    const std::string entry =
        "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char target[PATH_MAX];
    const ssize_t length = readlink((entry + "/subsystem").c_str(), target, sizeof target - 1);
    if (length > 0) {
        target[length] = '\0';
        const char* slash = std::strrchr(target, '/');
        return std::strcmp(slash != nullptr ? slash + 1 : target, "tty") == 0;
    }
    const std::string name = CharacterMajorName(major(device));
    return name.empty() || name == "pts" || name.rfind("tty", 0) == 0;
}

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

template <typename Keep> OpenFiles OpenFiles::Walk(Keep keep, bool readLinks) {
    OpenFiles found;
    const int self = static_cast<int>(getpid());
    for (int pid : Pids()) {
        if (pid == self)
            continue;
        const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* fds = dirFd >= 0 ? fdopendir(dirFd) : nullptr;
        if (fds == nullptr) {
            if (dirFd >= 0)
                close(dirFd);
            // A process that ended while it was looked at has nothing open any more.
            if (access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0)
                found.unseen_ = true;
            continue;
        }
        Process process;
        process.Pid = pid;
        while (const dirent* entry = readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            File file;
            file.Fd = entry->d_name;
            struct stat st {};
            if (fstatat(dirFd, entry->d_name, &st, 0) == 0) {
                file.Known = true;
                file.Type = st.st_mode & S_IFMT;
                if (S_ISCHR(st.st_mode))
                    file.Device = st.st_rdev;
                file.FileSystem = st.st_dev;
                file.Inode = st.st_ino;
            } else if (readLinks) {
                // A descriptor that cannot be looked at is judged by its link alone.
                file.Link = LinkText(dirFd, entry->d_name);
            }
            if (keep(file))
                process.Files.push_back(std::move(file));
        }
        closedir(fds);
        if (!process.Files.empty())
            found.processes_.push_back(std::move(process));
    }
    return found;
}

OpenFiles OpenFiles::Take() {
    return Walk([](const File&) { return true; }, true);
}

PortOpeners OpenFiles::UsersOf(dev_t device, const std::string& lockPath) const {
    const bool pty = IsPtySlave(device);
    const std::string index =
        pty ? std::to_string((major(device) - PTY_SLAVE_FIRST_MAJOR) * 256u + minor(device))
            : std::string();
    struct stat lock {};
    const bool lockKnown = !lockPath.empty() && stat(lockPath.c_str(), &lock) == 0;
    PortOpeners openers;
    openers.Unseen = unseen_;
    for (const Process& process : processes_) {
        bool holds = false;
        for (const File& file : process.Files)
            holds = holds || (file.Known && file.Type == S_IFCHR && file.Device == device);
        if (!holds)
            continue;
        // Serves the port rather than uses it: holds the map's lock (its publisher), or the
        // master side of the pseudo-terminal (the far end of the line; a map of a tool's own that
        // leads to a virtual reader's terminal is locked by the tool, not by the reader).
        bool serves = false;
        for (const File& file : process.Files) {
            // A descriptor that cannot be looked at is judged by its link alone, read here when
            // the walk left it.
            const std::string link =
                file.Known || !file.Link.empty() ? file.Link : ProcessFdLink(process.Pid, file.Fd);
            const bool isLock = file.Known ? lockKnown && file.Type != S_IFCHR &&
                                                 file.FileSystem == lock.st_dev &&
                                                 file.Inode == lock.st_ino
                                           : !lockPath.empty() && link == lockPath;
            const bool mayBeMaster =
                pty && (file.Known ? file.Type == S_IFCHR && file.Device == PtmxDevice()
                                   : link == "/dev/ptmx" || link == "/dev/pts/ptmx");
            serves = isLock || (mayBeMaster && PtyIndexOf(process.Pid, file.Fd.c_str()) == index);
            if (serves)
                break;
        }
        if (!serves)
            openers.Seen.push_back({process.Pid, ProcessName(process.Pid)});
    }
    return openers;
}

std::vector<PortOpener> OpenFiles::HoldersOf(const std::string& path) const {
    struct stat wanted {};
    const bool known = stat(path.c_str(), &wanted) == 0;
    std::vector<PortOpener> named;
    for (const Process& process : processes_)
        for (const File& file : process.Files) {
            const bool same =
                file.Known
                    ? known && (S_ISCHR(wanted.st_mode)
                                    ? file.Type == S_IFCHR && file.Device == wanted.st_rdev
                                    : file.Type != S_IFCHR && file.FileSystem == wanted.st_dev &&
                                          file.Inode == wanted.st_ino)
                    : file.Link == path;
            if (same) {
                named.push_back({process.Pid, ProcessName(process.Pid)});
                break;
            }
        }
    return named;
}

PortOpeners FindPortUsers(dev_t device, const std::string& lockPath) {
    const bool pty = IsPtySlave(device);
    struct stat lock {};
    const bool lockKnown = !lockPath.empty() && stat(lockPath.c_str(), &lock) == 0;
    // The descriptors UsersOf may look at, and no other: most are dropped after their stat, and
    // the link of one that cannot be looked at is read only in a process that holds the port.
    return OpenFiles::Walk(
               [&](const OpenFiles::File& file) {
                   if (!file.Known)
                       return true;
                   if (file.Type == S_IFCHR)
                       return file.Device == device || (pty && file.Device == PtmxDevice());
                   return lockKnown && file.FileSystem == lock.st_dev && file.Inode == lock.st_ino;
               },
               false)
        .UsersOf(device, lockPath);
}

std::string HoldersText(const std::vector<PortOpener>& holders) {
    std::string who;
    for (const PortOpener& holder : holders) {
        if (!who.empty())
            who += ", ";
        who += holder.Name + " (pid " + std::to_string(holder.Pid) + ")";
    }
    return "in use by " + (who.empty() ? std::string("another program") : who);
}

std::string InUseText(const std::string& path, const std::vector<PortOpener>& holders) {
    return path + " is " + HoldersText(holders);
}

std::string GroupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr && entry->gr_name != nullptr ? std::string(entry->gr_name)
                                                         : std::to_string(gid);
}
