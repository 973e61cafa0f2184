/*
 * Runs the connection-diagnostics wizard and the library calls it needs. TLibraryDiagnostics sends
 * Vdd, programming-voltage and device-ID requests through the binding's export table and copies
 * the library's text into the caller's strings. The free functions build per-chip support flags,
 * the list of chip names a user may pick, and the fixed texts shown on each page.
 * TDiagnosticsWizard moves between pages and fills its view_ fields from what IDiagnosticsCalls
 * returns. The chosen chip and its ID family live in the shared DiagnosticsState, so a later
 * wizard starts with the same chip. The device-ID test needs ChipChosen first. The signal test
 * runs as ToggleSignals, then repeated SignalStep calls driven from outside, then StopSignals.
 */
#include "control/core/diagnostics_wizard.h"

#include <cstdio>

#include "control/core/library_binding.h"
#include "control/core/messages.h"
#include "control/core/text_buffers.h"

namespace tyx {

namespace {

// The capacity given to the library for every text buffer it writes (error texts and the device-ID
// text).
constexpr std::int32_t kCapacity = 255;

// Any capital J anywhere in the name counts, so for example "18F45J10" gets the J-series handling:
// the VPP test is disabled, and Set18FJChip(true) is sent before each device-ID read.
bool HasJ(const std::string& name) {
    return name.find('J') != std::string::npos;
}

// Keeps only the low 16 bits and prints four upper-case hex digits with zero padding, so 0x12345
// gives "2345" and 0x3F gives "003F".
std::string Hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFFu);
    return buf;
}

// Shown when the ID read is all ones for its family: "3FFF" for idFamily 1, "FFFF" for idFamily 2
// or 4.
const std::vector<std::string> kNoValidId = {
    "The device ID read is not a valid device id for the selected target chip.Make sure the target is "
    "present and is properly connected to the tyx jack.",
    "Try switching the modular cable and also check for good connection between modular cable and tyx "
    "jacks at both ends.Also check for noise on the VDD and MCLR lines.",
    "Go to the next step of this diagnostic, which will check for noise on the clock on the data lines."};

// Shown when the ID parses but its masked bits differ from the chosen chip's masked ID.
const std::vector<std::string> kIdMismatch = {
    "The device ID read does not match the device ID for the selected target chip.Make sure the target "
    "chip matches the chip selected",
    "Try switching the modular cable and also check for good connection between modular cable and tyx "
    "jacks at both ends. Also check for noise on the VDD and MCLR lines.",
    "Go to the next step of this diagnostic, which will check for noise on the clock on the data lines."};

} // namespace

// ---- library calls ----

#define TYX_DIAG_REQUIRE(error)                                                                              \
    if (!binding_.HasCurrentLibrary()) {                                                                     \
        error = kNoLibraryText;                                                                              \
        return false;                                                                                        \
    }

// Source 0 is passed to DBG_READ_VDD. The error text is copied only on failure, so on success
// `error` keeps whatever it held before.
bool TLibraryDiagnostics::ReadVdd(double& volts, std::string& error) {
    TYX_DIAG_REQUIRE(error);
    TextBuffer err;
    bool ok = binding_.Table().DBG_READ_VDD(0, &volts, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TLibraryDiagnostics::SetProgrammingVoltage(bool on, std::string& error) {
    TYX_DIAG_REQUIRE(error);
    TextBuffer err;
    bool ok = binding_.Table().DBG_SET_PROGRAMMING_VOLTAGE(on ? 1 : 0, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TLibraryDiagnostics::Set18FJChip(bool jSeries, std::string& error) {
    return binding_.Set18FJChip(jSeries, error);
}

// Exactly one output is written: `text` on success, `error` on failure.
bool TLibraryDiagnostics::GetDeviceId(std::uint8_t familyByte, std::string& text, std::string& error) {
    TYX_DIAG_REQUIRE(error);
    TextBuffer id, err;
    bool ok = binding_.Table().DBG_GET_DEVICE_ID(familyByte, id.data(), kCapacity, err.data(), kCapacity);
    if (ok)
        text = id.str();
    else
        error = err.str();
    return ok;
}

// ---- chip support ----

std::string CompilerFor(std::uint8_t family) {
    // Indexed by family number 0 to 7. Entries 3 and 4 both name the PIC18 edition, and entries 1
    // and 7 both name the Midrange edition.
    static const char* const kEditions[8] = {"QelC Baseline (12-bit)",
                                             "QelC Midrange (14-bit)",
                                             "QelC Enhanced Midrange",
                                             "QelC PIC18",
                                             "QelC PIC18",
                                             "QelC PIC24",
                                             "QelC dsPIC",
                                             "QelC Midrange (14-bit)"};
    return family < 8 ? kEditions[family] : "";
}

// Every flag is read from a fixed byte of the chip record. toolsBeta is set when its byte is zero,
// the opposite sense of the other byte flags.
ChipSupport ChipSupportOf(const qel::ChipRecord& chip) {
    ChipSupport s;
    s.compiler = CompilerFor(chip.Family());
    s.betaSupport = chip.U8(1217) != 0;
    const unsigned algorithm = chip.U8(qel::ChipRecord::kAlgorithmOffset);
    // An algorithm byte of 1-12, 14-17, 20 or 24-41 means the chip can be programmed. For example
    // 13, 18 or 42 gives false.
    s.programming = (algorithm >= 1 && algorithm <= 12) || (algorithm >= 14 && algorithm <= 17) ||
                    algorithm == 20 || (algorithm >= 24 && algorithm <= 41);
    s.debugging = chip.U8(qel::ChipRecord::kDebugInfoKeyOffset) != 0;
    s.tyxHeader = chip.U8(137) != 0;
    s.threeVolt = chip.U8(139) != 0;
    s.noDeviceId = chip.DeviceId() == 0;
    s.toolsBeta = chip.U8(136) == 0;
    return s;
}

std::vector<std::string> SelectableChipNames(const qel::DeviceDatabase& db, std::uint8_t familySet) {
    std::vector<std::string> names;
    db.ForEachChip(
        [&](const qel::ChipRecord& chip) {
            std::string name = chip.Name();
            // Empty names are dropped, and so are names whose first byte is '@' or below, such as
            // ones that start with a digit. The cast to unsigned char makes bytes of 128 and above
            // compare as above '@', so those names are kept. The callback returns true for every
            // record.
            if (!name.empty() && static_cast<unsigned char>(name[0]) > '@') names.push_back(name);
            return true;
        },
        familySet);
    return names;
}

// ---- texts ----

const std::vector<std::string>& WiringRules() {
    static const std::vector<std::string> rules = {
        "1. MCLR,VDD,GRND,ICSPCLK and ICSPDATA pins are connected to TYX jack.",
        "2. MCLR has a 47K resistor to VDD.",
        "3. There is no capacitor connected to the MCLR pin.",
        "4. ICSP CLK and ISCP DATA are not connected to anything else.",
        "5. If using ICSP DATA and CLK in code take care when using nomclr and intrc ",
        "     fuses as certain conditions might prevent ICSP entry.",
        "6. No more than 12 inches cable from TYX jack to target."};
    return rules;
}

// A page outside 0 to kWizardPages-1 gets the static empty list, so the returned reference is
// valid for any input.
const std::vector<std::string>& WizardHeader(int page) {
    static const std::vector<std::string> headers[kWizardPages] = {
        {"Test 1: Double check all connections. To insure proper operation,make sure",
         "your target is connected to the TYX with the following guidelines:"},
        {"Test 2: Check the target Vdd. This step will read the Vdd on the target and",
         "see if it is within valid range. Press the button labeled 'Read Vdd' to perform", "this test."},
        {"Test 3: Check target support. Double check that your version of ",
         "TYX/Compiler supports the requested target processor. Pressing",
         "the button below will bring-up a window that shows the level of",
         "support for each PIC. Make sure your device is listed in this",
         "window and it is supported by your programming/debugging tool."},
        {"Test 4: Check VPP generation. On most PICs a high voltage must be",
         "generated on the VPP to instigate programming and debugging. Press",
         "the button labeled 'Click to generate VPP on the MCLR pin' to start this", "test."},
        {"Test 5: Check target ID. Most PICs have a target ID that can be read by the",
         "TYX, and reading this ID is the simplest way to check TYX<->Target",
         "communication. Press the 'Read' button to perform the test by reading the", "target ID."},
        {"Test 6: Check clock and data signals. On this test the TYX will generate a",
         "pattern of signals on the clock and data lines, the quality of these signals ",
         "will be inspected with an oscilliscope and compared to a screenshot of ",
         "valid signals. Pressing the button below will start generating this ",
         "sequence, compare these signals to the screenshot TYXSignals.BMP"}};
    static const std::vector<std::string> none;
    return page >= 0 && page < kWizardPages ? headers[page] : none;
}

// ---- the wizard ----

TDiagnosticsWizard::TDiagnosticsWizard(IDiagnosticsCalls& calls, IUiService& ui, DiagnosticsState& state,
                                       std::string pictureFile, OpenFileFn openFile)
    : calls_(calls), ui_(ui), state_(state), pictureFile_(std::move(pictureFile)),
      openFile_(std::move(openFile)) {
    view_.vddMemo = {"Click on the button to read target VDD"};
    // A chip chosen in an earlier wizard is still the one the device-ID test reads against; before
    // any choice "Read" stays disabled (there is nothing to compare with).
    if (state_.chipChosen) ApplyChip();
    // ApplyChip clears this as well. Clearing it here also covers the case where no chip was
    // chosen.
    view_.singleLabel.clear();
}

void TDiagnosticsWizard::ShowError(const std::string& text) {
    ui_.MessageBox(text, kErrorCaption, BoxKind::Ok);
}

void TDiagnosticsWizard::GoTo(int page) {
    if (page >= 0 && page < kWizardPages) view_.page = page;
}

void TDiagnosticsWizard::Next() {
    // Does nothing on the last page. Leaving page 4 (the device-ID test) fills in the instructions
    // for page 5 (the signal test) before it is shown.
    if (view_.page >= kWizardPages - 1) return;
    if (view_.page == 4)
        view_.scopeMemo = {"Generating signal on clk and data. Click the same button to stop.",
                           "Check the generated clk and data signals with a oscilloscope.",
                           "Compare the signals to the image provided."};
    ++view_.page;
}

void TDiagnosticsWizard::Back() {
    if (view_.page > 0) --view_.page;
}

void TDiagnosticsWizard::ReadVdd() {
    double volts = 0;
    std::string error;
    // On failure only the error box appears; the Vdd label and memo keep their earlier text.
    if (!calls_.ReadVdd(volts, error)) return ShowError(error);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", volts);
    view_.vddLabel = std::string("Target Vdd = ") + buf;
    // The test uses the raw value, not the printed one. For example, 1.999 V is shown as "2.00"
    // but still gets the too-low text.
    if (volts >= 2.0)
        view_.vddMemo = {"Target vdd is good.", "Move to the next test by clicking the Next button."};
    else
        view_.vddMemo = {
            "Target Vdd is too low, please verify with a DMM/oscilliscope that this is the power voltage "
            "supplied to the target PIC.  ",
            "Make sure it is within the range specified in the programming specification of the chip. ",
            "Target must be powered at correct voltage for detection, programming and debugging. "};
}

void TDiagnosticsWizard::SupportCheckStarted() {
    view_.supportMemo = {
        "* Check the list of supported devices on the QEL web site for the chips your tools support.",
        "* If the chip is supported by your version of software, press the Next button to move on to the "
        "next test.",
        "* If the chip is not supported by your version of software, but is supported in the latest "
        "version of the compiler, update your software.",
        "* If the chip is not supported by the latest version, contact QEL support to request support for "
        "it."};
}

void TDiagnosticsWizard::ChipChosen(const std::string& name, const qel::DeviceDatabase& db) {
    if (name.empty()) return; // closed without "OK": the previous chip stays
    qel::ChipRecord chip;
    // An unknown name, or a record that is not a chip record, leaves the state and the view
    // unchanged.
    if (!db.FindChipByName(name, chip) || chip.Kind() != qel::kChipRecordKind) return;
    state_.chip = chip;
    state_.chipChosen = true;
    // 12-bit and 14-bit chips map to ID family 1, PIC18 to 2 and dsPIC to 4. Any other family
    // keeps the previous idFamily.
    switch (chip.Family()) {
    case qel::kFamily12Bit:
    case qel::kFamily14Bit:
        state_.idFamily = 1;
        break;
    case qel::kFamilyPic18:
        state_.idFamily = 2;
        break;
    case qel::kFamilyDsPic:
        state_.idFamily = 4;
        break;
    default:
        break;
    }
    ApplyChip();
}

void TDiagnosticsWizard::ApplyChip() {
    const qel::ChipRecord& chip = state_.chip;
    // A chip whose device ID is zero disables "Read", because there is nothing to compare the read
    // value against.
    if (chip.DeviceId() != 0) {
        view_.readEnabled = true;
        view_.singleLabel.clear();
        view_.expectedDeviceId = "Expected value: Device ID = 0x" + Hex4(chip.DeviceId()) + " Mask = 0x" +
                                 Hex4(chip.DeviceIdMask());
        view_.deviceIdMemo = {"Click on the read button to read the device id."};
    } else {
        view_.readEnabled = false;
        view_.singleLabel.clear();
        view_.expectedDeviceId.clear();
        view_.deviceIdMemo = {"This chip has no device id."};
    }
    if (HasJ(chip.Name())) {
        view_.vppEnabled = false;
        view_.vppMemo = {"The J series chips use a different program entry method."};
    } else {
        view_.vppEnabled = true;
    }
}

void TDiagnosticsWizard::ToggleVpp() {
    std::string error;
    // The button caption is the only record of whether VPP is on. It is switched before the
    // library call, so after a failed call it still shows the new state.
    if (view_.vppCaption == kVppStartCaption) {
        view_.vppCaption = kStopCaption;
        if (!calls_.SetProgrammingVoltage(true, error)) return ShowError(error);
        view_.vppMemo = {
            "Now generating VPP(>10V) on MCLR pin on the target.Click on the same button to stop.",
            "Use a DMM/oscilloscope to measure the voltage on this pin."};
    } else {
        view_.vppCaption = kVppStartCaption;
        if (!calls_.SetProgrammingVoltage(false, error)) return ShowError(error);
        view_.vppMemo = {
            "If you measure >10V then the VPP Generator has passed.Move to the next test by clicking the "
            "Next button.",
            "Otherwise the VPP generator has failed: the TYX is bad, contact QEL support to have it "
            "repaired or replaced."};
    }
}

// Shows the library's error itself and returns false on failure. On success it puts the raw text
// in singleLabel. Both ReadDeviceId and SignalStep use it.
bool TDiagnosticsWizard::ReadDeviceIdOnce(std::string& text) {
    std::string error;
    if (!calls_.GetDeviceId(state_.FamilyByte(), text, error)) {
        ShowError(error);
        return false;
    }
    view_.singleLabel = text;
    return true;
}

void TDiagnosticsWizard::ReadDeviceId() {
    if (!view_.readEnabled) return;
    std::string error;
    // A failed J-series switch stops the test before anything is read.
    if (HasJ(state_.chip.Name()) && !calls_.Set18FJChip(true, error)) return ShowError(error);
    std::string text;
    if (!ReadDeviceIdOnce(text)) return;
    const size_t eq = text.find('=');
    // Takes up to four characters after the first '='. For example, "ID=27A3" gives "27A3". Text
    // without '=' gives an empty value, which fails the size check below.
    const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1, 4);
    // All ones only counts as "no valid ID" for the matching family. For example, "3FFF" with
    // idFamily 2 goes on to the normal comparison.
    if ((value == "3FFF" && state_.idFamily == 1) ||
        (value == "FFFF" && (state_.idFamily == 2 || state_.idFamily == 4))) {
        view_.deviceIdMemo = kNoValidId;
        return;
    }
    unsigned read = 0;
    size_t used = 0;
    try {
        // stoul throws on text with no hex digits or on overflow; that case is treated as nothing
        // parsed. Partial parses are caught by `used`: "27X3" stops after two digits, so used is 2
        // and the text is rejected.
        read = std::stoul(value, &used, 16);
    } catch (const std::exception&) {
        used = 0;
    }
    if (value.size() != 4 || used != value.size()) {
        ShowError("The device ID read could not be understood: \"" + text + "\"");
        return;
    }
    const unsigned mask = state_.chip.DeviceIdMask();
    // Only the bits in the mask are compared. For example, read 0x27A5 and expected 0x27A0 with
    // mask 0xFFE0 both give 0x27A0, so they match.
    if ((read & mask) != (state_.chip.DeviceId() & mask))
        view_.deviceIdMemo = kIdMismatch;
    else
        view_.deviceIdMemo = {"The device ID read match the device ID for the selected target chip."};
}

void TDiagnosticsWizard::ToggleSignals() {
    // While the caption reads "stop", the same button ends the test.
    if (view_.signalCaption == kStopCaption) return StopSignals();
    // The reference picture opens only when a handler and a file name were supplied. The test
    // starts either way.
    if (openFile_ && !pictureFile_.empty()) openFile_(pictureFile_);
    running_ = true;
    view_.signalCaption = kStopCaption;
}

void TDiagnosticsWizard::SignalStep() {
    // Each step counts one read and reads the ID once. A failed read shows its error box but does
    // not stop the run, so every following step can show another box.
    if (!running_) return;
    std::string text;
    ++signalReads_;
    ReadDeviceIdOnce(text);
}

void TDiagnosticsWizard::StopSignals() {
    // Returns early when no run is active, so the page-5 memo is only replaced after a real run.
    if (!running_) return;
    running_ = false;
    view_.signalCaption = kSignalStartCaption;
    view_.scopeMemo = {
        "If there is no signal on either line the TYX is bad, contact QEL support to have it repaired or "
        "replaced.",
        "If the signals look noisy/distorted check the cable/connection from tyx to the target.",
        "If the signals look good check MLCR and vdd lines for noise."};
}

} // namespace tyx
