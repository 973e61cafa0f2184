/*
 * Runs the buttons of a target interface frame. Each handler disables the host window's controls,
 * makes one service-library call, and reports the result through the messages object and the
 * host's status line. EnableAllGuard turns the controls back on however the handler exits. Simple
 * carries this pattern for the three MCLR voltage buttons and, on success only, sets the host's
 * running flag. Which family byte, ID name and Vdd failure style a frame uses comes from its
 * FrameKind.
 */
#include "control/core/interface_frame_logic.h"

#include <cctype>
#include <cstdio>

#include "control/core/signal_logic.h"

namespace tyx {

namespace {
// EnableAll also when an exception passes.
struct EnableAllGuard {
    IFrameHost& host;
    ~EnableAllGuard() { host.EnableAll(); }
};

// Works on a copy. Each byte goes through unsigned char because std::toupper is undefined for
// negative char values other than EOF.
std::string Upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
} // namespace

// running: 1 sets the target running, 0 halted, -1 leaves it.
template <class Call> void TInterfaceFrameLogic::Simple(Call call, const std::string& success, int running) {
    host_.DisableAll();
    // Declared right after DisableAll, so every path out of the handler re-enables the controls,
    // including a failure dialog.
    EnableAllGuard guard{host_};
    std::string error;
    if (call(error)) {
        host_.StatusMessage(success);
        // Vpp and Vss pass 0, so the target is marked halted. Vdd passes 1, so it is marked
        // running. A failed call leaves the flag unchanged.
        if (running >= 0) host_.SetRunning(running == 1);
    } else {
        messages_.ErrorDialog(error);
        host_.StatusMessage(error);
    }
}

void TInterfaceFrameLogic::VppClicked() {
    Simple([this](std::string& e) { return lib_.SetProgrammingVoltage(true, e); },
           "There should now be Vpp on MCLR.", 0);
}

void TInterfaceFrameLogic::VddClicked() {
    Simple([this](std::string& e) { return lib_.MclrVdd(e); }, "There should now be Vdd on MCLR.", 1);
}

void TInterfaceFrameLogic::VssClicked() {
    Simple([this](std::string& e) { return lib_.Halt(e); }, "There should now be Vss on MCLR.", 0);
}

void TInterfaceFrameLogic::SingleShotClicked() {
    host_.DisableAll();
    EnableAllGuard guard{host_};
    std::string ids, error;
    if (lib_.GetDeviceId(kind_.familyByte, ids, error)) {
        const std::string text = "Device ID: " + NameValue(ids, kind_.idName);
        messages_.ShowTyxMessage(text, "TYX", kOk);
        host_.StatusMessage(text);
    } else {
        messages_.ErrorDialog(error);
        host_.StatusMessage(error);
    }
}

void TInterfaceFrameLogic::ReadVddClicked() {
    host_.DisableAll();
    EnableAllGuard guard{host_};
    // Upper-casing the port text makes the match ignore case.
    const bool n9 = Upper(host_.PortText()).find("QEL TYX-N9") != std::string::npos;
    std::uint8_t revision = 0;
    std::string error;
    // A revision that cannot be read does not stop the measurement: DBG_READ_VDD reports for itself.
    const bool revisionKnown = lib_.ReadRevision(revision, error);
    // The refusal needs all three conditions. If the revision could not be read, the handler goes
    // on to measure.
    if (n9 && revisionKnown && (revision & 0x1F) <= 2) {
        messages_.ShowTyxMessage("This revision of N9 cannot read target vdd", "TYX", kOk);
        host_.StatusMessage("N9 cannot read target Vdd");
        return;
    }
    double volts = 0;
    error.clear();
    if (lib_.ReadVdd(volts, error)) {
        char buf[64];
        // Prints two decimals, so 3.296 volts shows as "Target Vdd = 3.30".
        std::snprintf(buf, sizeof buf, "Target Vdd = %.2f", volts);
        messages_.ShowTyxMessage(buf, "TYX", kOk);
        host_.StatusMessage(buf);
    } else {
        // Only kPic18Frame sets this flag, so only the Pic18 frame shows the failure as a plain
        // message box.
        if (kind_.vddFailureAsMessage)
            messages_.ShowTyxMessage(error, kErrorCaption, kOk);
        else
            messages_.ErrorDialog(error);
        host_.StatusMessage(error);
    }
}

} // namespace tyx
