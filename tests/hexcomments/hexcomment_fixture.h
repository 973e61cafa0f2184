// A scratch directory with small HEX files, counter and list files, and a fake library for the
// serial-number step.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/core/download_target.h"
#include "control/core/messages.h"
#include "control/fake_debugger.h"

namespace hextest {

namespace fs = std::filesystem;

// IDownloadTarget double whose public fields set each call's outcome; modifyOk governs both ROM
// and EEPROM writes, and each successful write is recorded in patches in call order.
class FakeTarget : public tyx::IDownloadTarget {
public:
    bool nameOk = true;
    std::string name = "PIC16F877A";
    std::string nameError = "Could not detect target";
    bool modifyOk = true;
    bool revisionOk = true;
    std::uint8_t revision = 0x05;
    bool vddOk = true;
    double vdd = 5.0;
    struct Patch {
        bool eeprom;
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
    };
    // eeprom in each entry tells whether ModifyEeprom or ModifyRom made it.
    std::vector<Patch> patches;
    // Counts ReadVdd calls, whether or not they succeed.
    int vddReads = 0;

    // On failure only error is set and n is left as it was; on success only n is set.
    bool GetTargetName(std::string& n, std::string& error) override {
        if (!nameOk)
            error = nameError;
        else
            n = name;
        return nameOk;
    }
    bool ModifyRom(std::uint32_t a, const std::vector<std::uint8_t>& b, std::string& error) override {
        if (!modifyOk) {
            error = "Address out of range";
            return false;
        }
        patches.push_back({false, a, b});
        return true;
    }
    bool ModifyEeprom(std::uint16_t a, const std::vector<std::uint8_t>& b, std::string& error) override {
        if (!modifyOk) {
            error = "Address out of range";
            return false;
        }
        patches.push_back({true, a, b});
        return true;
    }
    bool ReadRevision(std::uint8_t& r, std::string& error) override {
        if (!revisionOk)
            error = "No answer";
        else
            r = revision;
        return revisionOk;
    }
    bool ReadVdd(double& v, std::string& error) override {
        ++vddReads;
        if (!vddOk)
            error = "Could not read the supply";
        else
            v = vdd;
        return vddOk;
    }
};

// Each test gets its own directory from mkdtemp, so tests share no files.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hexcomments.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // Owner permissions are added back first so remove_all can still descend into the
        // directory; errors go to ec, so teardown never throws.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = (dir / name).string();
        // Binary mode keeps \r\n exactly as given; the file is truncated, and the temporary stream
        // closes at the end of the statement, before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Files of the directory, for checking that no temporary file is left behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        // Sorted so the result can be compared with a fixed vector, since directory_iterator gives
        // no set order.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    tyxtest::ScriptedUi ui;
    // Built from ui, which is declared just above and so constructed first; reordering the two
    // declarations would hand TMessages an unconstructed object.
    tyx::TMessages messages{ui};
};

// Files written while it lives cannot grow beyond the limit (also for root): a write that would
// fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Ignoring SIGXFSZ makes an oversized write fail with EFBIG instead of ending the process.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        // Only the soft limit is lowered, so the destructor can raise it back without privileges.
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        // The old limit is restored first, then the old SIGXFSZ handler.
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int);
};

// A minimal image after the comments.
inline const char* kRecords = ":02000000FF3FC0\r\n:00000001FF\r\n";

} // namespace hextest
