// The unit's own controller as a target: the QEL firmware image written through the unit's
// bootloader or the firmware's reload mode (TFQELTYX), the QEL bootloader written through Microchip's
// debugger firmware (TFMCTYX), and a target chip programmed through Microchip's debugger firmware
// (TFMCTARGET). They reuse the image loading, block cutting and progress of the family base.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "library/device/target_family.h"

namespace qel {

// Progress texts of a firmware update.
inline constexpr const char* kUpdateFirmwareText = "Update Firmware";
inline constexpr const char* kVerifyFirmwareText = "Verify Firmware: ";
// Rows the bootloader erases: 64 bytes each, at most 255 per erase command.
inline constexpr uint32_t kUnitRowBytes = 64;
inline constexpr uint32_t kMaxRowsPerErase = 255;

// One erase command: the device address of the first row and the number of rows.
using UnitErase = std::pair<uint32_t, uint8_t>;

// The erase commands that cover exactly the rows the blocks occupy (device addresses, unitBytes bytes
// per address unit): one or more commands per contiguous run of rows. Raises ETYXMemoryWriteFailed
// for an image whose rows the erase command cannot reach (below 0 or beyond 24-bit addresses), so
// that nothing is written onto flash that was not erased.
std::vector<UnitErase> PlanUnitErase(const StoredMemList& blocks, uint32_t unitBytes);

class TFQELTYX : public TFPIC {
public:
    // The image is for a unit whose controller is a PIC18 (byte addresses); else a PIC16 (words).
    bool IsPic18Unit = false;
    // The unit kind (UnitState) the update runs in: kinds 2 and 5 are already in reload mode.
    uint8_t UnitKind = 1;

    bool VerifiesAfterProgram() override { return false; }
    bool AddLoadedData(const memdata& block, THEXLoader* reader) override;
    memdata ReadProgram(uint32_t address, uint32_t count) override;
    // Writes the image: through the bootloader (erase, 24-bit addresses, read back) when the unit
    // announced one, else through the firmware's reload mode (16-bit addresses, nothing read back).
    void Program(const ProgressCallback& callback, uint8_t cancelAllowed, bool erase, int verifyEnd,
                 int verifyStart, int programEnd, int programStart, uint8_t verifyCancelAllowed) override;
    uint32_t ToDeviceAddress(uint32_t fileAddress) override {
        return IsPic18Unit ? fileAddress : fileAddress / 2;
    }
    uint32_t ToFileAddress(uint32_t deviceAddress) override {
        return IsPic18Unit ? deviceAddress : deviceAddress * 2;
    }
    bool VerifyProgramBlock(const memdata& block, memdata& read) override;
    void RecordMismatches(const memdata& expected, const memdata& read, uint8_t region) override;
};

// The unit's controller while it runs Microchip's debugger firmware: only the QEL bootloader image
// (a file with switch-code comments) is written, its switch code last.
class TFMCTYX : public TFPIC {
public:
    uint32_t SwitchCodeStart = 0;
    uint32_t SwitchCodeLength = 0;

    bool VerifiesAfterProgram() override { return false; }
    bool AddLoadedData(const memdata& block, THEXLoader* reader) override;
    void Program(const ProgressCallback& callback, uint8_t cancelAllowed, bool erase, int verifyEnd,
                 int verifyStart, int programEnd, int programStart, uint8_t verifyCancelAllowed) override;
    uint32_t ToDeviceAddress(uint32_t fileAddress) override { return fileAddress; }
};

// A target chip programmed through Microchip's debugger firmware (PIC16 word addresses; the data
// EEPROM at words 0x2100..0x21FF). Nothing is read back.
class TFMCTARGET : public TFPIC {
public:
    bool VerifiesAfterProgram() override { return false; }
    bool AddLoadedData(const memdata& block, THEXLoader* reader) override;
    // The program pass is closed (FinishTargetReload) before the data EEPROM is written again and at
    // the end of the download.
    void Program(const ProgressCallback& callback, uint8_t cancelAllowed, bool erase, int verifyEnd,
                 int verifyStart, int programEnd, int programStart, uint8_t verifyCancelAllowed) override;
    void BeginProgramWrite(uint32_t address, bool erase) override;
    void WriteProgramBlock(const memdata& block) override;
    void WriteEepromBlock(const memdata& block) override;
    void EndConfigWrite() override;
    void EndEepromWrite() override;
    void BeginEepromWrite(uint32_t address, bool erase) override;
    // Microchip firmware does not answer the unit's packet protocol: blocks of 64 bytes.
    uint32_t BlockSize() override { return kUnitRowBytes; }

private:
    void CloseProgramPass();
    bool programOpen_ = false;
};

// Registers TFMCTYX and TFQELTYX with the chip selector.
void RegisterUnitChipTargets();

} // namespace qel
