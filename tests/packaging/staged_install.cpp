/*
 * Stages an install through DESTDIR in a temporary folder owned by dir_, and records either its
 * path in root_ or the reason for failure in error_.
 */
#include "tests/packaging/staged_install.h"

#include "tests/probe/process_run.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pkgtest {

namespace fs = std::filesystem;

StagedInstall::StagedInstall() {
    try {
        // A failure to make the folder arrives as an exception and is turned into error_, so tests
        // can report it.
        dir_.emplace("stripewright-stage");
    } catch (const std::exception& e) {
        error_ = e.what();
        return;
    }
    const std::string& dir = dir_->path();
    std::vector<std::string> env = testproc::Inherit({"PATH", "HOME"});
    env.push_back("DESTDIR=" + dir);
    const testproc::ProcessResult run =
        testproc::Run({SW_CMAKE_COMMAND, "--install", SW_BINARY_DIR, "--prefix", "/usr"}, env);
    if (run.exitCode != 0) {
        error_ = "cmake --install failed:\n" + run.out + run.err;
        // Ends the folder's owner early; dir refers into it and must not be used after this.
        dir_.reset();
        return;
    }
    root_ = dir;
}

std::vector<std::string> StagedInstall::files() const {
    std::vector<std::string> found;
    // Folders are skipped, but a link to one counts as an entry, because its own status is tested.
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
