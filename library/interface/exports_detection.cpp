// Target detection and chip selection exports.
#include "include/qeltyx/dbg.h"
#include "library/device/chip_selector.h"
#include "library/device/virtual_chip.h"
#include "library/interface/export_frame.h"
#include "library/interface/target_detection.h"
#include "library/link/library_errors.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"

using namespace qel;

namespace {

constexpr const char* kUnsupportedChip =
    "The currently selected chip does not support TYX programming/debugging. Contact QEL to add this support.";

std::string DetectOnConnect(std::string& message) {
    try {
        // The first argument is the flag that DBG_GET_TARGET_NAME fills from its prepare argument;
        // connect-time detection always passes false.
        TVirtualChip* target = DetectTarget(false, message);
        return target ? target->ChipName() : std::string();
    } catch (const ETYXException& e) {
        // An exception only sets the message and returns an empty name, so a target that is
        // missing or unreadable never fails the connection itself.
        message = e.what(); // the connection stands; only the target is unknown
        return std::string();
    }
}

} // namespace

namespace qel {
// Hooks detection into establishing communication (called at library start).
void InstallTargetDetection() { Lib().DetectTargetOnConnect = DetectOnConnect; }
} // namespace qel

extern "C" {

// Returns true with the detected chip name in name. It returns false with error text in three
// cases: no target was detected, a forced chip name differs from the detected one, or a link or
// detection exception occurred. Only ETYXException is caught here; other exceptions reach
// RunFrame.
QELTYX_API qel_bool DBG_TEST_TARGET(qel_textbuf name, int32_t nameCapacity, qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_TEST_TARGET"), error, capacity, [&] {
        try {
            ConnectionLink().CheckUnit();
            std::string message;
            TVirtualChip* target = DetectTarget(false, message);
            // DBG_FORCE_CHIP sets this name; an empty name means no chip is forced.
            const std::string& forced = Lib().ForcedChipName;
            if (target) {
                ToTextBuf(name, nameCapacity, target->ChipName());
                // The forced name is compared with the record's Name(), while name receives
                // ChipName(). On a mismatch the call fails even though the name buffer already
                // holds the detected chip.
                if (!forced.empty() && target->Record().Name() != forced) {
                    ToTextBuf(error, capacity,
                              "The TYX's advanced options has selected a different chip thanthe one detected. A " +
                                  target->ChipName() + " was detected");
                    return false;
                }
                return true;
            }
            // With no forced name the caller gets detection's own message; with one, it gets the
            // fixed unsupported-chip text.
            ToTextBuf(error, capacity, forced.empty() ? message : std::string(kUnsupportedChip));
            return false;
        } catch (const ETYXException& e) {
            ToTextBuf(error, capacity, std::string("Could not test target: ") + e.what());
            return false;
        }
    });
}

QELTYX_API qel_bool DBG_GET_TARGET_NAME(qel_textbuf name, int32_t nameCapacity, uint8_t prepare, qel_textbuf error,
                                        int32_t capacity) {
    // This export is allowed only in the Microchip-or-none state and in the states of
    // kStatesTyxKeldo. The true field differs from the false used by the log and registration
    // frames, which need no connection.
    FrameRule rule{"DBG_GET_TARGET_NAME", true, StateBit(kUnitMicrochipOrNone) | kStatesTyxKeldo};
    return RunFrame(rule, error, capacity, [&] {
        // In the Microchip-or-none state the call succeeds with an empty name and never touches
        // the link, so the host gets true plus an empty name rather than an error.
        if (Lib().UnitState == kUnitMicrochipOrNone) {
            ToTextBuf(name, nameCapacity, "");
            return true;
        }
        ConnectionLink().CheckUnit();
        std::string message;
        TVirtualChip* target = DetectTarget(prepare != 0, message);
        if (!target) {
            // The name buffer is emptied on failure so it never keeps a name from an earlier call.
            ToTextBuf(name, nameCapacity, "");
            ToTextBuf(error, capacity, "Could not detect target chip");
            return false;
        }
        ToTextBuf(name, nameCapacity, target->ChipName());
        return true;
    });
}

// An empty chipName clears any forced chip and returns true without running detection. A non-empty
// name stays in force only if detection then returns a target.
QELTYX_API qel_bool DBG_FORCE_CHIP(qel_text chipName, qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_FORCE_CHIP_ID"), error, capacity, [&] {
        TLibraryState& lib = Lib();
        // The previous name is kept so that a rejected name can be undone.
        std::string old = lib.ForcedChipName;
        lib.ForcedChipName = FromText(chipName);
        if (lib.ForcedChipName.empty()) return true;
        std::string message;
        TVirtualChip* target = nullptr;
        try {
            // Detection runs with the new name already stored. Any exception restores the old name
            // before it is rethrown to RunFrame.
            target = DetectTarget(false, message);
        } catch (...) {
            lib.ForcedChipName = old;
            throw;
        }
        if (!target) {
            lib.ForcedChipName = old;
            ToTextBuf(error, capacity, kUnsupportedChip);
            return false;
        }
        return true;
    });
}

// Writes one line per family bit set in families, in the fixed order PIC16, PIC18, DSPIC. With the
// PIC16 and DSPIC bits set and IDs 0x3A and 0x12345, the text is "PIC16=003A\r\nDSPIC=12345\r\n",
// because %.4X pads to at least four digits but never cuts. With no bits set the text is empty and
// the call still succeeds.
QELTYX_API qel_bool DBG_GET_DEVICE_ID(uint8_t families, qel_textbuf idText, int32_t idCapacity, qel_textbuf error,
                                      int32_t capacity) {
    return RunFrame(StandardFrame("DBG_GET_DEVICE_ID"), error, capacity, [&] {
        TQelLink& link = ConnectionLink();
        try {
            link.CheckUnit();
            // The voltage selection is skipped when a Keldo bootloader has been seen or the
            // J-series flag is set.
            if (!link.KeldoBootloaderSeen && !Lib().JSeriesSelected)
                SelectProgrammingVoltage(link, HardwareRevision(link), true);
            Delay(1000);
            std::string text;
            if (families & kFamilyBitPic16)
                text += Format("PIC16=%.4X\r\n", unsigned(ReadDeviceId(link, 0, 0x2006, 2)));
            if (families & kFamilyBitPic18)
                text += Format("PIC18=%.4X\r\n",
                               unsigned(ReadDeviceId(link, Lib().JSeriesSelected ? 52 : 7, 0x3FFFFE, 2)));
            if (families & kFamilyBitDspic)
                text += Format("DSPIC=%.4X\r\n", unsigned(ReadDeviceId(link, 34, 0xFF0000, 3)));
            ProgrammingVoltageOff(link);
            ToTextBuf(idText, idCapacity, text);
            return true;
        } catch (const ETYXException& e) {
            // On the error path the Quietly variant switches the voltage off before the caught
            // message is written to error.
            ProgrammingVoltageOffQuietly(link);
            ToTextBuf(error, capacity, e.what());
            return false;
        }
    });
}

// Maps the unit's mask bits 1, 2 and 4 onto the kFamilyBit values that DBG_GET_DEVICE_ID tests.
// For example, unit 5 gives the PIC16 and DSPIC bits. Either output pointer may be null, and the
// call runs in every unit state.
QELTYX_API qel_bool DBG_GET_SUPPORTED_TARGETS(uint8_t* families, uint8_t* unitFamilies, qel_textbuf error,
                                              int32_t capacity) {
    return RunFrame({"DBG_GET_SUPPORTED_TARGETS", true, kStatesAny}, error, capacity, [&] {
        TQelLink& link = ConnectionLink();
        link.CheckUnit();
        uint8_t unit = GetSupportedTargetFamily(link);
        uint8_t bits = 0;
        if (unit & 1) bits |= kFamilyBitPic16;
        if (unit & 2) bits |= kFamilyBitPic18;
        if (unit & 4) bits |= kFamilyBitDspic;
        if (unitFamilies) *unitFamilies = unit;
        if (families) *families = bits;
        return true;
    });
}

QELTYX_API qel_bool DBG_SET18FJCHIP(uint8_t jSeries, qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_SET18FJCHIP"), error, capacity, [&] {
        // Any nonzero value sets the flag. DBG_GET_DEVICE_ID, DBG_SET_PROGRAMMING_VOLTAGE and
        // DBG_SET_ERASE_MODE read it later.
        Lib().JSeriesSelected = jSeries != 0;
        return true;
    });
}

} // extern "C"
