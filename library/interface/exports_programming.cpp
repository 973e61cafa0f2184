// Programming operations: download, erase, verify, verification results, configuration, upload,
// checksum, modes, programming voltage and staged patches.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "common/coff_reader_base.h"
#include "common/chip_record.h"
#include "include/qeltyx/dbg.h"
#include "library/device/debug_target.h"
#include "library/device/target_family.h"
#include "library/device/chip_selector.h"
#include "library/device/verification_results.h"
#include "library/files/file_loaders.h"
#include "library/files/hex_file.h"
#include "library/interface/export_frame.h"
#include "library/interface/programming.h"
#include "library/interface/target_detection.h"
#include "library/link/library_errors.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"

using namespace qel;

namespace {

// Used as the replacement text for upload and checksum, and as the fallback message for a failed
// download.
constexpr const char* kNoTargetShort = "Could not detect the target chip";

ProgressCallback Progress(qel_progress_cb cb) {
    // A null host callback becomes an empty ProgressCallback. Otherwise each text stays valid in a
    // StaticText for the length of the call, and a nonzero return from the host becomes true.
    if (!cb) return {};
    return [cb](int32_t position, uint8_t cancelAllowed, const std::string& text) {
        StaticText t(text);
        return cb(position, cancelAllowed, t.bytes) != 0;
    };
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsCoffFileName(const std::string& file) {
    // The extension comparison ignores case: "prog.cof" gives ".COF" and matches, while a name
    // with no extension gives "" and does not.
    std::string ext = Upper(std::filesystem::path(file).extension().string());
    return ext == ".COF" || ext == ".O" || ext == ".OUT";
}

// The detected target as a family-base target, or an exception with detection's message.
TFPIC* DetectOrFail(const std::string& replacement = "") {
    std::string message;
    TVirtualChip* chip = DetectTarget(true, message);
    // The replacement text, when given, takes the place of detection's message both when nothing
    // is detected and when the chip is not a TFPIC.
    if (!chip) throw ETYXException(replacement.empty() ? message : replacement);
    auto* target = dynamic_cast<TFPIC*>(chip);
    if (!target) throw ETYXException(replacement.empty() ? message : replacement);
    return target;
}

void LoadInto(TFPIC& target, const std::string& file) {
    IFileLoaderPtr loader = FileLoaders().FindLoader(file);
    // A file whose format no registered loader accepts fails before the target is touched.
    if (!loader) throw ETYXException(kUnrecognizedFileFormat + file);
    std::string errorText;
    target.LoadFile(loader.get(), errorText);
    if (!errorText.empty()) throw ETYXException(errorText);
    // A file without a byte for any memory of the target would erase the chip and program nothing, or
    // verify as a match: refused before anything is written.
    if (target.ProgramBlocks.empty() && target.EepromBlocks.empty() && target.ConfigPieces.empty())
        throw ETYXException("The file holds no data for " + target.ChipName() + ": " + file);
}

// Runs body; on failure switches the programming voltage off (best effort) and rethrows.
template <class Body>
auto WithVoltageOffOnFailure(Body&& body) -> decltype(body()) {
    // The voltage is switched off only on an exception. The success path leaves it as the body set
    // it, so callers such as DBG_ERASE_CHIP and DownloadToTarget switch it off themselves.
    try {
        return body();
    } catch (...) {
        ProgrammingVoltageOffQuietly(ConnectionLink());
        throw;
    }
}

} // namespace

namespace qel {

// Looks up the processor named by the file: the COFF chip record for .cof/.o/.out files, or else
// the HEX file's trailing comment. The long message is returned only when that name contains a
// family the unit lacks. Example: "PIC18F452" with a family mask of 1 has bit 2 clear, so the
// message ends in "PIC18 target chips." by way of substr(0, 5).
std::string NoTargetDownloadMessage(const std::string& file) {
    std::string processor;
    if (IsCoffFileName(file)) {
        TCoffBase coff;
        try {
            // Open errors are swallowed here; IsLoaded() alone decides whether the COFF read
            // failed.
            coff.Open(file);
        } catch (...) {
        }
        if (!coff.IsLoaded()) return "Error loading the COF file: " + file;
        ChipRecord chip;
        if (coff.ChipFound(chip)) processor = chip.Name();
    } else {
        processor = THEXLoader::TrailingComment(file);
    }
    bool unsupported = false;
    if (!processor.empty()) {
        try {
            uint8_t families = GetSupportedTargetFamily(ConnectionLink());
            std::string upper = Upper(processor);
            if (upper.find("PIC16") != std::string::npos)
                unsupported = !(families & 1);
            else if (upper.find("PIC18") != std::string::npos)
                unsupported = !(families & 2);
            else if (upper.find("DSPIC") != std::string::npos)
                unsupported = !(families & 4);
        } catch (...) {
        }
    }
    if (!unsupported) return kNoTargetShort;
    std::string text = "The TYX cannot detect the target.\n\rIt may be that the firmware of the connected TYX does "
                       "not support the \n\rtarget you are trying to program. Make sure you update to firmware that "
                       "supports \n\r" +
                       processor.substr(0, 5) + " target chips.";
    // The long text is capped at 255 characters.
    if (text.size() > 255) text.resize(255);
    return text;
}

// Detects and loads the target, masks reserved bits and settles the debug mode. It saves
// calibration before writing and restores it afterwards, so the saved values replace whatever the
// file held there; the configuration is programmed last. debug is in/out: it becomes 1 when the
// debug-executive path runs, and a request of 1 drops to 0 when the record honours the debug fuse
// and the fuse is off.
bool DownloadToTarget(const std::string& file, uint8_t& debug, const ProgressCallback& progress, bool erase) {
    TQelLink& link = ConnectionLink();
    WithVoltageOffOnFailure([&] {
        link.CheckUnit();
        std::string message;
        TVirtualChip* chip = DetectTarget(true, message);
        auto* target = dynamic_cast<TFPIC*>(chip);
        if (!target) throw ETYXException(NoTargetDownloadMessage(file));
        LoadInto(*target, file);
        target->ApplyReservedMask();
        const ChipRecord& record = target->Record();
        // A chip with debug info has debug disabled in the image unless debug was requested as
        // exactly 1.
        if (record.DebugInfoKey() != 0 && debug != 1) target->DisableDebug();
        if (debug == 1 && !record.DebugIgnoresDebugFuse()) debug = target->IsDebugEnabled() ? 1 : 0;
        target->KeepCalibrationBits();
        target->SaveCalibration();
        auto* debuggable = dynamic_cast<TDebugCapable*>(target);
        // The debug-executive path needs a TDebugCapable target. Otherwise a plain Download runs
        // with the caller's erase flag, and debug keeps its value.
        if (debug != 0 && debuggable) {
            target->Program(progress, 1, true, 98, 51, 50, 0, 1);
            DownloadDebugExecutive(*debuggable, progress);
            debug = 1;
        } else {
            target->Download(progress, 1, 1, erase);
        }
        target->RestoreCalibration();
        target->ProgramConfig();
        return true;
    });
    // The voltage is switched off only after the body has succeeded; the failure path is covered
    // by the wrapper.
    ProgrammingVoltageOff(link);
    return true;
}

} // namespace qel

extern "C" {

// The unit state chooses the Microchip download or the TYX download. debug is optional and in/out,
// and erase is passed through only on the TYX path.
QELTYX_API qel_bool DBG_DOWNLOAD_TO_TARGET1(qel_text file, uint8_t* debug, qel_progress_cb progress, qel_textbuf error,
                                            int32_t capacity, uint8_t erase) {
    FrameRule rule{"DBG_DOWNLOAD_TO_TARGET1", true, kStatesAny};
    return RunFrame(rule, error, capacity, [&] {
        std::string name = FromText(file);
        uint8_t dbg = debug ? *debug : 0;
        bool ok = Lib().UnitState == kUnitMicrochipOrNone
                      ? MicrochipDownload(name, dbg, Progress(progress))
                      : DownloadToTarget(name, dbg, Progress(progress), erase != 0);
        if (debug) *debug = dbg;
        return ok;
    });
}

QELTYX_API qel_bool DBG_DOWNLOAD_TO_TARGET(qel_text file, uint8_t* debug, qel_progress_cb progress, qel_textbuf error,
                                           int32_t capacity) {
    FrameRule rule{"DBG_DOWNLOAD_TO_TARGET", true, kStatesAny};
    return RunFrame(rule, error, capacity, [&] {
        std::string name = FromText(file);
        uint8_t dbg = debug ? *debug : 0;
        // This export behaves like DBG_DOWNLOAD_TO_TARGET1 with erase always true.
        bool ok = Lib().UnitState == kUnitMicrochipOrNone ? MicrochipDownload(name, dbg, Progress(progress))
                                                          : DownloadToTarget(name, dbg, Progress(progress), true);
        if (debug) *debug = dbg;
        return ok;
    });
}

// kind 0 erases program memory, 1 erases EEPROM, and 2 runs EraseTarget(link, 2) and then both.
// Any other kind erases nothing but still saves and restores calibration and switches the voltage
// off.
QELTYX_API qel_bool DBG_ERASE_CHIP(uint8_t kind, qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_ERASE_CHIP"), error, capacity, [&] {
        TQelLink& link = ConnectionLink();
        return WithVoltageOffOnFailure([&] {
            TFPIC* target = DetectOrFail();
            target->SaveCalibration();
            const std::string name = target->ChipName();
            // For these four chips the configuration is read before erasing, so their calibration
            // bits can be restored afterwards.
            const bool bandgapChip =
                name == "PIC12F675" || name == "PIC12F629" || name == "PIC16F676" || name == "PIC16F630";
            if (bandgapChip) target->ReadConfig();
            target->BeginProgramRead(0);
            // Records of family 6 pass keep=true to both erase helpers.
            const bool keep = target->Record().Family() == 6;
            switch (kind) {
            case 0:
                EraseProgramUnlessKept(link, keep);
                break;
            case 1:
                EraseEEPROMUnlessKept(link, keep);
                break;
            case 2:
                EraseTarget(link, 2);
                EraseProgramUnlessKept(link, keep);
                EraseEEPROMUnlessKept(link, keep);
                break;
            default:
                break;
            }
            target->RestoreCalibration();
            if (bandgapChip) target->RestoreCalibrationBits();
            ProgrammingVoltageOff(link);
            return true;
        });
    });
}

// Debug is disabled, reserved bits are masked and calibration bits are kept in the loaded image
// before the whole image is compared with the chip.
QELTYX_API qel_bool DBG_VERIFY_HEX_FILE(qel_text file, qel_progress_cb progress, qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_VERIFY_HEX_FILE"), error, capacity, [&] {
        return WithVoltageOffOnFailure([&] {
            ConnectionLink().CheckUnit();
            TFPIC* target = DetectOrFail();
            LoadInto(*target, FromText(file));
            target->DisableDebug();
            target->ApplyReservedMask();
            target->KeepCalibrationBits();
            target->VerifyAll(Progress(progress), 1, true, true);
            return true;
        });
    });
}

// Works only in the TYX and Keldo states. The needed length counts the terminator and is 0 for
// empty text: "abc" needs 4, so with size 3 the call returns 0. A null buffer only reports the
// length and keeps the results; a successful copy clears them, so each text is handed out once.
// The error parameters are unused.
QELTYX_API qel_bool DBG_GET_VERIFICATION_RESULTS(char* buffer, int32_t size, int32_t* length, qel_textbuf,
                                                 int32_t) {
    try {
        if (Lib().UnitState != kUnitTyx && Lib().UnitState != kUnitKeldo) return 0;
        const std::string text = Results().ResultsText();
        const int32_t needed = text.empty() ? 0 : int32_t(text.size() + 1);
        if (length) *length = needed;
        if (!buffer) return 1;
        if (uint32_t(needed) > uint32_t(size)) return 0;
        if (needed) {
            std::memcpy(buffer, text.data(), text.size());
            buffer[text.size()] = 0;
        }
        Results().ClearResults();
        return 1;
    } catch (...) {
        return 0;
    }
}

QELTYX_API qel_bool DBG_VERIFY_BLANK(int32_t region, uint8_t allowCancel, qel_progress_cb progress, qel_textbuf error,
                                     int32_t capacity) {
    return RunFrame(StandardFrame("DBG_VERIFY_BLANK"), error, capacity, [&] {
        return WithVoltageOffOnFailure([&] {
            ConnectionLink().CheckUnit();
            TFPIC* target = DetectOrFail();
            // Regions 1 to 3 select the blank image to verify against. Any other value builds no
            // blank image, and the target's current image is verified as it stands.
            if (region == 1) target->MakeBlankImage();
            if (region == 2) target->MakeBlankProgram();
            if (region == 3) target->MakeBlankEeprom();
            target->VerifyAll(Progress(progress), allowCancel, true, true);
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_READ_CONFIGURATION(qel_textbuf configuration, int32_t configurationCapacity,
                                           qel_textbuf fuses, int32_t fusesCapacity, qel_textbuf error,
                                           int32_t capacity) {
    return RunFrame(StandardFrame("DBG_READ_CONFIGURATION"), error, capacity, [&] {
        ConnectionLink().CheckUnit();
        TFPIC* target = DetectOrFail();
        target->ReadConfig();
        const Bytes bytes = target->ConfigImage.data;
        std::string names;
        // Pairs of configuration bytes are read as little-endian words, numbered from 1. Bytes
        // {0x3F, 0x21} give word 0x213F as index 1; an odd trailing byte belongs to no word but
        // still appears in the hex text.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            uint16_t word = uint16_t(bytes[i] | bytes[i + 1] << 8);
            names += ChipDatabase().FuseNamesMatching(target->Record(), int(i / 2 + 1), word);
        }
        std::string text;
        for (size_t i = 0; i < bytes.size(); ++i) {
            text += Format("%.2X", unsigned(bytes[i]));
            if (i + 1 < bytes.size()) text += '\t';
            if (text.size() > 255) text.resize(255);
        }
        ToTextBuf(configuration, configurationCapacity, text);
        // Spaces become tabs, then leading and trailing bytes up to and including space are
        // trimmed.
        std::replace(names.begin(), names.end(), ' ', '\t');
        size_t b = 0, e = names.size();
        while (b < e && static_cast<unsigned char>(names[b]) <= ' ') ++b;
        while (e > b && static_cast<unsigned char>(names[e - 1]) <= ' ') --e;
        ToTextBuf(fuses, fusesCapacity, names.substr(b, e - b));
        return true;
    });
}

QELTYX_API qel_bool DBG_UPLOAD_FROM_TARGET(qel_text file, qel_progress_cb progress, qel_textbuf error,
                                           int32_t capacity) {
    return RunFrame(StandardFrame("DBG_UPLOAD_FROM_TARGET"), error, capacity, [&] {
        return WithVoltageOffOnFailure([&] {
            ConnectionLink().CheckUnit();
            TFPIC* target = DetectOrFail(kNoTargetShort);
            const std::string name = FromText(file);
            // Only the file name part of the path is kept as the image name.
            target->ImageName = std::filesystem::path(name).filename().string();
            target->Upload(Progress(progress), 1, true);
            // A failed write throws, so the wrapper switches the voltage off.
            if (!target->SaveImageAsHex(name)) throw ETYXException("Could not write the file " + name);
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_CALC_CHECKSUM(uint16_t* checksum, qel_progress_cb progress, qel_textbuf error,
                                      int32_t capacity) {
    return RunFrame(StandardFrame("DBG_CALC_CHECKSUM"), error, capacity, [&] {
        return WithVoltageOffOnFailure([&] {
            ConnectionLink().CheckUnit();
            TFPIC* target = DetectOrFail(kNoTargetShort);
            target->ImageName = "Checksum";
            target->Upload(Progress(progress), 1, false);
            // The checksum pointer is optional; the upload runs either way.
            if (checksum) *checksum = target->Checksum();
            return true;
        });
    });
}

// With no current target, or a programMode other than 0 or 1, the call returns true and changes
// nothing. Both modes are stored only when every check passes. Example: programMode 0 with
// eraseMode 2 throws badErase.
QELTYX_API qel_bool DBG_SET_ERASE_MODE(uint8_t eraseMode, uint8_t programMode, qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_SET_ERASE_MODE"), error, capacity, [&] {
        TGetPic& selector = TGetPic::Instance();
        TVirtualChip* target = selector.CurrentTarget();
        if (!target) return true;
        const ChipRecord& record = target->Record();
        const int algorithm = record.Algorithm();
        const char* const notSupported = "This program mode is not supported for this chip";
        const char* const badErase = "This erase mode cannot be used with the programming mode selected";
        if (programMode == 1) {
            // Mode 1 is refused when the record lacks support for it, unless its algorithm is 10,
            // and it is always refused while the J-series flag is set.
            if ((!record.SupportsProgramMode1() && algorithm != 10) || Lib().JSeriesSelected) throw ETYXException(notSupported);
            if ((algorithm == 9 || algorithm == 28 || algorithm == 29) && eraseMode == 2) throw ETYXException(badErase);
        } else if (programMode == 0) {
            if (eraseMode == 2) throw ETYXException(badErase);
            if (algorithm == 10) throw ETYXException(notSupported);
        } else {
            return true;
        }
        selector.SetProgramMode(programMode);
        selector.SetEraseMode(eraseMode);
        return true;
    });
}

QELTYX_API qel_bool DBG_SET_BURN_MODE(uint8_t mode, qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_SET_BURN_MODE"), error, capacity, [&] {
        // The mode is stored without any range check.
        TGetPic::Instance().SetBurnMode(mode);
        return true;
    });
}

QELTYX_API qel_bool DBG_SET_PROGRAMMING_VOLTAGE(uint8_t on, qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_SET_PROGRAMMING_VOLTAGE"), error, capacity, [&] {
        TQelLink& link = ConnectionLink();
        link.CheckUnit();
        // With the J-series flag set, only the ROM access value changes, to 52, the same value
        // DBG_GET_DEVICE_ID uses for J-series PIC18 reads. Without it, the voltage is selected
        // unless a Keldo bootloader was seen, and the call waits before setting 0.
        if (on && !Lib().JSeriesSelected) {
            if (!link.KeldoBootloaderSeen) SelectProgrammingVoltage(link, HardwareRevision(link), true);
            Delay(500);
            SetTargetROMAccess(link, 0);
        } else if (on) {
            SetTargetROMAccess(link, 52);
        } else {
            ProgrammingVoltageOff(link);
        }
        return true;
    });
}

namespace {
// The communication check comes first and has its own message prefix. The patch goes to the
// current target without running detection. A zero count with null data is accepted, and any
// std::exception is reported with the ROM or EEPROM prefix.
bool StagePatch(bool rom, uint32_t address, uint32_t count, const uint8_t* data, uint8_t* error, int32_t capacity) {
    const char* prefix = rom ? "Could not modify target's ROM: " : "Could not modify target's EEPROM: ";
    try {
        ConnectionLink().CheckUnit();
    } catch (const std::exception& e) {
        ToTextBuf(error, capacity, std::string("Communication failed ") + e.what());
        return false;
    }
    try {
        auto* target = dynamic_cast<TFPIC*>(TGetPic::Instance().CurrentTarget());
        if (!target) {
            ToTextBuf(error, capacity, "Could not detect target chip");
            return false;
        }
        if (count && !data) throw ETYXException("No data");
        if (rom)
            target->StageProgramPatch(address, count, data);
        else
            target->StageEepromPatch(address, count, data);
        return true;
    } catch (const std::exception& e) {
        ToTextBuf(error, capacity, prefix + std::string(e.what()));
        return false;
    }
}
} // namespace

QELTYX_API qel_bool DBG_MODIFY_ROM(int32_t address, int32_t count, const uint8_t* data, qel_textbuf error,
                                   int32_t capacity) {
    return RunFrame(StandardFrame("DBG_MODIFY_ROM"), error, capacity, [&] {
        // A negative count is refused before conversion. The address is converted as it is, so -1
        // becomes 0xFFFFFFFF.
        if (count < 0) throw ETYXException("Could not modify target's ROM: invalid byte count");
        return StagePatch(true, uint32_t(address), uint32_t(count), data, error, capacity);
    });
}

QELTYX_API qel_bool DBG_MODIFY_EEPROM(uint16_t address, uint16_t count, const uint8_t* data, qel_textbuf error,
                                      int32_t capacity) {
    // The 16-bit unsigned arguments cannot be negative, so no range check comes before the patch
    // is staged.
    return RunFrame(StandardFrame("DBG_MODIFY_EEPROM"), error, capacity,
                    [&] { return StagePatch(false, address, count, data, error, capacity); });
}

} // extern "C"
