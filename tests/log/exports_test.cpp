// DBG_STARTLOG and DBG_FINISHLOG through the built libraries, as a host calls them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/libraryhost.h"

using namespace qeltest;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The libraries take the host program's path when they are loaded; each test points it into a fresh
// directory of its own before it loads one.
class LogExports : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qel_logexp_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("QELTYX_HOST_EXE", (dir_ / "tyx").c_str(), 1);
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

bool StartsWith(const std::string& s, const std::string& p) {
    return s.compare(0, p.size(), p) == 0;
}

} // namespace

TEST_F(LogExports, BothBuildsWriteTheirOwnFileBesideTheHostProgram) {
    struct Case {
        bool usb;
        const char* file;
    };
    for (Case c : {Case{false, "tyxrlog.txt"}, Case{true, "tyxNlog.txt"}}) {
        LibraryHost lib(c.usb);
        ErrorBuffer err;
        // No connection, any state: both exports work.
        ASSERT_EQ(QEL_BIND(lib, DBG_STARTLOG)(err.bytes, 255), 1) << err.str();
        EXPECT_EQ(QEL_BIND(lib, DBG_LOCK)(), 0);
        std::string text = ReadFile(dir_ / c.file);
        EXPECT_TRUE(StartsWith(text, "******QELTYX.DLL communication log file******\nLog created: ")) << text;
        ASSERT_EQ(QEL_BIND(lib, DBG_FINISHLOG)(err.bytes, 255), 1) << err.str();
        text = ReadFile(dir_ / c.file);
        EXPECT_NE(text.find("\n\n\nLog finished: "), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("\n***************End of log********************\n")) << text;
        // Finishing again is harmless.
        EXPECT_EQ(QEL_BIND(lib, DBG_FINISHLOG)(err.bytes, 255), 1) << err.str();
    }
}

TEST_F(LogExports, UnloadingTheLibraryFinishesARunningLog) {
    {
        LibraryHost lib;
        ErrorBuffer err;
        ASSERT_EQ(QEL_BIND(lib, DBG_STARTLOG)(err.bytes, 255), 1) << err.str();
    }
    std::string text = ReadFile(dir_ / "tyxrlog.txt");
    EXPECT_TRUE(text.ends_with("***************End of log********************\n")) << text;
}

TEST_F(LogExports, StartFailsWithAClearMessageWhereTheFileCannotBeWritten) {
    setenv("QELTYX_HOST_EXE", (dir_ / "missing" / "tyx").c_str(), 1);
    LibraryHost lib;
    ErrorBuffer err;
    EXPECT_EQ(QEL_BIND(lib, DBG_STARTLOG)(err.bytes, 255), 0);
    EXPECT_TRUE(
        StartsWith(err.str(), "Cannot create the communication log file (No such file or directory): "))
        << err.str();
    EXPECT_NE(err.str().find("tyxrlog.txt"), std::string::npos) << err.str();
    // The error text is cut to the caller's capacity.
    ErrorBuffer small;
    EXPECT_EQ(QEL_BIND(lib, DBG_STARTLOG)(small.bytes, 10), 0);
    EXPECT_EQ(small.str(), "Cannot cre");
    EXPECT_EQ(QEL_BIND(lib, DBG_FINISHLOG)(err.bytes, 255), 1) << err.str();
}
