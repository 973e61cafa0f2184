// A fake debugger library and a scripted user interface for the control program's tests.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/core/debugger.h"
#include "control/core/ui_service.h"

namespace tyxtest {

using tyx::Answer;
using tyx::BoxKind;

// In-memory IDebugger for tests. Public fields set the answers and other fields record the calls.
// Nearly every operation first goes through Refuse, so it fails with "No debugger library is
// selected" until SelectDebuggerLibrary has bound a library.
class FakeDebugger : public tyx::IDebugger {
public:
    // Configuration.
    bool loaded[3] = {true, true, false};
    // Also blocks changing libraries: SelectDebuggerLibrary fails while a library is bound and
    // this is false.
    bool disconnectOk = true;
    std::vector<std::string> usbDevices;
    // IsComPortAvailable answers true only for port numbers in this list.
    std::vector<int> freePorts = {1, 3};
    std::string name[3] = {"TYX-Serial", "TYX-USB", "Vormaxu"};
    // Returned by GetOptions exactly as written, and only reported as success while a library is
    // bound.
    std::vector<std::string> options = {"Baud Rate;I;;115200;", "Processor;SR;;PIC16F877A;",
                                        "TYX F/W;SR;;QEL 2.0A;"};
    bool connectOk = true;
    std::string connectError = "Could not open COM1";
    // Number of GetSupportedTargets calls that fail before the next one succeeds. For example, 2
    // makes the first two calls return false with error untouched and the third succeed.
    int supportedFailures = 0;
    std::uint8_t families = 0x16, families2 = 7;
    std::uint8_t revision = 5;
    bool targetOk = true;
    std::string targetName = "PIC16F877A";
    std::string targetError = "Could not detect target";
    bool tyxOk = true;
    bool commOk = true;
    std::string commReport = "Port test passed\r\nReset test passed";
    bool runOk = true, haltOk = true, jchipOk = true, downloadOk = true;
    // SetEraseMode answers, in order (true when the list is empty).
    std::deque<bool> eraseModeAnswers;

    // Record.
    std::vector<std::string> calls;
    // Index 0 even before any selection. Unloading does not reset it; only bound changes.
    int current = 0;
    bool bound = false;
    // Recorded before Refuse, so calls made without a bound library appear here too.
    std::vector<std::pair<int, bool>> eraseModeCalls;
    // Also recorded before Refuse.
    std::vector<int> commPorts;
    // Recorded before the progress callback and Refuse, so cancelled and refused downloads are
    // listed too.
    std::vector<std::string> downloads;

    // Returns true, meaning refuse, and fills error when no library is bound. When one is bound it
    // returns false and leaves error untouched.
    bool Refuse(std::string& error) {
        if (bound) return false;
        error = "No debugger library is selected";
        return true;
    }
    // The detected chip's name as DBG_TEST_TARGET and DBG_GET_TARGET_NAME give it.
    bool TargetAnswer(const char* call, std::string& n, std::string& error) {
        calls.push_back(call);
        if (Refuse(error)) return false;
        if (!targetOk) {
            error = targetError;
            return false;
        }
        n = targetName;
        return true;
    }

    bool LoadDebuggerLibraries() override { return loaded[0] || loaded[1] || loaded[2]; }
    // Checks run in order: bound with disconnectOk false, then index range and loaded flag. On any
    // failure current and bound keep their old values. For example, with the defaults Select 2
    // returns false and current stays 0.
    bool SelectDebuggerLibrary(int index) override {
        calls.push_back("Select " + std::to_string(index));
        if (bound && !disconnectOk) return false;
        if (index < 0 || index > 2 || !loaded[index]) return false;
        current = index;
        bound = true;
        return true;
    }
    int CurrentLibraryIndex() const override { return current; }
    bool HasCurrentLibrary() const override { return bound; }
    // Clears only bound, so CurrentLibraryIndex still reports the last library selected.
    void UnloadDebuggerLibraries() override {
        calls.push_back("Unload");
        bound = false;
    }
    std::vector<std::string> GetUsbDeviceList() override { return usbDevices; }
    bool IsComPortAvailable(int port) override {
        for (int p : freePorts)
            if (p == port) return true;
        return false;
    }
    bool StartLibraryLogs(std::string&) override { return true; }
    bool FinishLibraryLogs(std::string&) override { return true; }
    // Empty while no library is bound.
    std::string Name() override { return bound ? name[current] : ""; }
    bool GetOptions(std::vector<std::string>& o) override {
        o = options;
        return bound;
    }
    bool SetDirectory() override {
        calls.push_back("SetDirectory");
        return true;
    }
    bool EstablishCommunication1(const std::string& settings, std::string& error) override {
        calls.push_back("Establish " + settings);
        if (Refuse(error)) return false;
        // connectError is written only when the connection fails.
        if (!connectOk) error = connectError;
        return connectOk;
    }
    bool Disconnect(std::string& error) override {
        calls.push_back("Disconnect");
        if (Refuse(error)) return false;
        return disconnectOk;
    }
    bool GetSupportedTargets(std::uint8_t& f, std::uint8_t& f2, std::string& error) override {
        if (Refuse(error)) return false;
        if (supportedFailures > 0) {
            --supportedFailures;
            return false;
        }
        f = families;
        f2 = families2;
        return true;
    }
    bool ReadRevision(std::uint8_t& r, std::string& error) override {
        if (Refuse(error)) return false;
        r = revision;
        return true;
    }
    bool TestTarget(std::string& n, std::string& error) override {
        return TargetAnswer("TestTarget", n, error);
    }
    bool TestTyx(std::string& error) override {
        calls.push_back("TestTyx");
        if (Refuse(error)) return false;
        if (!tyxOk) error = "TYX did not answer";
        return tyxOk;
    }
    // The report argument doubles as the error text, so an unbound call leaves the refusal message
    // in it.
    bool TestComm(int port, std::string& report) override {
        commPorts.push_back(port);
        if (Refuse(report)) return false;
        report = commOk ? commReport : "Port test failed";
        return commOk;
    }
    bool Run(std::string& error) override {
        calls.push_back("Run");
        if (Refuse(error)) return false;
        if (!runOk) error = "Could not release the target from reset: no answer";
        return runOk;
    }
    bool Halt(std::string& error) override {
        calls.push_back("Halt");
        if (Refuse(error)) return false;
        if (!haltOk) error = "Could not hold the target in reset : no answer";
        return haltOk;
    }
    bool Set18FJChip(bool j, std::string& error) override {
        calls.push_back(std::string("Set18FJChip ") + (j ? "1" : "0"));
        if (Refuse(error)) return false;
        if (!jchipOk) error = "Could not select J chips";
        return jchipOk;
    }
    // Takes one answer from the queue per call, or succeeds when the queue is empty. A false
    // answer sets "Mode not supported".
    bool SetEraseMode(std::uint8_t erase, bool normal, std::string& error) override {
        eraseModeCalls.push_back({erase, normal});
        if (Refuse(error)) return false;
        bool ok = true;
        if (!eraseModeAnswers.empty()) {
            ok = eraseModeAnswers.front();
            eraseModeAnswers.pop_front();
        }
        if (!ok) error = "Mode not supported";
        return ok;
    }
    // Reports progress 50 with cancel allowed before checking for a bound library. A progress
    // callback that returns false gives "Download cancelled" even when no library is bound.
    bool DownloadToTarget(const std::string& file, const tyx::ProgressFn& progress,
                          std::string& error) override {
        downloads.push_back(file);
        calls.push_back("Download " + file);
        if (progress && !progress(50, true, "Programming")) {
            error = "Download cancelled";
            return false;
        }
        if (Refuse(error)) return false;
        if (!downloadOk) error = "Could not open file " + file;
        return downloadOk;
    }
    // Always empty. The report after a download comes from ReadVerificationResults and the results
    // field.
    std::string VerificationResults() override { return ""; }
    // The progress callback is never called here.
    bool UploadFromTarget(const std::string& file, const tyx::ProgressFn&, std::string& error) override {
        calls.push_back("Upload " + file);
        return !Refuse(error);
    }

    // The download's further calls (recorded in calls).
    bool burnModeOk = true, forceOk = true, modifyOk = true, vddOk = true, resultsOk = true;
    double vdd = 5.0;
    std::string results; // the verification report after a download
    bool SetBurnMode(std::uint8_t flags, std::string& error) override {
        calls.push_back("SetBurnMode " + std::to_string(flags));
        if (Refuse(error)) return false;
        if (!burnModeOk) error = "Burn mode not supported";
        return burnModeOk;
    }
    bool ForceChip(const std::string& chip, std::string& error) override {
        calls.push_back("ForceChip " + chip);
        if (Refuse(error)) return false;
        if (!forceOk) error = "Could not select " + chip;
        return forceOk;
    }
    bool GetTargetName(std::string& n, std::string& error) override {
        return TargetAnswer("GetTargetName", n, error);
    }
    bool ModifyRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                   std::string& error) override {
        calls.push_back("ModifyRom " + std::to_string(address) + " " + std::to_string(bytes.size()));
        if (Refuse(error)) return false;
        if (!modifyOk) error = "Address out of range";
        return modifyOk;
    }
    bool ModifyEeprom(std::uint16_t address, const std::vector<std::uint8_t>& bytes,
                      std::string& error) override {
        calls.push_back("ModifyEeprom " + std::to_string(address) + " " + std::to_string(bytes.size()));
        if (Refuse(error)) return false;
        if (!modifyOk) error = "Address out of range";
        return modifyOk;
    }
    // v is set to vdd even when vddOk is false.
    bool ReadVdd(double& v, std::string& error) override {
        calls.push_back("ReadVdd");
        if (Refuse(error)) return false;
        if (!vddOk) error = "Could not read the supply";
        v = vdd;
        return vddOk;
    }
    bool ReadVerificationResults(std::string& text, std::string& error) override {
        calls.push_back("Results");
        if (Refuse(error)) return false;
        if (!resultsOk) error = "No answer";
        // text is set to results even when resultsOk is false.
        text = results;
        return resultsOk;
    }
};

// Every box is recorded; answers come from a queue (OK, No or Cancel by default).
class ScriptedUi : public tyx::IUiService {
public:
    // kind names the method that recorded the entry: "box", "plain", "special", "warning" or
    // "help".
    struct Box {
        std::string kind, caption, text;
    };
    std::vector<Box> boxes;
    std::deque<Answer> answers;
    // SpecialMessage returns false once this queue is empty.
    std::deque<bool> specialAnswers;
    // An empty queue or a nullopt entry acts as a cancelled dialog and leaves fileName untouched.
    std::deque<std::optional<std::string>> openAnswers;
    std::string openDialogNameOnCancel; // the name the dialog shows when cancelled ("" keeps the input)
    int diagnostics = 0;
    std::vector<std::string> display;

    // Takes the next queued answer whatever the box's kind. With none queued, YesNo gives No,
    // YesNoCancel gives Cancel, and any other kind gives Ok.
    Answer MessageBox(const std::string& text, const std::string& caption, BoxKind kind) override {
        boxes.push_back({"box", caption, text});
        if (!answers.empty()) {
            Answer a = answers.front();
            answers.pop_front();
            return a;
        }
        return kind == BoxKind::YesNo         ? Answer::No
               : kind == BoxKind::YesNoCancel ? Answer::Cancel
                                              : Answer::Ok;
    }
    void PlainMessage(const std::string& text) override { boxes.push_back({"plain", "", text}); }
    bool SpecialMessage(const std::string& caption, const std::string& text) override {
        boxes.push_back({"special", caption, text});
        if (specialAnswers.empty()) return false;
        bool a = specialAnswers.front();
        specialAnswers.pop_front();
        return a;
    }
    // WarningDialog ignores the show value passed in and overwrites it with warningShowAfter, then
    // returns warningContinue.
    bool warningContinue = true;
    bool warningShowAfter = true;
    bool WarningDialog(const std::string& message, const std::string& caption, bool& show) override {
        boxes.push_back({"warning", caption, message});
        show = warningShowAfter;
        return warningContinue;
    }
    std::optional<std::string> OpenDownloadFile(std::string& fileName, const std::string&) override {
        std::optional<std::string> a;
        if (!openAnswers.empty()) {
            a = openAnswers.front();
            openAnswers.pop_front();
        }
        if (a) fileName = *a;
        return a;
    }
    void ShowDisplayMessage(const std::string& caption, const std::string& text) override {
        display.push_back(caption + ": " + text);
    }
    void HideDisplayMessage() override { display.push_back("hide"); }
    std::vector<int> progress;
    bool cancelProgress = false; // "Cancel" pressed in the progress window
    // Logs each position and returns false only when cancelProgress is set and this call allows
    // cancelling. EndProgress logs -1 to mark where an operation ended.
    bool Progress(int position, bool allowCancel, const std::string&) override {
        progress.push_back(position);
        return !(cancelProgress && allowCancel);
    }
    void EndProgress() override { progress.push_back(-1); }
    void Wait(int) override {}
    void OpenHelp(const std::string& path) override { boxes.push_back({"help", "", path}); }
    void RunDiagnostics() override { ++diagnostics; }

    // One line per box as kind|caption|text, so a test can compare or print every box as a single
    // string.
    std::string Texts() const {
        std::string all;
        for (const Box& b : boxes) all += b.kind + "|" + b.caption + "|" + b.text + "\n";
        return all;
    }
};

} // namespace tyxtest
