/*
 * Builds a throwaway folder tree, runs a copied probe inside it and cuts the printed report into
 * pieces that tests can match. The constructor lays out the tree and opens it to other users;
 * link_com adds links to it, which must happen before the probe() call that is meant to see them.
 * probe() passes the tree's paths through the environment, and the output it returns goes to
 * port_block, hid_block or result_line, which give an empty string when nothing matches.
 */
#include "tests/probe/probe_sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace probetest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDetail = "         ";

// Lines from the one that starts with `head` up to the next that is not a detail line.
std::string block_from(const std::string& report, const std::string& head) {
    std::istringstream lines(report);
    std::string line, block;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (inside && line.rfind(kDetail, 0) != 0)
            break;
        // The head must be the whole line or be followed by a space, so "  COM1" does not pick up
        // a line that begins "  COM10".
        if (inside || line == head || line.rfind(head + " ", 0) == 0) {
            inside = true;
            block += line + "\n";
        }
    }
    return block;
}

} // namespace

ProbeSandbox::ProbeSandbox() {
    const std::string& root = this->root();
    // Every user may enter it and run the copy of the probe; only its owner writes.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(user_links());
    // create_directories obeys the umask, so with 077 the new folders would be closed to nobody.
    // This walks up from dosdevices to config and opens each one; the root was opened above.
    for (fs::path dir = user_links(); dir != root; dir = dir.parent_path())
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(STRIPEWRIGHT_PROBE_PATH, root + "/stripewright-probe");
}

// The target need not exist, so a dangling link can be made on purpose. A number can be linked
// once per sandbox, because create_symlink throws when the name is taken.
void ProbeSandbox::link_com(unsigned number, const std::string& target) const {
    fs::create_symlink(target, user_links() + "/com" + std::to_string(number));
}

testproc::ProcessResult ProbeSandbox::probe(bool as_nobody,
                                            const std::vector<std::string>& args) const {
    // The child gets these variables and the three below, nothing else, so the caller's own map or
    // config settings cannot leak into a run.
    std::vector<std::string> env = testproc::Inherit(
        {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LANG", "LC_ALL"});
    env.push_back("STRIPEWRIGHT_DEVICE_MAP=" + runtime_map());
    env.push_back("XDG_CONFIG_HOME=" + config_home());
    env.push_back("HOME=" + root());
    std::vector<std::string> command = {root() + "/stripewright-probe"};
    command.insert(command.end(), args.begin(), args.end());
    if (as_nobody)
        command = testproc::AsNobody(command);
    return testproc::Run(command, env);
}

std::string port_block(const std::string& report, unsigned number) {
    std::ostringstream head;
    head << "  COM" << number;
    return block_from(report, head.str());
}

std::string hid_block(const std::string& report, const std::string& path) {
    return block_from(report, "  " + path);
}

std::string result_line(const std::string& report) {
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("Result: ", 0) == 0)
            return line;
    return std::string();
}

// ASSERT_EQ needs a void function and leaves only this one, so after a failure the caller carries
// on.
void chown_tree(const std::string& path, unsigned uid, unsigned gid) {
    ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
    // symlink_status looks at the path itself, so a link to a folder is not entered; the iterator
    // does not follow folder links by default either.
    if (!fs::is_directory(fs::symlink_status(path)))
        return;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path))
        ASSERT_EQ(lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
}

} // namespace probetest
