/*
 * Runs cmake --install into a new temporary folder and lets tests list and read the result. The
 * constructor sets root_ last, after the install has succeeded, so an empty root_ means failure
 * and error_ holds the reason. The destructor removes the folder.
 */
#include "tests/packaging/StagedInstall.h"

#include "tests/probe/ProcessRun.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pkgtest {

namespace fs = std::filesystem;

std::string make_temp_dir(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
    // mkdtemp writes the name it chose over the six X's in place, so pattern then holds the real
    // path.
    if (mkdtemp(pattern.data()) == nullptr)
        return std::string();
    return pattern;
}

StagedInstall::StagedInstall() {
    const std::string dir = make_temp_dir("stripewright-stage");
    if (dir.empty()) {
        error_ = "cannot make a staging folder";
        return;
    }
    std::vector<std::string> env = testproc::Inherit({"PATH", "HOME"});
    env.push_back("DESTDIR=" + dir);
    const testproc::ProcessResult run =
        testproc::Run({SW_CMAKE_COMMAND, "--install", SW_BINARY_DIR, "--prefix", "/usr"}, env);
    if (run.exitCode != 0) {
        error_ = "cmake --install failed:\n" + run.out + run.err;
        std::error_code ec;
        fs::remove_all(dir, ec);
        return;
    }
    root_ = dir;
}

StagedInstall::~StagedInstall() {
    // A failed install has already removed its folder, so nothing is left to delete.
    if (root_.empty())
        return;
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::vector<std::string> StagedInstall::files() const {
    std::vector<std::string> found;
    // symlink_status does not follow links, so a link to a folder is listed too. Cutting root_ off
    // leaves paths such as /usr/bin/t830-sim.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_))
        if (!fs::is_directory(entry.symlink_status()))
            found.push_back(entry.path().string().substr(root_.size()));
    std::sort(found.begin(), found.end());
    return found;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace pkgtest
