#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace swtest {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / (name + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    // Links inside are removed, never followed: a test's device links point at real devices.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace swtest
