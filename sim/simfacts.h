// Plain facts of the unit's wire protocol as the unit's firmware knows them: control bytes, command
// and answer codes, line-speed codes. Written down here on the unit's side on purpose.
#pragma once

#include <cstdint>

namespace qelsim {

// Control bytes outside frames.
inline constexpr uint8_t kFrameStart = 0x04;    // start of a frame (host and unit)
inline constexpr uint8_t kFrameStartAlt = 0x03; // the unit's alternative start byte
inline constexpr uint8_t kAckByte = 0x06;
inline constexpr uint8_t kNakByte = 0x05;
inline constexpr uint8_t kDoneByte = 0x07;   // the unit's one-byte reply
inline constexpr uint8_t kStreamByte = 0x08; // starts a user-stream message
inline constexpr uint8_t kStopByte = 0x02;   // host interrupts a running target

// Commands (host to unit).
namespace cmd {
inline constexpr uint8_t FirmwareVersion = 0x10;
inline constexpr uint8_t BaudRate = 0x11;
inline constexpr uint8_t LinkTest = 0x12;
inline constexpr uint8_t SetSignals = 0x14;
inline constexpr uint8_t ReportSignals = 0x15;
inline constexpr uint8_t TestTarget = 0x16;
inline constexpr uint8_t WriteUnitEeprom = 0x17;
inline constexpr uint8_t ReadUnitEeprom = 0x18;
inline constexpr uint8_t BootRevision = 0x19;
inline constexpr uint8_t Families = 0x1A;
inline constexpr uint8_t MaxPacket = 0x1B;
inline constexpr uint8_t KeldoToggleClkData = 0x1C;
inline constexpr uint8_t KeldoSetPinout = 0x20;
inline constexpr uint8_t KeldoDeactivate = 0x21;
inline constexpr uint8_t KeldoSelectVpp = 0x22;
inline constexpr uint8_t KeldoSetStatus = 0x23;
inline constexpr uint8_t KeldoReadVdd = 0x24;
inline constexpr uint8_t KeldoButtonControl = 0x25;
inline constexpr uint8_t KeldoConfigurePinout = 0x26;
inline constexpr uint8_t StartReload = 0x31;
inline constexpr uint8_t WriteUnitRom = 0x32;
inline constexpr uint8_t FinishReload = 0x33;
inline constexpr uint8_t ReadUnitRom = 0x34;
inline constexpr uint8_t EraseUnitRom = 0x3A;
inline constexpr uint8_t VppOn = 0x40;
inline constexpr uint8_t SetAccess = 0x41;
inline constexpr uint8_t WriteRom = 0x42;
inline constexpr uint8_t Erase = 0x43;
inline constexpr uint8_t ReadRom = 0x44;
inline constexpr uint8_t WriteEeprom = 0x45;
inline constexpr uint8_t ReadEeprom = 0x46;
inline constexpr uint8_t VppOff = 0x47;
inline constexpr uint8_t HoldReset = 0x50;
inline constexpr uint8_t ReleaseReset = 0x51;
inline constexpr uint8_t DebugReset = 0x52;
inline constexpr uint8_t DebugHalt = 0x53;
inline constexpr uint8_t DebugContinue = 0x54;
inline constexpr uint8_t DebugStep = 0x55;
inline constexpr uint8_t DebugCheck = 0x56;
inline constexpr uint8_t DebugReadRam8 = 0x60;
inline constexpr uint8_t DebugWriteRam = 0x61;
inline constexpr uint8_t DebugReadEeprom = 0x62;
inline constexpr uint8_t DebugWriteEeprom = 0x63;
inline constexpr uint8_t DebugWriteRom = 0x64;
inline constexpr uint8_t DebugReadRom = 0x65;
inline constexpr uint8_t DebugSpeed = 0x66;
inline constexpr uint8_t DebugReadStack = 0x67;
inline constexpr uint8_t DebugWriteStack = 0x68;
inline constexpr uint8_t DebugReadRam16 = 0x69;
inline constexpr uint8_t StartFirmware = 0xB0;
inline constexpr uint8_t SetTarget = 0xB2;
} // namespace cmd

// Answers and announcements (unit to host).
namespace ans {
inline constexpr uint8_t Done = 0x07;
inline constexpr uint8_t TyxVersion = 0x90;
inline constexpr uint8_t BaudRate = 0x91;
inline constexpr uint8_t LinkTest = 0x92;
inline constexpr uint8_t Signals = 0x95;
inline constexpr uint8_t Speed = 0x97;
inline constexpr uint8_t Button = 0xA0;
inline constexpr uint8_t KeldoVersion = 0xA1;
inline constexpr uint8_t KeldoVdd = 0xA2;
inline constexpr uint8_t NoFirmware = 0xB1; // also the answer to the reload start
inline constexpr uint8_t UnitRom = 0x38;
inline constexpr uint8_t TargetRom = 0xC4;
inline constexpr uint8_t TargetStatus = 0xD0;
inline constexpr uint8_t Ram = 0xE0;
inline constexpr uint8_t KeldoBoot = 0xE1;
inline constexpr uint8_t TargetEeprom = 0xE2;
inline constexpr uint8_t UnitEeprom = 0xE3;
inline constexpr uint8_t TyxBoot = 0xE4;
inline constexpr uint8_t Families = 0xE5;
inline constexpr uint8_t Stack = 0xE6;
inline constexpr uint8_t MaxPacket = 0xE7;
inline constexpr uint8_t Unknown = 0xFF; // command not supported in this mode
} // namespace ans

// Line-speed codes of the baud-rate command; 0 when the code names no speed.
inline int32_t SpeedOfCode(uint8_t code) {
    switch (code) {
    case 0:
        return 9600;
    case 1:
        return 19200;
    case 2:
        return 38400;
    case 3:
        return 57600;
    case 6:
        return 115200;
    case 7:
        return 250000;
    default:
        return 0;
    }
}

inline constexpr int32_t kPowerOnSpeed = 19200;

} // namespace qelsim
