// Targets that can be debugged: the class between the family base and the families. It writes the
// debug executive of the chip's debug-information record into the target, resets the target into it,
// runs it until it halts (relaying the target program's console and call-stack messages), steps it,
// reads and writes RAM through the chip's RAM map, EEPROM and program memory, keeps the breakpoints,
// and measures the target clock. The defaults here are those of the PIC16 and dsPIC families; a
// family overrides what its debug hardware does differently.
#pragma once

#include <cstdint>

#include "include/qeltyx/dbg.h"
#include "library/device/alias_list.h"
#include "library/device/breakpoint_list.h"
#include "library/device/target_family.h"
#include "library/device/chip_selector.h"
#include "library/link/byte_structures.h"
#include "library/link/link_layer.h"
#include "library/link/user_stream.h"

namespace qel {

inline constexpr const char* kCannotCalibrateText =
    "Cannot calibrate target, the device does not support this functionality.";
inline constexpr const char* kNoDebugSupportText = "The target chip does not support debugging";
inline constexpr const char* kDownloadingDebuggerText = "Downloading Debugger";

// Where the debug-information record keeps the executive and its parameters.
namespace debuginfo {
inline constexpr size_t kExecutiveAddress = 60; // 4 bytes, device address
inline constexpr size_t kExecutiveLength = 64;  // 2 bytes
inline constexpr size_t kStopRegister = 274;    // 2 bytes, RAM address
inline constexpr size_t kExecutiveCode = 766;
} // namespace debuginfo

// The executive's patch word of PIC16 software breakpoints (0x0061, low byte first).
inline constexpr uint8_t kPic16BreakWordLow = 0x61;
inline constexpr uint8_t kPic16BreakWordHigh = 0x00;

class TDebugCapable : public TFPIC, public IDebugTargetSelection {
public:
    TDebugCapable() = default;

    // IDebugTargetSelection
    // Installs the caller's target-output callback on UserStream (null removes it).
    void SetTargetOutput(qel_target_output_cb callback) override;
    // The break-mode operation: stores the mode (BreakMode and the list's mode). Families that keep
    // software breakpoints convert the existing ones and reset the target into the debugger.
    void SetBreakMode(uint8_t mode) override;
    // Stores the mode only.
    void AdoptBreakMode(uint8_t mode) override;

    // Stores the debug-information record and builds RamMap from it. A record whose executive would
    // run past the record (or into its key byte) is not taken: the target then has no debugger support.
    void SetInfoRecord(const DebugInfoRecord& record) override;
    // A usable debug-information record was set.
    bool HasDebugSupport() const { return InfoRecordValid(); }

    // ---- Debugging operations (the families override where their debug hardware differs) ----

    // The unit's reset-into-debugger command; LastPC := 1.
    virtual void ResetIntoDebugger();
    // Runs the target until it halts by itself (true; pc := where it halted) or until AbortRun clears
    // RunningFlag (false; the target is interrupted and halted, pc := where). useUserStream 1 relays
    // the target program's console and call-stack messages while it runs. The idle hook runs on every
    // pass of the wait.
    virtual bool RunUntilHalt(uint32_t& pc, uint8_t useUserStream);
    virtual void AbortRun() { RunningFlag = false; }
    // -1 unlimited. Break mode 1: -1; 0: 1; other modes: 0.
    virtual int MaxBreakpoints();
    // Tunes the internal oscillator through the debugger: the calibration word and the last measured
    // frequency in MHz. Base: ETYXException kCannotCalibrateText.
    virtual void Calibrate(uint16_t& calibrationWord, double& frequencyMHz);
    // A program breakpoint: false when the address is already set. Base: the list entry only.
    virtual bool AddBreakpoint(uint32_t address, uint8_t unit, uint8_t passCount);
    // False when the address is not set. Base: a software entry gets its saved bytes written back
    // first (one DebugWriteROM), then the entry is removed.
    virtual bool RemoveBreakpoint(uint32_t address, uint8_t unit);
    // RAM breakpoints. Base: not supported (false).
    virtual bool AddRamBreakpoint(uint32_t address, uint8_t accessKind, uint8_t unit, uint8_t passCount,
                                  uint8_t value);
    virtual bool RemoveRamBreakpoint(uint8_t unit);

    // ---- Further operations ----

    // Writes the executive (and, for PIC16 and non-J PIC18 chips, the debug vector that jumps to it)
    // from the debug-information record, then verifies it. DebuggerBlocks is rebuilt on every call.
    // A progress callback that returns false cancels: ETYXMemoryWriteFailed "Canceled by the user".
    void DownloadDebugger(const ProgressCallback& callback, uint8_t cancelAllowed, int verifyEnd,
                          int verifyStart, int progressEnd, int progressStart, uint8_t verifyCancelAllowed);
    // Reads DebuggerBlocks back; differences go to the verification results (program region).
    void VerifyDebugger(const ProgressCallback& callback, uint8_t cancelAllowed, int verifyEnd,
                        int verifyStart);
    // The target clock in MHz from the executive's speed count.
    double MeasureClockMHz();
    // count bytes of visible RAM from address into buffer: real locations are read in grouped
    // commands and spread over every visible alias; unimplemented addresses read 0, special ones the
    // low byte of LastPC.
    void ReadRam(uint32_t address, uint32_t count, uint8_t* buffer);
    // buffer[x] for x in start .. start + count - 1 (the buffer is indexed by the address): 1 when x can
    // be shown (special, or aliased and implemented), else 0.
    void RamValidityMap(uint32_t start, uint32_t count, uint8_t* buffer) const;
    void WriteRam(const memdata& block);                       // pieces of at most 16 bytes
    memdata ReadEepromDebug(uint32_t address, uint32_t count); // pieces of at most 16 bytes
    void WriteEepromDebug(const memdata& block);               // pieces of at most 16 bytes
    void WriteRomDebug(const memdata& block);                  // one command
    // The register the record names (offset 274): 2 bytes on packed-word targets, else 1.
    Bytes ReadStopRegister();
    // One instruction; LastPC := the program counter after it (also the result).
    uint32_t StepAndRecord();
    // The call-stack bytes the executive reported, bottom first.
    Bytes ReadCallStack() const;
    // Queues a byte for the target program (delivered first in, first out when it asks).
    void SendTargetInput(uint8_t b) { UserStream.QueueInput(b); }
    // The factory calibration bits of the configuration word (bandgap bits of some PIC12/16 parts):
    // read from the chip before a calibration erases it, and put into ConfigImage afterwards so that
    // the configuration written back carries them. Base: nothing to keep.
    virtual void HoldCalibrationBits() {}
    virtual void ApplyHeldCalibrationBits() {}
    // PrepareProgram, Erase(true), then SetCalibrationConfig.
    void PrepareCalibrationConfig();
    // ConfigImage := the word 0x3184 at file address 0x400E.
    void SetCalibrationConfig();

    // The executive's address (record offset 60) and the run address that sets no breakpoint.
    uint32_t ExecutiveAddress() const;
    virtual uint32_t NoBreakpointRunAddress() const;

    qel_target_output_cb TargetOutput() const { return targetOutput_; }

    uint8_t BreakMode = 0; // 0 hardware breakpoints, 1 software breakpoints
    bool StoppedOnBreakpoint = false;
    uint32_t LastPC = 0;
    bool RunningFlag = false; // set while RunUntilHalt waits; AbortRun clears it
    TAliasList RamMap;
    TByteStack CallStack;
    TUserStream UserStream;
    TBreakPointList Breakpoints;

protected:
    // One look for a message from the unit. A user-stream message is handled here (console output,
    // input request, call-stack push and pop) and the result is false; a packet gives true.
    bool Poll(QELPacket& packet);
    // Waits up to timeoutMs for a target-status packet (handling user-stream messages meanwhile).
    bool AwaitStatus(uint32_t timeoutMs, uint32_t& pc);
    static bool StatusPc(const QELPacket& packet, uint32_t& pc);
    // Blocks for at most 1 ms until the unit sends something (a plain sleep without a transport).
    static void WaitForInput();

private:
    qel_target_output_cb targetOutput_ = nullptr;
};

} // namespace qel
