// Debugging operations: reset into the debug executive, run, stop, step, breakpoints, RAM, call stack
// and hardware stack, the reset line and supply, break mode, clock and supply measurements, and the
// target program's console. The work is the current target's (a debug-capable target); these exports
// add the guards, the argument conversions and the messages.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "include/qeltyx/dbg.h"
#include "library/device/chip_selector.h"
#include "library/device/debug_target.h"
#include "library/device/target_family.h"
#include "library/interface/debug_support.h"
#include "library/interface/export_frame.h"
#include "library/interface/target_detection.h"
#include "library/link/command_set.h"
#include "library/link/keldo_commands.h"
#include "library/link/library_errors.h"
#include "library/link/link_layer.h"

using namespace qel;

namespace {

// Used when detection finds no chip in DBG_SET_BREAK_MODE and DBG_GET_CLOCK_SPEED; the other
// exports use kNoTargetChip.
constexpr const char* kNoTargetShort = "Could not detect target";
constexpr const char* kNoClockSupport =
    "Cannot calculate the clock speed for a target that does not support debugging";
// Scales the fourth signal byte of ReportSignalStates to volts; a count of 191 gives about 5.00 V.
constexpr double kSupplyVoltsPerCount = 0.026195;

// Always eight upper-case digits with leading zeros, so 0x1A prints as "0000001A".
std::string HexAddress(uint32_t address) {
    return Format("%08X", address);
}

// The first byte of the stop register, or 0 when the executive answered nothing.
uint8_t StopByte(TDebugCapable& target) {
    const Bytes reg = target.ReadStopRegister();
    return reg.empty() ? 0 : reg[0];
}

// The 16-bit stop register: on a dsPIC the register is read twice (low byte of the first answer,
// high byte of the second), elsewhere its one byte.
uint16_t StopWord(TDebugCapable& target) {
    // The high byte is the second byte of the second answer, and a short answer leaves either byte
    // 0. Answers {0x34} and {0x00, 0x12} give 0x1234.
    if (target.ChipRecordValid() && target.Record().Family() == kFamilyDsPic) {
        const Bytes first = target.ReadStopRegister();
        const Bytes second = target.ReadStopRegister();
        const uint8_t low = first.empty() ? 0 : first[0];
        const uint8_t high = second.size() < 2 ? 0 : second[1];
        return uint16_t(low | high << 8);
    }
    return StopByte(target);
}

// A run of the target: halted 1 when it stopped by itself, 0 when DBG_STOP ended it.
bool Go(uint32_t* stopAddress, uint8_t* halted, uint8_t userStream, TDebugCapable*& used) {
    // used is set before the run starts, so the calling export reads the stop register of the same
    // target that ran.
    TDebugCapable& target = CurrentDebugTarget();
    used = &target;
    return WithPrefix("Could not run the target: ", [&] {
        uint32_t pc = 0;
        const bool stoppedByItself = target.RunUntilHalt(pc, userStream);
        // Null out-pointers are skipped, so a caller may leave out any result it does not need.
        if (stopAddress) *stopAddress = pc;
        if (halted) *halted = stoppedByItself ? 1 : 0;
        return true;
    });
}

// The message of a breakpoint that was not added.
std::string NotAdded(TDebugCapable& target, uint32_t address) {
    // MaxBreakpoints -1 gives the "could not modify memory" wording and 1 the "already set"
    // wording; any other limit gives only the address.
    const int max = target.MaxBreakpoints();
    std::string text = "Could not add breakpoint address: " + HexAddress(address);
    if (max == -1) return text + ", could not modify memory";
    if (max == 1) return text + " it is already set";
    return text;
}

void CheckBreakpointLimit(TDebugCapable& target) {
    // A limit of -1 skips the check. With a limit of 3 and three entries listed, the fourth add is
    // refused. A negative limit other than -1 counts as 0, so every add is refused.
    const int max = target.MaxBreakpoints();
    if (max != -1 && target.Breakpoints.Count() >= size_t(std::max(max, 0)))
        throw DebugRefusal("The target chip does not support more than " + std::to_string(max) +
                           " breakpoints");
}

} // namespace

extern "C" {

// Checks the unit, detects the target anew, requires debug support, then resets the target into
// the debug executive. A failure at each step becomes a DebugRefusal with a message of its own; a
// unit check failure is reworded as "Could not enter debug mode".
QELTYX_API qel_bool DBG_RESET(qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_RESET"), error, capacity, [&] {
        TQelLink& link = ConnectionLink();
        try {
            link.CheckUnit();
        } catch (const std::exception& e) {
            throw DebugRefusal(std::string("Could not enter debug mode: ") + e.what());
        }
        std::string message;
        TVirtualChip* chip = DetectTarget(true, message);
        if (!chip) throw DebugRefusal(kNoTargetChip);
        auto* target = dynamic_cast<TDebugCapable*>(chip);
        if (!target || !target->HasDebugSupport()) throw DebugRefusal(kNoDebuggerSupport);
        try {
            target->ResetIntoDebugger();
        } catch (const std::exception& e) {
            std::string text =
                std::string("Could not start target: ") + e.what() +
                " Check the target oscillator and MCLR." +
                "Make sure the target clock match the clock fuse and that the target is oscillating." +
                "Use View | Valid fuses to find the correct clock fuse.";
            // Keeps the message within the 255 characters that a length-prefixed text can hold,
            // because the appended advice alone is long.
            if (text.size() > 255) text.resize(255);
            throw DebugRefusal(text);
        }
        return true;
    });
}

// Runs with the caller's user_stream, then reports the first byte of the stop register as the
// working register. DBG_GO does the same with stream 1, and DBG_GO2 reports the 16-bit StopWord.
QELTYX_API qel_bool DBG_GO1(uint32_t* stop_address, uint8_t* working_register, uint8_t* halted,
                            qel_textbuf error, int32_t capacity, uint8_t user_stream) {
    return RunFrame(StandardFrame("DBG_GO1"), error, capacity, [&] {
        TDebugCapable* target = nullptr;
        Go(stop_address, halted, user_stream, target);
        // The stop register is read only after the run has ended, through the target pointer that
        // Go filled in.
        return WithPrefix("Could not run the target: ", [&] {
            const uint8_t w = StopByte(*target);
            if (working_register) *working_register = w;
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_GO(uint32_t* stop_address, uint8_t* working_register, uint8_t* halted,
                           qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_GO"), error, capacity, [&] {
        TDebugCapable* target = nullptr;
        Go(stop_address, halted, 1, target);
        return WithPrefix("Could not run the target: ", [&] {
            const uint8_t w = StopByte(*target);
            if (working_register) *working_register = w;
            return true;
        });
    });
}

// Same as DBG_GO1, except that the working register is 16 bits wide and read with StopWord, which
// reads twice on a dsPIC.
QELTYX_API qel_bool DBG_GO2(uint32_t* stop_address, uint16_t* working_register, uint8_t* halted,
                            qel_textbuf error, int32_t capacity, uint8_t user_stream) {
    return RunFrame(StandardFrame("DBG_GO2"), error, capacity, [&] {
        TDebugCapable* target = nullptr;
        Go(stop_address, halted, user_stream, target);
        return WithPrefix("Could not run the target: ", [&] {
            const uint16_t w = StopWord(*target);
            if (working_register) *working_register = w;
            return true;
        });
    });
}

// The third argument is ignored. StepAndRecord gives the program counter after the step, and the
// working register is then read from the stop register as in DBG_GO.
QELTYX_API qel_bool DBG_STEP(uint32_t* stop_address, uint8_t* working_register, uint8_t unused,
                             qel_textbuf error, int32_t capacity) {
    (void)unused;
    return RunFrame(StandardFrame("DBG_STEP"), error, capacity, [&] {
        TDebugCapable& target = CurrentDebugTarget();
        return WithPrefix("Could not single step the target: ", [&] {
            const uint32_t pc = target.StepAndRecord();
            if (stop_address) *stop_address = pc;
            const uint8_t w = StopByte(target);
            if (working_register) *working_register = w;
            return true;
        });
    });
}

// The 16-bit counterpart of DBG_STEP; StopWord gives the working register.
QELTYX_API qel_bool DBG_STEP2(uint32_t* stop_address, uint16_t* working_register, uint8_t unused,
                              qel_textbuf error, int32_t capacity) {
    (void)unused;
    return RunFrame(StandardFrame("DBG_STEP2"), error, capacity, [&] {
        TDebugCapable& target = CurrentDebugTarget();
        return WithPrefix("Could not single step the target: ", [&] {
            const uint32_t pc = target.StepAndRecord();
            if (stop_address) *stop_address = pc;
            const uint16_t w = StopWord(target);
            if (working_register) *working_register = w;
            return true;
        });
    });
}

// Clears the running flag of the target; the waiting DBG_GO halts the target and returns. The busy
// flag stays with the DBG_GO that holds it, so no other export talks to the unit meanwhile.
QELTYX_API qel_bool DBG_STOP(qel_textbuf error, int32_t capacity) {
    // SelectedDebugTarget is used here, unlike the run exports, and kNoDebuggerSupport is the
    // refusal text.
    return RunFrame({nullptr, true, kStatesTyxKeldo}, error, capacity, [&] {
        TDebugCapable& target = SelectedDebugTarget(kNoDebuggerSupport);
        return WithPrefix("Could not stop target: ", [&] {
            target.AbortRun();
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_SET_BREAK1(uint32_t address, qel_textbuf error, int32_t capacity, uint8_t unit,
                                   uint8_t pass_count) {
    // listed records whether the address was already in the list before this call. The cleanup
    // below uses it so that it never removes an entry that existed beforehand.
    return RunFrame({nullptr, true, kStatesTyxKeldo}, error, capacity, [&] {
        TDebugCapable& target = CurrentDebugTarget();
        CheckBreakpointLimit(target);
        const bool listed = target.Breakpoints.Find(address) != nullptr;
        bool added = false;
        try {
            added = target.AddBreakpoint(address, unit, pass_count);
        } catch (...) {
            // The unit failed before anything of the program was saved: no entry stays behind that
            // would make the address look set.
            const TBreakPoint* entry = target.Breakpoints.Find(address);
            // A pre-existing entry, or one that already holds saved program bytes, stays. The
            // original exception is rethrown unchanged.
            if (!listed && entry && entry->saved.empty()) target.Breakpoints.RemoveBreakpointEntry(address);
            throw;
        }
        // A refusal without an exception gets the message NotAdded chooses from the breakpoint
        // limit.
        if (!added) throw DebugRefusal(NotAdded(target, address));
        return true;
    });
}

// Fixed to unit 1 and pass count 0.
QELTYX_API qel_bool DBG_SET_BREAK(uint32_t address, qel_textbuf error, int32_t capacity) {
    return DBG_SET_BREAK1(address, error, capacity, 1, 0);
}

QELTYX_API qel_bool DBG_CLEAR_BREAK1(uint32_t address, qel_textbuf error, int32_t capacity, uint8_t unit) {
    return RunFrame({nullptr, true, kStatesTyxKeldo}, error, capacity, [&] {
        TDebugCapable& target = CurrentDebugTarget();
        // The all-ones address clears every breakpoint instead of one, and unit is ignored then.
        // Break mode 0 is set on the target before the list is emptied.
        if (address == 0xFFFFFFFFu) {
            // Software breakpoints give their program words back; the selector keeps its mode.
            target.SetBreakMode(0);
            target.Breakpoints.ClearBreakpoints();
            return true;
        }
        // A failed removal is reported as memory that cannot be modified when MaxBreakpoints is
        // -1, and otherwise as an address that was not set.
        if (!target.RemoveBreakpoint(address, unit)) {
            if (target.MaxBreakpoints() == -1)
                throw DebugRefusal("Could not remove breakpoint address: " + HexAddress(address) +
                                   ", could not modify memory");
            throw DebugRefusal("Could not remove, breakpoint address: " + HexAddress(address) +
                               " was not set");
        }
        return true;
    });
}

QELTYX_API qel_bool DBG_CLEAR_BREAK(uint32_t address, qel_textbuf error, int32_t capacity) {
    return DBG_CLEAR_BREAK1(address, error, capacity, 1);
}

// Checked against the same limit and the same Breakpoints list as program breakpoints. The 16-bit
// address is widened for NotAdded's message.
QELTYX_API qel_bool DBG_SET_RAM_BREAK(uint16_t address, uint8_t access_kind, uint8_t value, qel_textbuf error,
                                      int32_t capacity, uint8_t unit, uint8_t pass_count) {
    return RunFrame({nullptr, true, kStatesTyxKeldo}, error, capacity, [&] {
        TDebugCapable& target = CurrentDebugTarget();
        CheckBreakpointLimit(target);
        if (!target.AddRamBreakpoint(address, access_kind, unit, pass_count, value))
            throw DebugRefusal(NotAdded(target, address));
        return true;
    });
}

QELTYX_API qel_bool DBG_CLEAR_RAM_BREAK(uint16_t address, qel_textbuf error, int32_t capacity, uint8_t unit) {
    return RunFrame({nullptr, true, kStatesTyxKeldo}, error, capacity, [&] {
        TDebugCapable& target = CurrentDebugTarget();
        // Removal goes by unit alone; address appears only in the failure message.
        if (!target.RemoveRamBreakpoint(unit))
            throw DebugRefusal("Could not remove ram breakpoint address: " + HexAddress(address));
        return true;
    });
}

QELTYX_API qel_bool DBG_READ_RAM(uint16_t address, uint16_t count, uint8_t* buffer, qel_textbuf error,
                                 int32_t capacity) {
    return RunFrame(StandardFrame("DBG_READ_RAM"), error, capacity, [&] {
        TDebugCapable& target = CurrentDebugTarget();
        return WithPrefix("Could not read from target's RAM: ", [&] {
            // A nonzero count needs a buffer, while count 0 with a null buffer is passed on to
            // ReadRam.
            if (count > 0 && !buffer) throw ETYXException("No buffer");
            target.ReadRam(address, count, buffer);
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_WRITE_RAM(uint16_t address, uint16_t count, const uint8_t* data, qel_textbuf error,
                                  int32_t capacity) {
    return RunFrame(StandardFrame("DBG_WRITE_RAM"), error, capacity, [&] {
        TDebugCapable& target = CurrentDebugTarget();
        return WithPrefix("Could not write to target's RAM: ", [&] {
            if (count > 0 && !data) throw ETYXException("No data");
            // The bytes are copied into a block at address with kind 0, so the caller's data is
            // not kept after the call. Count 0 gives an empty block.
            target.WriteRam(memdata{address, Bytes(data, data + count), 0});
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_VALID_RAM(uint16_t start, uint16_t count, uint8_t* buffer, qel_textbuf error,
                                  int32_t capacity) {
    return RunFrame(StandardFrame("DBG_VALID_RAM"), error, capacity, [&] {
        TDebugCapable& target = CurrentDebugTarget();
        return WithPrefix("Could not get valid RAM: ", [&] {
            if (count > 0 && !buffer) throw ETYXException("No buffer");
            // Same buffer rule as DBG_READ_RAM: a null buffer is refused only when count is
            // nonzero.
            target.RamValidityMap(start, count, buffer);
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_READ_STACK(uint16_t* count, uint8_t* buffer, qel_textbuf error, int32_t capacity) {
    return RunFrame({nullptr, true, kStatesTyxKeldo}, error, capacity, [&] {
        // kNoDebugSupportText is the refusal text here instead of the default used by the other
        // exports.
        TDebugCapable& target = CurrentDebugTarget(kNoDebugSupportText);
        return WithPrefix("Could not read target stack: ", [&] {
            const Bytes stack = target.ReadCallStack();
            // The count and the copy are both capped at 65535 so they agree. A null buffer with a
            // non-null count returns only the size; a given buffer must hold the whole stack, up
            // to that cap.
            if (count) *count = uint16_t(std::min<size_t>(stack.size(), 0xFFFF));
            if (buffer && !stack.empty())
                std::memcpy(buffer, stack.data(), std::min<size_t>(stack.size(), 0xFFFF));
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_READ_HSTACK(uint16_t address, uint16_t count, uint8_t* buffer, qel_textbuf error,
                                    int32_t capacity) {
    return RunFrame(StandardFrame("DBG_READ_HSTACK"), error, capacity, [&] {
        // The hardware stack is an operation of the family target (TFPIC), not of TDebugCapable.
        // Address and count pass through unchanged after the null-buffer check.
        TFPIC& target = CurrentFamilyTarget();
        return WithPrefix("Could not modify target's ROM: ", [&] {
            if (count > 0 && !buffer) throw ETYXException("No buffer");
            target.ReadStack(address, count, buffer);
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_WRITE_HSTACK(uint16_t address, uint16_t count, const uint8_t* data, qel_textbuf error,
                                     int32_t capacity) {
    return RunFrame(StandardFrame("DBG_WRITE_STACK"), error, capacity, [&] {
        // Writes count bytes from data into the hardware stack at address. Data may be null only
        // when count is 0.
        TFPIC& target = CurrentFamilyTarget();
        return WithPrefix("Could not modify target's ROM: ", [&] {
            if (count > 0 && !data) throw ETYXException("No data");
            target.WriteStack(address, count, data);
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_HALT(qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_HALT"), error, capacity, [&] {
        // Works on the link alone: no target detection or debug support is needed, only a unit
        // that passes CheckUnit.
        return WithPrefix("Could not hold the target in reset : ", [&] {
            TQelLink& link = ConnectionLink();
            link.CheckUnit();
            HoldReset(link);
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_RUN(qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_RUN"), error, capacity, [&] {
        return WithPrefix("Could not release the target from reset: ", [&] {
            TQelLink& link = ConnectionLink();
            link.CheckUnit();
            std::string discarded;
            // A detected target is required before the reset line is touched. In J-series mode the
            // reset is held first and then released; otherwise it is only released.
            if (!DetectTarget(false, discarded)) throw ETYXException(kNoTargetChip);
            if (Lib().JSeriesSelected) HoldReset(link);
            ReleaseReset(link);
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_MCLR_VDD(qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_MCLR_VDD"), error, capacity, [&] {
        return WithPrefix("Could not release the target from reset: ", [&] {
            TQelLink& link = ConnectionLink();
            link.CheckUnit();
            const bool jSeries = Lib().JSeriesSelected;
            SetTargetROMAccess(link, jSeries ? 52 : 0);
            // The programming voltage is selected only when the mode is not J-series and no Keldo
            // bootloader has been seen. It is set before reset is released, using the unit's
            // hardware revision.
            if (!link.KeldoBootloaderSeen && !jSeries)
                SelectProgrammingVoltage(link, HardwareRevision(link), true);
            ReleaseReset(link);
            return true;
        });
    });
}

QELTYX_API qel_bool DBG_SET_BREAK_MODE(uint8_t mode, qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_SET_BREAK_MODE"), error, capacity, [&] {
        // The selector stores the mode and returns its current chip. A chip without debug support
        // keeps only the selector's mode; a debug-capable one also gets the mode on the target and
        // in its breakpoint list.
        TVirtualChip* chip = TGetPic::Instance().SetBreakMode(mode);
        if (!chip) throw DebugRefusal(kNoTargetShort);
        if (auto* target = dynamic_cast<TDebugCapable*>(chip); target && target->HasDebugSupport()) {
            target->SetBreakMode(mode);
            target->Breakpoints.Mode = mode;
        }
        return true;
    });
}

QELTYX_API qel_bool DBG_GET_CLOCK_SPEED(uint8_t redetect, double* clock, qel_textbuf error,
                                        int32_t capacity) {
    return RunFrame({"DBG_GET_CLOCK_SPEED", true, kStatesAny}, error, capacity, [&] {
        ConnectionLink().CheckUnit();
        TDebugCapable* target = nullptr;
        // A nonzero redetect detects the target anew, downloads the debugger with empty arguments
        // and resets into it before measuring. Zero measures on the current target as it stands,
        // which needs debug support.
        if (redetect != 0) {
            std::string message;
            TVirtualChip* chip = DetectTarget(true, message);
            if (!chip) throw DebugRefusal(kNoTargetShort);
            target = dynamic_cast<TDebugCapable*>(chip);
            if (!target || !target->HasDebugSupport()) throw DebugRefusal(kNoClockSupport);
            target->DownloadDebugger({}, 0, 0, 0, 0, 0, 0);
            target->ResetIntoDebugger();
        } else {
            target = dynamic_cast<TDebugCapable*>(TGetPic::Instance().CurrentTarget());
            if (!target || !target->HasDebugSupport()) throw DebugRefusal(kNoClockSupport);
        }
        const double mhz = target->MeasureClockMHz();
        if (clock) *clock = mhz;
        return true;
    });
}

QELTYX_API qel_bool DBG_READ_VDD(uint8_t source, double* supply, qel_textbuf error, int32_t capacity) {
    return RunFrame(StandardFrame("DBG_READ_VDD"), error, capacity, [&] {
        TQelLink& link = ConnectionLink();
        link.CheckUnit();
        double volts = 0;
        if (Lib().UnitState == kUnitTyx) {
            // In Tyx state the supply comes from the fourth signal byte, and fewer than four bytes
            // is an internal error. Otherwise the Keldo reading, for the given source, is in
            // hundredths of a volt, so 330 gives 3.30 V.
            const Bytes signals = ReportSignalStates(link);
            if (signals.size() < 4) throw ETYXException("Internal Error");
            volts = signals[3] * kSupplyVoltsPerCount;
        } else {
            volts = qel::KeldoReadTargetVdd(link, source) / 100.0;
        }
        if (supply) *supply = volts;
        return true;
    });
}

QELTYX_API qel_bool DBG_SET_TARGET_OUTPUT(qel_target_output_cb callback) {
    // Has no error buffer, so every failure or refusal returns 0 without a message. The guard
    // flushes the log on each return, including after an exception.
    LogFlushGuard flushAtEnd;
    try {
        const uint8_t state = Lib().UnitState;
        if (state != kUnitTyx && state != kUnitKeldo) return 0;
        // The handler is stored in the library state and on the selector before any target is
        // checked. It therefore stays stored even when no target is selected and 0 is returned.
        Lib().TargetOutputHandler = callback;
        TGetPic& selector = TGetPic::Instance();
        selector.SetTargetOutputHandler(callback);
        TVirtualChip* chip = selector.CurrentTarget();
        if (!chip) return 0;
        auto* target = dynamic_cast<TDebugCapable*>(chip);
        // A target without debug support still counts as success: the handler is stored, only not
        // passed to the target.
        if (!target || !target->HasDebugSupport()) return 1;
        target->SetTargetOutput(callback);
        return 1;
    } catch (...) {
        return 0;
    }
}

QELTYX_API qel_bool DBG_SEND_TARGET_INPUT(uint8_t character, qel_textbuf error, int32_t capacity) {
    // Passes one character to the target program's console on the selected debug target, with
    // kNoDebugSupportText as the refusal text.
    return RunFrame({nullptr, false, kStatesTyxKeldo}, error, capacity, [&] {
        TDebugCapable& target = SelectedDebugTarget(kNoDebugSupportText);
        target.SendTargetInput(character);
        return true;
    });
}

} // extern "C"
