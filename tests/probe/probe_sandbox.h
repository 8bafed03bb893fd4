// A sandbox for runs of stripewright-probe: a folder every user may enter, holding a copy of the
// probe, the runtime device map (where virtual readers publish) and the user's own map.
#pragma once

#include "tests/probe/process_run.h"
#include "tests/support/temp_dir.h"

#include <string>

namespace probetest {

class ProbeSandbox {
public:
    ProbeSandbox();
    ProbeSandbox(const ProbeSandbox&) = delete;
    ProbeSandbox& operator=(const ProbeSandbox&) = delete;

    const std::string& root() const { return temp_.path(); }
    std::string runtime_map() const { return root() + "/map"; }
    std::string config_home() const { return root() + "/config"; }
    std::string user_links() const { return config_home() + "/stripewright/dosdevices"; }

    // A comN link in the user's own map.
    void link_com(unsigned number, const std::string& target) const;
    // Runs the probe with this sandbox's maps, as this user or as nobody.
    testproc::ProcessResult probe(bool as_nobody = false,
                                  const std::vector<std::string>& args = {}) const;

private:
    swtest::TempDir temp_{"stripewright-probe-test"};
};

// The block the probe prints for COMn: its line and the detail lines under it.
std::string port_block(const std::string& report, unsigned number);
// The block for the HID interface at path.
std::string hid_block(const std::string& report, const std::string& path);
std::string result_line(const std::string& report);

// Changes the owner of a tree without following links (the links' targets keep theirs).
void chown_tree(const std::string& path, unsigned uid, unsigned gid);

} // namespace probetest
