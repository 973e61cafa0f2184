// The advanced window's stand-ins: scripted library calls and a window over them with a small device
// database.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "advanced/qt_app.h"
#include "control/core/advanced_logic.h"
#include "control/core/messages.h"
#include "control/core/target_state.h"
#include "control/fake_debugger.h"
#include "control/gui/advanced_window.h"

namespace tyxtest {

using namespace tyx;

struct FakeAdvanced : IAdvancedCalls {
    // An entry makes the named call fail with that text; the name includes the call's arguments,
    // as in "erase 2".
    std::map<std::string, std::string> failures; // call name -> error text
    std::vector<std::string> calls;
    std::map<std::uint32_t, std::uint16_t> rom;
    std::string targetName = "PIC16F877A";
    std::string deviceIdText = "PIC16=0F06\r\nPIC18=FFFF\r\nDSPIC=FFFF";
    std::string raw = "3A\t3F\t", fuses = "HS\tNOWDT";
    std::string report;
    bool writeStoresLowByteOnly = false;
    std::string uploadContent; // written into the file of an upload when not empty

    // Every call, failing or not, is appended to calls in order before any failure is looked up.
    bool Call(const std::string& name, std::string& error) {
        calls.push_back(name);
        if (auto f = failures.find(name); f != failures.end()) {
            error = f->second;
            return false;
        }
        return true;
    }
    bool ForceChip(const std::string& n, std::string& e) override { return Call("force " + n, e); }
    bool GetTargetName(std::string& n, std::string& e) override {
        if (!Call("name", e)) return false;
        n = targetName;
        return true;
    }
    bool GetDeviceId(std::uint8_t f, std::string& t, std::string& e) override {
        if (!Call("id " + std::to_string(f), e)) return false;
        t = deviceIdText;
        return true;
    }
    bool UploadFromTarget(const std::string& file, const ProgressFn& p, std::string& e) override {
        // Progress is reported before the call can fail, so a test sees it in both cases; the file
        // is written only on success with non-empty content.
        if (p) p(50, true, "Reading");
        if (!Call("upload " + file, e)) return false;
        if (!uploadContent.empty()) std::ofstream(file, std::ios::binary) << uploadContent;
        return true;
    }
    bool ReadConfiguration(std::string& r, std::string& f, std::string& e) override {
        if (!Call("config", e)) return false;
        r = raw;
        f = fuses;
        return true;
    }
    bool CalcChecksum(std::uint16_t& sum, const ProgressFn&, std::string& e) override {
        // The outputs are set before Call, so they hold values even when the call is made to fail.
        sum = 0x3A7;
        return Call("checksum", e);
    }
    bool CalibrateTarget(bool tyx, std::uint16_t& op, double& clock, std::string& e) override {
        op = 0x3448;
        clock = 4.0004;
        return Call(tyx ? "calibrate 1" : "calibrate 0", e);
    }
    bool ReadWord(std::uint32_t a, std::uint16_t& w, std::string& e) override {
        if (!Call("read " + Hex4(a), e)) return false;
        // Unwritten addresses read 0x3FFF.
        w = rom.count(a) ? rom[a] : 0x3FFF;
        return true;
    }
    bool WriteWord(std::uint32_t a, std::uint16_t w, std::string& e) override {
        if (!Call("write " + Hex4(a) + "=" + Hex4(w), e)) return false;
        // With the flag set 0x1234 is stored as 0x0034, so a later read differs from what was
        // written.
        rom[a] = writeStoresLowByteOnly ? std::uint16_t(w & 0xFF) : w;
        return true;
    }
    bool SetBurnMode(std::uint8_t f, std::string& e) override { return Call("burn " + std::to_string(f), e); }
    bool EraseChip(int k, std::string& e) override { return Call("erase " + std::to_string(k), e); }
    bool VerifyBlank(int r, const ProgressFn&, std::string& e) override {
        return Call("blank " + std::to_string(r), e);
    }
    bool VerifyHexFile(const std::string& f, const ProgressFn&, std::string& e) override {
        return Call("verify " + f, e);
    }
    bool VerificationResults(std::string& t, std::string& e) override {
        if (!Call("results", e)) return false;
        // The report is handed out once; a second call returns empty text.
        t = report;
        report.clear();
        return true;
    }
};

inline QApplication& App() {
    return AdvancedApp();
}

inline std::filesystem::path SmallDatabase() {
    // The process id in the name keeps parallel test processes from sharing one file; the stream
    // closes on return, so the file is complete before DeviceDatabase opens it.
    auto p = std::filesystem::temp_directory_path() / ("tyxadvwin_" + std::to_string(::getpid()) + ".dat");
    std::ofstream out(p, std::ios::binary);
    qel::DeviceRecord header;
    // A header record comes first, then one record of kChipRecordSize bytes per chip, all in
    // family 1.
    out.write(reinterpret_cast<const char*>(header.RawBytes().data()), qel::kChipRecordSize);
    for (const char* name : {"PIC16F877A", "PIC18F4550", "MCP250XX"}) {
        qel::ChipRecord c;
        c.SetName(name);
        c.SetKind(qel::kChipRecordKind);
        c.SetFamily(1);
        out.write(reinterpret_cast<const char*>(c.RawBytes().data()), qel::kChipRecordSize);
    }
    return p;
}

struct WindowFixture {
    FakeAdvanced calls;
    FakeDebugger lib;
    ScriptedUi ui;
    TMessages messages{ui};
    TTargetState& state = TTargetState::Instance();
    qel::DeviceDatabase db{SmallDatabase()};
    std::unique_ptr<TAdvancedCtrl> window;
    std::vector<std::pair<bool, std::string>> chooserCalls;
    std::optional<std::string> chosen = "/tmp/read.hex";

    WindowFixture() {
        App();
        // Resetting the singleton and dropping its listeners keeps a previous window from reacting
        // to this test's state changes.
        state.Reset();
        state.ClearListeners();
        lib.bound = true;
        window = std::make_unique<TAdvancedCtrl>(calls, lib, messages, state, db);
        // Each chooser request is recorded as (save, title) and answered with chosen; an empty
        // optional is passed back as the chooser's answer.
        window->SetFileChooser([this](bool save, const std::string& title) {
            chooserCalls.push_back({save, title});
            return chosen;
        });
    }
    // Removes the temporary database written by SmallDatabase.
    ~WindowFixture() { std::filesystem::remove(db.Path()); }
    // A missing widget is flagged as a test failure, but nullptr is still returned.
    template <class T = QPushButton> T* Get(const char* name) {
        T* w = window->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString Result() { return Get<QPlainTextEdit>("opResult")->toPlainText(); }
};

} // namespace tyxtest
