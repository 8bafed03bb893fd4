// A folder on a filesystem with no room left: a small tmpfs, mounted in a mount namespace of
// the calling thread's own (so nothing outside the test sees it), then filled up. Needs the
// right to mount; where the test may not, `Problem()` says why and the test skips.
#pragma once

#include <string>

namespace swtest {

class FullDisk {
public:
    // `keep` is written into `Path(keepName)` before the filesystem is filled, so that a test
    // can check that a failed save leaves it as it was.
    FullDisk(const std::string& keepName, const std::string& keep);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    const std::string& Problem() const { return problem_; }
    std::string Path(const std::string& name) const { return mount_ + "/" + name; }

private:
    std::string base_;
    std::string mount_;
    bool mounted_ = false;
    std::string problem_;
};

} // namespace swtest
