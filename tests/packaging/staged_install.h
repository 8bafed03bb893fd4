// An install of this build into a staging folder with cmake --install (prefix /usr), as a
// package build makes it, for tests to inspect.
#pragma once

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pkgtest {

class StagedInstall {
public:
    // Installs; on failure error() says why and root() is empty.
    StagedInstall();
    StagedInstall(const StagedInstall&) = delete;
    StagedInstall& operator=(const StagedInstall&) = delete;

    const std::string& root() const { return root_; }
    const std::string& error() const { return error_; }
    // An installed path such as "/usr/bin/t830-sim", inside the staging folder.
    std::string at(const std::string& installed) const { return root_ + installed; }
    // Every file and link installed, as absolute installed paths, sorted.
    std::vector<std::string> files() const;

private:
    std::optional<swtest::TempDir> dir_;
    std::string root_;
    std::string error_;
};

// Tests that share one staged install, made before the first of them runs.
class InstalledTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stage_ = new StagedInstall; }
    static void TearDownTestSuite() {
        delete stage_;
        stage_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(stage_->error().empty()) << stage_->error(); }

    static const StagedInstall& stage() { return *stage_; }

private:
    static inline StagedInstall* stage_ = nullptr;
};

std::string read_file(const std::string& path);

} // namespace pkgtest
