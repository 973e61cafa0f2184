// A PIC10/12/16 chip behind the simulated unit, modelled from the chip's side: program memory of 12-
// or 14-bit words, ID locations, configuration words with the chip's unimplemented bits, device ID,
// data EEPROM, the oscillator calibration word (and the backup word of the baseline chips), the
// bandgap calibration bits, code protection, and the write rules of the access code in force.
//
// Addresses are the words the unit is given (24 bits); counts are bytes, two a word, low byte first.
//
// Write rules:
//  - program memory and ID locations: a "program erase" access code (4, 15, 16, 18, 21, 24, 25, 30)
//    replaces the word; every other code only clears bits (new = old AND data), so writing over a
//    programmed chip without an erase leaves wrong words, as on a real chip;
//  - configuration words can only be cleared by a write; only a bulk erase sets them again;
//  - data EEPROM bytes are replaced (the chips erase a byte before writing it);
//  - while code protection is on, program memory reads as 0 and is not written; while data protection
//    is on, the EEPROM reads as 0 and is not written.
// Erase kinds: 0 program memory (including the calibration word), 1 data EEPROM, 2 bulk: everything,
// including ID locations, configuration words, the calibration words and the bandgap bits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/simunit.h"

namespace qel {
class DeviceDatabase;
}

namespace qelsim {

// What the model needs to know of a chip.
struct Pic16ChipFacts {
    std::string name;
    bool twelveBit = false;                  // 12-bit core (family 0), else 14-bit
    uint32_t programWords = 0;               // program memory size in words
    uint32_t eepromBytes = 0;                // data EEPROM size
    uint32_t idAddress = 0x2000;             // word address of the 4 ID locations
    std::vector<uint32_t> configAddresses;   // word addresses of the configuration words
    std::vector<uint16_t> configImplemented; // implemented bits of each configuration word
    uint16_t unimplementedReadsAs = 1;       // 1: unimplemented configuration bits read 1, 0: read 0
    uint16_t deviceId = 0;                   // read at word 0x2006 (14-bit chips with an ID); 0 = none
    bool oscCal = false;                     // last program word holds the oscillator calibration
    uint32_t backupOscCal = 0;               // word address of the backup calibration word; 0 = none
    bool bandgap = false;                    // configuration bits 13-12 hold the bandgap calibration
    uint16_t cpMask = 0, cpOffValue = 0;     // code protection: on unless (config1 & mask) == off value
    uint16_t cpdMask = 0, cpdOffValue = 0;   // data protection of the EEPROM
};

class Pic16Chip : public TargetMemory {
public:
    explicit Pic16Chip(Pic16ChipFacts facts);

    // The chip of that name in the device database (families 0, 1 and 7); nullptr when the database
    // has no such chip of those families. Factory state: everything erased, the calibration word(s)
    // and bandgap bits at their factory values.
    static std::shared_ptr<Pic16Chip> FromDatabase(const qel::DeviceDatabase& db, const std::string& name);
    // The facts alone, for a chip record of the database.
    static bool FactsFromDatabase(const qel::DeviceDatabase& db, const std::string& name,
                                  Pic16ChipFacts& facts);

    // TargetMemory
    qel::Bytes ReadRom(uint32_t address, uint32_t count) override;
    void WriteRom(uint32_t address, const qel::Bytes& data) override;
    qel::Bytes ReadEeprom(uint32_t address, uint32_t count) override;
    void WriteEeprom(uint32_t address, const qel::Bytes& data) override;
    void Erase(int kind) override;
    void SetAccessCode(int code) override;

    const Pic16ChipFacts& Facts() const { return facts_; }
    uint16_t WordMask() const { return facts_.twelveBit ? 0x0FFF : 0x3FFF; }
    static bool IsProgramEraseCode(int code);

    // ---- Inspection and set-up (tests) ----
    // The word as stored (no protection, no stuck bits); 0 for addresses the chip does not have.
    uint16_t Word(uint32_t address) const;
    // Sets a stored word directly (masked to the word's implemented bits).
    void SetWord(uint32_t address, uint16_t value);
    uint8_t EepromByte(uint32_t offset) const;
    void SetEepromByte(uint32_t offset, uint8_t value);
    std::vector<uint16_t> ProgramWords() const;
    qel::Bytes Eeprom() const;
    uint16_t Config(size_t index = 0) const;
    // Factory calibration values.
    static constexpr uint16_t kFactoryOscCal14 = 0x3480; // RETLW 0x80
    static constexpr uint16_t kFactoryOscCal12 = 0x0C22; // MOVLW 0x22
    static constexpr uint16_t kFactoryBandgap = 0x2000;  // bits 13-12 = 10
    int AccessCode() const;
    std::vector<int> Erases() const;
    bool CodeProtected() const;

    // ---- Faults ----
    // Bit `bit` of the word at `address` always reads `value`.
    void AddStuckBit(uint32_t address, int bit, bool value);
    void ClearStuckBits();

private:
    enum class Region { None, Program, Id, Config, DeviceId, BackupOscCal };
    Region RegionOf(uint32_t address, size_t* configIndex = nullptr) const;
    uint16_t StoredLocked(uint32_t address) const;
    uint16_t ReadWordLocked(uint32_t address) const;
    uint16_t BlankConfig(size_t index) const;
    void EraseProgramLocked();
    bool CodeProtectedLocked() const;
    bool DataProtectedLocked() const;

    mutable std::mutex mu_;
    Pic16ChipFacts facts_;
    std::vector<uint16_t> program_;
    uint16_t ids_[4] = {0, 0, 0, 0};
    std::vector<uint16_t> config_;
    uint16_t backupOscCal_ = 0;
    qel::Bytes eeprom_;
    int accessCode_ = -1;
    std::vector<int> erases_;
    std::map<uint32_t, std::pair<uint16_t, uint16_t>> stuck_; // address -> (mask, value)
};

} // namespace qelsim
