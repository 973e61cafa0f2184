// Single reads and writes of program memory and data EEPROM (through the programming commands, or
// through the debug executive while it runs), and the calibration of the internal oscillator of the
// small PIC parts that keep their calibration in the last program word.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/install_dirs.h"
#include "include/qeltyx/dbg.h"
#include "library/device/debug_target.h"
#include "library/device/target_family.h"
#include "library/device/verification_results.h"
#include "library/files/file_loaders.h"
#include "library/interface/application_info.h"
#include "library/interface/debug_support.h"
#include "library/interface/export_frame.h"
#include "library/interface/target_detection.h"
#include "library/link/command_set.h"
#include "library/link/library_errors.h"
#include "library/link/link_layer.h"

using namespace qel;

namespace {

// The program word at device address 1023 that receives the calibration value; CalibrateTarget
// writes its two bytes there, low first, and reads them back from the same address.
constexpr uint32_t kCalibrationWordAddress = 1023;
// Each executive read asks for at most this many bytes. Because 48 divides by 3 and by 2, every
// later piece starts on a whole packed or plain word.
constexpr uint32_t kDebugReadPiece = 48; // a multiple of 2 and of 3 (packed 24-bit words)

// The target of a single access: debug mode asks for a target that can be debugged.
TFPIC& AccessTarget(uint8_t debugMode) {
    // Debug mode picks the target the executive drives; the debug paths then downcast it with
    // AsDebugTarget.
    if (debugMode != 0) return CurrentDebugTarget();
    return CurrentFamilyTarget();
}

TDebugCapable& AsDebugTarget(TFPIC& target) {
    // A reference dynamic_cast throws std::bad_cast, rather than yielding null, when the target
    // does not derive from TDebugCapable.
    return dynamic_cast<TDebugCapable&>(target);
}

// Program memory through the executive: bytes bytes from a device address, in pieces that step the
// address by the program units each piece covers.
void ReadRomDebug(TDebugCapable& target, uint32_t address, uint32_t bytes, uint8_t* buffer) {
    // Only a valid PIC18 record makes the address count in bytes; otherwise the address counts
    // program words.
    const bool byteAddressed = target.ChipRecordValid() && target.Record().Family() == kFamilyPic18;
    const bool packed = target.PackedWords;
    uint32_t done = 0;
    while (done < bytes) {
        const uint32_t n = std::min(kDebugReadPiece, bytes - done);
        // Converts the bytes already read into an address offset. PIC18 uses the byte count
        // itself, packed 24-bit words take 2 address units per 3 bytes, and plain words take 1
        // unit per 2 bytes. For example, after 96 bytes the packed offset is 64 and the plain
        // offset is 48.
        const uint32_t units = byteAddressed ? done : packed ? done / 3 * 2 : done / 2;
        const memdata piece = DebugReadROM(QelLink(), address + units, uint8_t(n));
        // A reply shorter than requested raises rather than leaving part of the buffer unfilled.
        if (piece.data.size() < n) throw ETYXMemoryReadFailed(kShortReadText);
        std::memcpy(buffer + done, piece.data.data(), n);
        done += n;
    }
}

// Only these four chip names have a calibration image. Any other chip gets an empty name, which
// leaves the image path empty and makes the image path refuse.
std::string CalibrationImage(const std::string& chip) {
    if (chip == "PIC12F675" || chip == "PIC12F629") return "qeldbgpic12f629_675-calib.hex";
    if (chip == "PIC16F630" || chip == "PIC16F676") return "qeldbgpic16f630_676-calib.hex";
    return "";
}

// Adds up the program-byte, program-word and EEPROM-byte problems in the shared results, so a
// before-and-after count isolates one download.
size_t ProgramAndEepromProblems() {
    return Results().Problems(kProblemProgramByte).size() + Results().Problems(kProblemProgramWord).size() +
           Results().Problems(kProblemEepromByte).size();
}

// noImage 0 downloads the chip's image from the utils directory, and noImage 1 uses the debug
// executive instead. Any other value takes the image branch with an empty path and is refused.
// Each output is written only when its pointer is non-null.
bool CalibrateTarget(uint16_t* value, double* frequency, uint8_t noImage) {
    TQelLink& link = ConnectionLink();
    link.CheckUnit();
    std::string message;
    // prepare true leaves the programming voltage and access method set for the steps that follow.
    auto* chip = dynamic_cast<TFPIC*>(DetectTarget(true, message));
    if (!chip) throw DebugRefusal("Could not detect target");
    std::string image;
    if (noImage == 0) {
        const std::string name = CalibrationImage(chip->ChipName());
        if (!name.empty())
            image = InstallDirs(TApplicationInfo::Instance().HostExePath()).UtilsDirectory() + name;
    }
    auto* target = dynamic_cast<TDebugCapable*>(chip);
    if (!target || !target->HasDebugSupport())
        throw DebugRefusal("Cannot calibrate target that does not support debugging");
    // The factory bits of the configuration word, before anything erases the chip.
    target->HoldCalibrationBits();

    // Refused before anything is erased when the chip has no calibration register.
    auto refuseWithoutRegister = [&] {
        if (!target->ChipRecordValid() || target->Record().OscCalRegister() == 0)
            throw DebugRefusal(kCannotCalibrateText);
    };
    // The register check runs before LoadFile, so nothing is written to a chip that cannot be
    // calibrated. The held factory bits are put back into the configuration before it is
    // programmed.
    if (noImage != 1) {
        IFileLoaderPtr loader = image.empty() ? nullptr : FileLoaders().FindLoader(image);
        if (!loader) throw DebugRefusal("Invalid file format. This format is not supported.");
        refuseWithoutRegister();
        std::string errorText;
        target->LoadFile(loader.get(), errorText);
        if (!errorText.empty()) throw DebugRefusal(errorText);
        target->ApplyReservedMask();
        target->KeepCalibrationBits();
        target->ApplyHeldCalibrationBits();
        // Only the differences this download adds count; earlier results stay for their caller.
        const size_t before = ProgramAndEepromProblems();
        // Download and ProgramConfig add to the shared results, so only a rise over the earlier
        // count counts as a failure of this download.
        target->Download({}, 0, 0, true);
        target->ProgramConfig();
        if (ProgramAndEepromProblems() > before)
            throw DebugRefusal("There were verification errors when downloading the calibration program.");
        target->SelectAlgorithm();
        // The programming voltage is switched off and reset released before the measurement below.
        ProgrammingVoltageOff(link);
        ReleaseReset(link);
    } else {
        // Executive path: the same register check, then a calibration configuration carrying the
        // held factory bits is programmed along with the debug executive, and the target is reset
        // into the debugger.
        refuseWithoutRegister();
        target->SetCalibrationConfig();
        target->KeepCalibrationBits();
        target->PrepareCalibrationConfig();
        target->ApplyHeldCalibrationBits();
        target->DownloadDebugger({}, 0, 100, 0, 100, 0, 0);
        target->ProgramConfig();
        target->ResetIntoDebugger();
    }

    uint16_t word = 0;
    double mhz = 0;
    // The outputs are filled before the word is written, so a caller receives them even when the
    // write check below raises.
    target->Calibrate(word, mhz);
    if (value) *value = word;
    if (frequency) *frequency = mhz;

    target->PrepareCalibrationConfig();
    target->ApplyHeldCalibrationBits();
    // The word is split low byte first: 0x3480 gives {0x80, 0x34}. The read-back is reassembled
    // the same way for the comparison.
    const uint8_t bytes[2] = {uint8_t(word & 0xFF), uint8_t(word >> 8)};
    target->WriteProgramBytes({}, "", bytes, 2, kCalibrationWordAddress);
    uint8_t back[2] = {0, 0};
    target->ReadProgramBytes(kCalibrationWordAddress, 2, back);
    // The factory bits are restored and the voltage switched off before the comparison, so both
    // happen even when the check raises.
    target->RestoreCalibrationBits();
    ProgrammingVoltageOff(link);
    if (uint16_t(back[0] | back[1] << 8) != word)
        throw DebugRefusal("Calibration value was not written correctly");
    return true;
}

} // namespace

extern "C" {

QELTYX_API qel_bool DBG_READ_ROM(uint8_t debug_mode, uint32_t address, uint32_t count, uint8_t* buffer,
                                 qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_READ_ROM"), error, capacity, [&] {
        TFPIC& target = AccessTarget(debug_mode);
        return WithPrefix("Could not read target's ROM: ", [&] {
            // count is in program words and is doubled into bytes as a 64-bit product, so it
            // cannot wrap: count 0x80000000 gives 0x100000000 and raises "Count too large".
            const uint64_t bytes = 2ull * count;
            if (bytes > 0xFFFFFFFFull) throw ETYXException("Count too large");
            // A null buffer is accepted only when nothing is to be read.
            if (bytes > 0 && !buffer) throw ETYXException("No buffer");
            if (debug_mode != 0)
                ReadRomDebug(AsDebugTarget(target), address, uint32_t(bytes), buffer);
            else
                target.ReadProgramBytes(address, uint32_t(bytes), buffer);
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_WRITE_ROM(uint8_t debug_mode, uint32_t address, uint32_t count, const uint8_t* data,
                                  qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_WRITE_ROM"), error, capacity, [&] {
        TFPIC& target = AccessTarget(debug_mode);
        return WithPrefix("Could not write to target's ROM: ", [&] {
            // The debug write takes count as bytes, while the programming write doubles it as
            // words; DBG_READ_ROM doubles it in both modes.
            const uint64_t bytes = debug_mode != 0 ? count : 2ull * count;
            if (bytes > 0xFFFFFFFFull) throw ETYXException("Count too large");
            if (bytes > 0 && !data) throw ETYXException("No data");
            if (debug_mode != 0)
                AsDebugTarget(target).WriteRomDebug(memdata{address, Bytes(data, data + bytes), 0});
            else
                target.WriteProgramBytes({}, "", data, uint32_t(bytes), address);
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_READ_EEPROM(uint8_t debug_mode, uint16_t address, uint16_t count, uint8_t* buffer,
                                    qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_READ_EEPROM"), error, capacity, [&] {
        TFPIC& target = AccessTarget(debug_mode);
        return WithPrefix("Could not read target's EEPROM: ", [&] {
            if (count > 0 && !buffer) throw ETYXException("No buffer");
            if (debug_mode != 0) {
                const memdata got = AsDebugTarget(target).ReadEepromDebug(address, count);
                // At most count bytes are copied; a shorter reply leaves the rest of buffer
                // untouched.
                std::copy(got.data.begin(), got.data.begin() + std::min<size_t>(got.data.size(), count),
                          buffer);
            } else {
                target.ReadEepromBytes(address, count, buffer);
            }
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_WRITE_EEPROM(uint8_t debug_mode, uint16_t address, uint16_t count,
                                     const uint8_t* data, qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_WRITE_EEPROM"), error, capacity, [&] {
        TFPIC& target = AccessTarget(debug_mode);
        return WithPrefix("Could not write to target's EEPROM: ", [&] {
            // Here count is a byte count in both modes, and null data is accepted only when count
            // is 0.
            if (count > 0 && !data) throw ETYXException("No data");
            if (debug_mode != 0)
                AsDebugTarget(target).WriteEepromDebug(memdata{address, Bytes(data, data + count), 0});
            else
                target.WriteEepromBytes({}, "", data, count, address);
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_CALIBRATE_TARGET(uint16_t* value, double* frequency, qel_textbuf error,
                                         int32_t capacity, uint8_t no_image) {
    return RunFrame({"DBG_CALIBRATE_TARGET", true, kStatesAny}, error, capacity, [&] {
        // On any failure the programming voltage is switched off, with errors from that ignored,
        // before the original exception is rethrown for RunFrame to report.
        try {
            return CalibrateTarget(value, frequency, no_image);
        } catch (...) {
            ProgrammingVoltageOffQuietly(ConnectionLink());
            throw;
        }
    });
}

} // extern "C"
