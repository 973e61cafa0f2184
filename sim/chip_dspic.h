// A dsPIC30F/33F or PIC24 chip behind the simulated unit, modelled from the chip's side: program
// memory of 24-bit words at even program-counter addresses, configuration words at 0xF80000 (PIC24FJ:
// the last two program words), the executive memory at 0x800000, the device ID at 0xFF0000 and data
// EEPROM words.
//
// The unit reads and writes program and configuration memory three bytes a word (low, middle, upper)
// from a program-counter address; EEPROM by the low 16 bits of its address, two bytes a word (the
// EEPROM sits at the top of that range, so an address is taken modulo the EEPROM size).
//
// Rules:
//  - the chip talks only under the unit's routine for its kind (dsPIC30F 64, dsPIC33F/PIC24H 65,
//    PIC24FJ 66; the algorithm numbers 20, 39 and 40 of the database). Otherwise reads give 0 and
//    writes and erases do nothing;
//  - the unit's row writes erase the row they write, so a write replaces the words;
//  - code protection (where the chip's configuration layout is known, see DspicProtection): while the
//    protection bits of the configuration protect the general segment, program memory reads back as
//    zeros and ignores writes (PIC24FJ: its configuration words excepted from the reads, so the
//    protection stays visible), the protection bits cannot be set back by a configuration write and
//    erase kinds 0 and 1 do nothing; only a bulk erase clears the protection;
//  - erase kinds: 0 program memory, 1 data EEPROM, 2 bulk: everything but the executive memory.
// Addresses outside the chip's memories read 0.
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

// Where the code-protection bits of a chip's configuration are.
enum class DspicProtection {
    kNotModelled, // layout not modelled (PIC24F K, dsPIC33E, PIC24E...): never protected
    kFgsGcp,      // dsPIC30F: FGS (configuration word 5) bit 1, GCP (or GSS0), 0 = protected
    kFgsGss,      // dsPIC33F and PIC24H: FGS (configuration word 2) bits 2-1, GSS, not 11 = protected
    kCw1Gcp,      // PIC24FJ: CW1 (the last program word) bit 13, GCP, 0 = protected
};

struct DspicChipFacts {
    std::string name;
    uint32_t programWords = 0; // instructions
    uint32_t eepromBytes = 0;
    uint32_t configWords = 7;
    bool pic24fj = false; // configuration in the last two program words
    uint32_t deviceId = 0;
    int accessCode = 64;
    DspicProtection protection = DspicProtection::kNotModelled;
};

// The protection layout of a chip of that name.
DspicProtection DspicProtectionOf(const std::string& name);

class DspicChip : public TargetMemory {
public:
    explicit DspicChip(DspicChipFacts facts);

    // The chip of that name in the device database (family 6); nullptr for other chips.
    static std::shared_ptr<DspicChip> FromDatabase(const qel::DeviceDatabase& db, const std::string& name);

    qel::Bytes ReadRom(uint32_t address, uint32_t count) override;
    void WriteRom(uint32_t address, const qel::Bytes& data) override;
    qel::Bytes ReadEeprom(uint32_t address, uint32_t count) override;
    void WriteEeprom(uint32_t address, const qel::Bytes& data) override;
    void Erase(int kind) override;
    void SetAccessCode(int code) override;

    static constexpr uint32_t kConfigAddress = 0xF80000;
    static constexpr uint32_t kExecutiveAddress = 0x800000;
    static constexpr uint32_t kExecutiveWords = 736;
    static constexpr uint32_t kDeviceIdAddress = 0xFF0000;
    static constexpr uint32_t kBlankWord = 0xFFFFFF;

    // ---- Inspection and set-up (tests); word indexes are program-counter address / 2 ----
    const DspicChipFacts& Facts() const { return facts_; }
    uint32_t Word(uint32_t index) const;
    void SetWord(uint32_t index, uint32_t value);
    // Configuration word i (PIC24FJ: of the last two program words).
    uint32_t Config(size_t index) const;
    void SetConfig(size_t index, uint32_t value);
    uint32_t ExecutiveWord(uint32_t index) const;
    void SetExecutiveWord(uint32_t index, uint32_t value);
    // EEPROM byte at an offset from the EEPROM's start.
    uint8_t EepromByte(uint32_t offset) const;
    std::vector<int> Erases() const;
    bool CodeProtected();

private:
    // The word cell at a program-counter address, or null.
    uint32_t* CellLocked(uint32_t pc);
    uint32_t ReadWordLocked(uint32_t pc);
    bool Talks() const { return accessCode_ == facts_.accessCode; }
    // The configuration word that holds the protection bits and those bits, or null.
    uint32_t* ProtectionWordLocked(uint32_t& bits);
    bool CodeProtectedLocked();

    mutable std::mutex mu_;
    DspicChipFacts facts_;
    std::vector<uint32_t> program_;
    std::vector<uint32_t> config_; // not PIC24FJ
    std::vector<uint32_t> executive_;
    qel::Bytes eeprom_;
    int accessCode_ = -1;
    std::vector<int> erases_;
};

} // namespace qelsim
