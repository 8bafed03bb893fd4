/*
 * Builds the full filesystem in steps that depend on each other: a folder, a private mount
 * namespace, the tmpfs, the file to keep, and last the filler. When the folder or the mount cannot
 * be made, the constructor records the reason in `problem_` and returns early. The destructor then
 * undoes only what `base_`, `mount_` and `mounted_` show was reached.
 */
#include "tests/support/full_disk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace swtest {

FullDisk::FullDisk(const std::string& keepName, const std::string& keep) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/stripewright-full.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        problem_ = "cannot make a folder: " + std::string(std::strerror(errno));
        return;
    }
    base_ = pattern;
    mount_ = base_ + "/disk";
    mkdir(mount_.c_str(), 0700);
    // The mount stays private to this thread's namespace and to the children it starts.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=8k,mode=0700") != 0) {
        problem_ = "cannot mount a small tmpfs here (" + std::string(std::strerror(errno)) +
                   "); a full filesystem needs the right to mount one";
        return;
    }
    mounted_ = true;
    std::ofstream(Path(keepName), std::ios::binary) << keep;
    // Fill what is left, a byte at a time at the end, until nothing more fits.
    const int fd = open(Path("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    char block[512] = {};
    // Blocks take most of the room quickly; the single bytes after them use up any remainder
    // smaller than a block.
    while (fd >= 0 && write(fd, block, sizeof block) > 0) {
    }
    while (fd >= 0 && write(fd, block, 1) > 0) {
    }
    if (fd >= 0)
        close(fd);
}

// Unmounting comes first, since a mount point cannot be removed. Detaching works even while a file
// on it is still open.
FullDisk::~FullDisk() {
    if (mounted_)
        umount2(mount_.c_str(), MNT_DETACH);
    if (!mount_.empty())
        rmdir(mount_.c_str());
    if (!base_.empty())
        rmdir(base_.c_str());
}

} // namespace swtest
