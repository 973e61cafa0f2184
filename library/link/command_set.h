// The unit's command set: one operation per command of the QEL firmware. Each encodes its arguments,
// runs the exchange through the link layer, checks and decodes the answer, and puts its fixed prefix
// in front of the message of a failure (the exception keeps its class).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "library/link/memdata.h"

namespace qel {

class TQelLink;

inline constexpr uint32_t kStandardTimeout = 1000;

// Command codes.
namespace cmd {
inline constexpr uint8_t ReportFirmwareVersion = 0x10;
inline constexpr uint8_t ChangeBaudRate = 0x11;
inline constexpr uint8_t TestRS232Link = 0x12;
inline constexpr uint8_t SetSignalStates = 0x14;
inline constexpr uint8_t ReportSignalStates = 0x15;
inline constexpr uint8_t WriteUnitEEPROM = 0x17;
inline constexpr uint8_t ReadUnitEEPROM = 0x18;
inline constexpr uint8_t GetSupportedTargetFamily = 0x1A;
inline constexpr uint8_t GetMaxPacketSize = 0x1B;
inline constexpr uint8_t StartFirmwareReload = 0x31;
inline constexpr uint8_t WriteUnitROM = 0x32;
inline constexpr uint8_t FinishFirmwareReload = 0x33;
inline constexpr uint8_t ReadUnitROM = 0x34;
inline constexpr uint8_t EraseUnitROM = 0x3A;
inline constexpr uint8_t StartFirmware = 0xB0;
inline constexpr uint8_t ProgrammingVoltageOn = 0x40;
inline constexpr uint8_t SetTargetROMAccess = 0x41;
inline constexpr uint8_t WriteTargetROM = 0x42;
inline constexpr uint8_t EraseTarget = 0x43;
inline constexpr uint8_t ReadTargetROM = 0x44;
inline constexpr uint8_t WriteTargetEEPROM = 0x45;
inline constexpr uint8_t ReadTargetEEPROM = 0x46;
inline constexpr uint8_t ProgrammingVoltageOff = 0x47;
inline constexpr uint8_t HoldReset = 0x50;
inline constexpr uint8_t ReleaseReset = 0x51;
inline constexpr uint8_t ResetIntoDebugger = 0x52;
inline constexpr uint8_t HaltTarget = 0x53;
inline constexpr uint8_t ContinueTarget = 0x54;
inline constexpr uint8_t StepTarget = 0x55;
inline constexpr uint8_t CheckDebugger = 0x56;
inline constexpr uint8_t DebugReadRAM8 = 0x60;
inline constexpr uint8_t DebugWriteRAM = 0x61;
inline constexpr uint8_t DebugReadEEPROM = 0x62;
inline constexpr uint8_t DebugWriteEEPROM = 0x63;
inline constexpr uint8_t DebugWriteROM = 0x64;
inline constexpr uint8_t DebugReadROM = 0x65;
inline constexpr uint8_t DebugReadSpeed = 0x66;
inline constexpr uint8_t DebugReadStack = 0x67;
inline constexpr uint8_t DebugWriteStack = 0x68;
inline constexpr uint8_t DebugReadRAM16 = 0x69;
} // namespace cmd

// Response codes.
namespace rsp {
inline constexpr uint8_t Acknowledgement = 0x07; // the one-byte reply
inline constexpr uint8_t TyxFirmwareVersion = 0x90;
inline constexpr uint8_t BaudRateChanged = 0x91;
inline constexpr uint8_t RS232Test = 0x92;
inline constexpr uint8_t SignalStates = 0x95;
inline constexpr uint8_t TargetSpeed = 0x97;
inline constexpr uint8_t KeldoButton = 0xA0;
inline constexpr uint8_t KeldoFirmwareVersion = 0xA1;
inline constexpr uint8_t FirmwareReloadStarted = 0xB1;
inline constexpr uint8_t UnitROMData = 0x38;
inline constexpr uint8_t TargetROMData = 0xC4;
inline constexpr uint8_t TargetStatus = 0xD0;
inline constexpr uint8_t RAMData = 0xE0;
inline constexpr uint8_t EEPROMData = 0xE2;
inline constexpr uint8_t UnitEEPROMData = 0xE3;
inline constexpr uint8_t SupportedFamily = 0xE5;
inline constexpr uint8_t StackData = 0xE6;
inline constexpr uint8_t MaxPacketSize = 0xE7;
inline constexpr uint8_t BadCommand = 0xFF;
} // namespace rsp

// ---- Unit and link commands ----

// 0x10: the firmware version as "%X.%.2X" of major and minor ("2.0A"). One send, no retry; waits
// 20000 ms for a TYX (0x90) or Keldo (0xA1) report.
std::string ReportFirmwareVersion(TQelLink& link);

// 0x11: changes the unit's line speed, then the transport's (100 ms pause before and after switching
// the PC side). Raises ETYXInvalidBaudRate "Invalid baud rate %d" before sending anything for a rate
// without a code.
void ChangeBaudRate(TQelLink& link, int32_t baud, uint32_t timeoutMs);

// 0x12: sends 64 test bytes and checks the echo. Every failure is ETYXQELRS232LinkFailed.
void TestRS232Link(TQelLink& link, uint32_t timeoutMs);

// 0x14: sets the directions and data of the unit controller's ports A, B, C (six bytes: three
// directions, then three data bytes). Returns the five bytes of the answer as ReportSignalStates.
Bytes SetSignalStates(TQelLink& link, const std::array<uint8_t, 6>& states);

// 0x15: port A, port B, port C, analogue input 0, analogue input 1.
Bytes ReportSignalStates(TQelLink& link);

// 0x17 / 0x18: the unit's own data EEPROM (8-bit addresses).
void WriteUnitEEPROM(TQelLink& link, uint8_t address, const Bytes& data);
memdata ReadUnitEEPROM(TQelLink& link, uint8_t address, uint8_t count);

// 0x1A: bit set of target families the unit supports (1 PIC12/16, 2 PIC18, 4 dsPIC); 0 when the
// answer carries no byte.
uint8_t GetSupportedTargetFamily(TQelLink& link);

// 0x1B: the largest packet the unit accepts; 0 when the unit cannot answer.
uint8_t GetMaxPacketSize(TQelLink& link);

// ---- Unit firmware memory (firmware reload) ----

// 0x31: switches back to 19200 bit/s, then enters firmware reload.
void StartFirmwareReload(TQelLink& link, uint32_t timeoutMs);
// 0x32: writes block.data at block.address; 3 address bytes after a bootloader greeting, else 2.
// Data goes in pairs: an odd last byte is not sent.
void WriteUnitROM(TQelLink& link, const memdata& block);
// 0x33: the acknowledgement of the final reply is not required.
void FinishFirmwareReload(TQelLink& link);
// 0x34: result address is the one the unit echoes.
memdata ReadUnitROM(TQelLink& link, uint32_t address, uint8_t count);
// 0x3A: erases rows of 64 bytes.
void EraseUnitROM(TQelLink& link, uint32_t address, uint8_t rows);
// 0xB0: leave the bootloader and start the firmware (answer 0x90 from a TYX, 0xA1 from a Keldo).
void StartTyxFirmware(TQelLink& link);
void StartKeldoFirmware(TQelLink& link);

// ---- Target programming ----

void ProgrammingVoltageOn(TQelLink& link, bool threeVoltMode);
void ProgrammingVoltageOff(TQelLink& link);
// 0x41: the unit's access code for an algorithm index 0..54; a failed exchange is run once more.
void SetTargetROMAccess(TQelLink& link, int algorithmIndex);
void WriteTargetROM(TQelLink& link, const memdata& block, uint32_t timeoutMs = 5000);
// Erase kinds of EraseTarget.
inline constexpr uint8_t kEraseProgram = 0;
inline constexpr uint8_t kEraseEEPROM = 1;
inline constexpr uint8_t kEraseBulk = 2;
void EraseTarget(TQelLink& link, uint8_t kind);
memdata ReadTargetROM(TQelLink& link, uint32_t address, uint8_t count);
void WriteTargetEEPROM(TQelLink& link, const memdata& block);
memdata ReadTargetEEPROM(TQelLink& link, uint32_t address, uint8_t count);
void HoldReset(TQelLink& link);
void ReleaseReset(TQelLink& link);

// ---- Debugger commands ----

// A program counter of 0xFFFFFF in a target status means the target has not stopped.
inline constexpr uint32_t kTargetRunning = 0xFFFFFF;

void ResetIntoDebugger(TQelLink& link);
uint32_t HaltTarget(TQelLink& link); // the program counter
// Only sends; the target's later status is collected by the debugger.
void ContinueTarget(TQelLink& link, uint32_t address, uint8_t userStream);
uint32_t StepTarget(TQelLink& link);
uint32_t CheckDebugger(TQelLink& link);
memdata DebugReadRAM8(TQelLink& link, uint32_t address, uint8_t count);
memdata DebugReadRAM16(TQelLink& link, uint32_t address, uint8_t count); // count rounded up to even
void DebugWriteRAM(TQelLink& link, const memdata& block);
memdata DebugReadEEPROM(TQelLink& link, uint32_t address, uint8_t count);
void DebugWriteEEPROM(TQelLink& link, const memdata& block);
void DebugWriteROM(TQelLink& link, const memdata& block);
memdata DebugReadROM(TQelLink& link, uint32_t address, uint8_t count);
uint16_t DebugReadSpeed(TQelLink& link);
memdata DebugReadStack(TQelLink& link, uint32_t address, uint8_t count);
void DebugWriteStack(TQelLink& link, const memdata& block);

// ---- Derived operations ----

// The unit's hardware revision: from the bootloader announcement when one was seen, else byte 0 of
// the unit's EEPROM.
uint8_t HardwareRevision(TQelLink& link);
// Target clock in MHz from a speed count, with the base frequency of the unit revision's top bits.
double TargetClockMHz(uint8_t revision, uint16_t count);
// The same with a fixed 40 MHz base (units that greeted through a bootloader).
double TargetClockMHzFixed(uint16_t count);
inline constexpr const char* kInvalidClockText =
    "Invalid clock value from the debugger. Debugger may not be properly communicating to the "
    "target. Check to make sure that the target is connected properly to the tyx jack and the clock "
    "is running and match the clock fuse.";
// Target supply in volts (analogue input 0 of the signal states).
double TargetVdd(TQelLink& link);
bool TargetIsLowVoltage(TQelLink& link);
// Programming voltage on in the 3 V mode for revisions 0..31 whose target (when measured) runs
// below 4 V; the 5 V mode otherwise.
void SelectProgrammingVoltage(TQelLink& link, uint8_t revision, bool measureSupply);
// Erase region bits.
inline constexpr uint8_t kRegionProgram = 1;
inline constexpr uint8_t kRegionEEPROM = 2;
inline constexpr uint8_t kRegionConfig = 4;
void EraseRegions(TQelLink& link, uint8_t regions, bool keep);
void EraseProgramUnlessKept(TQelLink& link, bool keep);
void EraseEEPROMUnlessKept(TQelLink& link, bool keep);

} // namespace qel
