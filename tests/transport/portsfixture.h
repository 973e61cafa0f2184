// A private ports directory for a test: TYX_PORTS_DIR points at a fresh temporary folder whose
// entries the test makes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qeltest {

class PortsDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qelports.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("TYX_PORTS_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TYX_PORTS_DIR");
        std::filesystem::remove_all(dir_);
    }
    // Makes COMn lead to target (a symlink, which need not exist).
    void Entry(int n, const std::string& target) {
        std::filesystem::create_symlink(target, dir_ + "/COM" + std::to_string(n));
    }

    std::string dir_;
};

} // namespace qeltest
