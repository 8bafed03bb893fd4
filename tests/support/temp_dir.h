// A private folder for one test's files, gone with everything in it when the test ends.
#pragma once

#include <string>

namespace swtest {

class TempDir {
public:
    // Makes <temporary directory>/<name>.XXXXXX, readable by its owner only; throws
    // std::runtime_error when it cannot.
    explicit TempDir(const std::string& name = "stripewright-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace swtest
